// The output of an action as the server sends it: line answers (62, a 2-byte
// length, the bytes, 1) or, for "инфо по базе", blocks (63, a 2-byte length,
// the bytes, 1 or 2), anything else in their place, failed queries, and the
// runs that follow on the same connection.
//
// Input: a flags byte, then the client's records (FuzzClient.h).
//   bit 0  isc_vax_integer extends the sign
//   bit 1  the connection has a line handler (OnTextNotify)
//   bit 2  NextLine is called once before any action
//   bit 3  the runs are presses of "инфо по базе" (InfoBTNClick)
#include <cstring>

#include "maintenance/Operations.h"
#include "maintenance/Services.h"
#include "tests/fuzz/FuzzClient.h"
#include "tests/fuzz/Handlers.h"

using namespace dbtool;
using namespace dbtool::maintenance;
using dbtool::fuzz::Bytes;
using dbtool::fuzz::FuzzClient;

namespace {

// The line that NextLine returned against the answer in the output buffer.
void checkLine(const ServiceConnection& c, const std::string& text) {
    const auto* b = reinterpret_cast<const unsigned char*>(c.outputBuffer());
    FUZZ_CHECK(b != nullptr);
    FUZZ_CHECK(b[0] == 62);
    const std::size_t length = b[1] | (b[2] << 8);
    FUZZ_CHECK(3 + length < kOutputBufferSize);
    FUZZ_CHECK(b[3 + length] == 1);
    const char* bytes = reinterpret_cast<const char*>(b) + 3;
    FUZZ_CHECK(text == std::string(bytes, strnlen(bytes, length)));
    FUZZ_CHECK(text.size() <= kOutputBufferSize - 4);
    FUZZ_CHECK(c.AtEnd() == (length == 0));
}

// Every query asks the one item: 62 (a line) or, for the statistics, 63 (a block).
void checkQueries(const FuzzClient& client, const char* item) {
    for (const auto& call : client.calls()) {
        if (call.kind != 'q') continue;
        FUZZ_CHECK(call.bytes == item);
        FUZZ_CHECK(call.bufferLength == kOutputBufferSize);
        FUZZ_CHECK(call.sendLength == 0);
    }
}

// A failure leaves the connection as the server left it: a failed call
// forgets the handle, a malformed answer keeps the attachment.
void checkFailure(const ServiceConnection& c, const Error& e) {
    if (dynamic_cast<const ServerError*>(&e)) {
        FUZZ_CHECK(!c.attached());
        FUZZ_CHECK(e.message().rfind("frmMain.fibStatistical:\r\n", 0) == 0);
    } else {
        FUZZ_CHECK(e.message() == kUnexpectedOutput);
        FUZZ_CHECK(c.attached());
    }
}

void connectionRuns(Bytes& in, std::uint8_t flags) {
    FuzzClient client(in, flags & 1);
    StatisticalService c("fibStatistical", client);
    c.setParams({"user_name=SYSDBA", "password=masterkey"});
    c.DatabaseName = "/base/main.gdb";
    if (flags & 2) {
        c.OnTextNotify = [&c](ServiceConnection& sender, const std::string& text) {
            FUZZ_CHECK(&sender == &c);
            checkLine(c, text);
        };
    }
    if (flags & 4) {
        try {
            c.NextLine();
            FUZZ_CHECK(false);
        } catch (const Error& e) {
            FUZZ_CHECK(e.message() == kQueryParamsMissing);
        }
    }
    for (int run = 0; run < 32 && !(run > 0 && client.exhausted()); ++run) {
        try {
            c.Attach();
            c.StartAction();
            FUZZ_CHECK(!c.OnTextNotify || c.AtEnd());
            while (!c.AtEnd()) {
                const std::string text = c.NextLine();
                checkLine(c, text);
            }
            // After the end nothing more is asked of the server.
            const std::size_t calls = client.calls().size();
            FUZZ_CHECK(c.NextLine().empty());
            FUZZ_CHECK(client.calls().size() == calls);
            c.Detach();
        } catch (const Error& e) {
            checkFailure(c, e);
        }
    }
    checkQueries(client, "\x3e");
}

void handlerRuns(Bytes& in, std::uint8_t flags) {
    FuzzClient client(in, flags & 1);
    fuzz::Handlers h(client);
    StatisticalService& c = h.maintenance->operations().fibStatistical();
    for (int press = 0; press < 32 && !(press > 0 && client.exhausted()); ++press) {
        try {
            h.maintenance->InfoBTNClick();
            // The server's lines, then the one empty line of the end.
            const auto& log = h.mBackup.lines().all();
            FUZZ_CHECK(!log.empty() && log.back().empty());
            FUZZ_CHECK(!c.attached());
        } catch (const Error& e) {
            checkFailure(c, e);
        }
        FUZZ_CHECK(h.backend.cursor == ui::crDefault);
        FUZZ_CHECK(h.backend.boxes.empty());
        for (const auto& line : h.mBackup.lines().all()) {
            FUZZ_CHECK(line.find('\0') == std::string::npos);
            FUZZ_CHECK(line.find('\n') == std::string::npos);
        }
    }
    checkQueries(client, "\x3f");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    const std::uint8_t flags = in.u8();
    if (flags & 8)
        handlerRuns(in, flags);
    else
        connectionRuns(in, flags);
    return 0;
}
