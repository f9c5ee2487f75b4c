// The message of a failed library call, composed from what the library says
// about its status vector: the SQL code and its text, then the status texts,
// each as long as the library claims (any length, a negative one included),
// with or without a terminating zero.
//
// Input: a flags byte, then the client's records (FuzzClient.h); odd kinds
// fail the attach.
//   bit 0  the library has isc_interprete only (no fb_interpret)
#include "maintenance/ServiceConnection.h"
#include "tests/fuzz/FuzzClient.h"

using namespace dbtool;
using namespace dbtool::maintenance;
using dbtool::fuzz::Bytes;
using dbtool::fuzz::FuzzClient;

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void checkMessage(const ServerError& e, FuzzClient& client, const ServiceConnection& c) {
    // The message as composed; the error's text is that up to a zero byte,
    // which a library that claims more bytes than its text has puts there.
    const std::string m = composeServerMessage(client.entryPoints(), client.lastStatus(), c.namePath());
    FUZZ_CHECK(e.message() == m.substr(0, m.find('\0')));

    const std::string head = c.namePath() + ":\r\n";
    FUZZ_CHECK(m.rfind(head, 0) == 0);
    FUZZ_CHECK(e.sqlCode() == client.lastSqlCode());
    FUZZ_CHECK(e.errorCode() == client.lastFirstCode());
    FUZZ_CHECK(e.connection() == &c);
    FUZZ_CHECK(!c.attached());
    // The SQL text from a 1024-byte buffer (all of it when the library wrote
    // no zero), at most nine status texts from a 20480-byte one, each with
    // its "." and line end.
    FUZZ_CHECK(m.size() <= head.size() + 1024 + 3 + 9 * (20480 + 3));
    const auto lengths = client.lastTextLengths();
    if (!lengths.empty() && lengths[0] > 0) {
        FUZZ_CHECK(endsWith(m, ".\r\n"));
    } else {
        // No status text: the message ends with the SQL text's own end.
        FUZZ_CHECK(m == head || endsWith(m, ".\r\n") || endsWith(m, "."));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    const std::uint8_t flags = in.u8();
    FuzzClient client(in, false, !(flags & 1));
    for (int i = 0; i < 8 && !(i > 0 && client.exhausted()); ++i) {
        ServiceConnection c("fibStatistical", client);
        c.setParams({"user_name=SYSDBA", "password=masterkey"});
        try {
            c.Attach();
            c.Detach();
        } catch (const ServerError& e) {
            checkMessage(e, client, c);
        } catch (const Error& e) {
            FUZZ_CHECK(false);  // only the library fails here
        }
    }
    return 0;
}
