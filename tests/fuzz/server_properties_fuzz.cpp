// The answers to the server-properties queries: the configuration group
// (read item by item until isc_info_end) and the version group (three items),
// as the server might send them or not, over several presses.
//
// Input: a flags byte, then the client's records (FuzzClient.h).
//   bit 0     isc_vax_integer extends the sign
//   bits 1-2  the option set (0: both groups, as the window has it)
//   bit 3     the presses go through "конфигурация сервера" (Button1Click)
#include "maintenance/Operations.h"
#include "maintenance/Services.h"
#include "tests/fuzz/FuzzClient.h"
#include "tests/fuzz/Handlers.h"

using namespace dbtool;
using namespace dbtool::maintenance;
using dbtool::fuzz::Bytes;
using dbtool::fuzz::FuzzClient;

namespace {

const std::string kConfigItems("\x35\x3b\x3c\x3d\x3a");
const std::string kVersionItems("\x36\x37\x38");

void checkText(const std::string& s) {
    FUZZ_CHECK(s.size() <= 0xFFFF);
    FUZZ_CHECK(s.find('\0') == std::string::npos);
}

void checkProperties(const ServerProperties& p) {
    for (const std::string* s : {&p.VersionText, &p.ImplementationText, &p.RootDirectory, &p.LockDirectory,
                                 &p.MessageDirectory, &p.SecurityDatabase})
        checkText(*s);
    // Each entry takes five bytes of the buffer.
    FUZZ_CHECK(p.ConfigEntries.size() <= kOutputBufferSize / 5);
}

void checkFailure(const ServiceConnection& c, const Error& e) {
    if (dynamic_cast<const ServerError*>(&e)) {
        FUZZ_CHECK(!c.attached());
        FUZZ_CHECK(e.message().rfind("frmMain.SrvProp:\r\n", 0) == 0);
    } else {
        FUZZ_CHECK(e.message() == kUnexpectedOutput);
        FUZZ_CHECK(c.attached());
    }
}

void checkQueries(const FuzzClient& client) {
    for (const auto& call : client.calls()) {
        if (call.kind != 'q') continue;
        FUZZ_CHECK(call.bytes == kConfigItems || call.bytes == kVersionItems);
        FUZZ_CHECK(call.bufferLength == kOutputBufferSize);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    const std::uint8_t flags = in.u8();
    FuzzClient client(in, flags & 1);

    if (flags & 8) {
        fuzz::Handlers h(client);
        ServerPropertiesService& c = h.maintenance->operations().SrvProp();
        for (int press = 0; press < 16 && !(press > 0 && client.exhausted()); ++press) {
            try {
                h.maintenance->Button1Click();
                const ServerProperties& p = c.properties;
                FUZZ_CHECK(h.mBackup.lines().all() == (std::vector<std::string>{p.VersionText, p.ImplementationText,
                                                                             p.RootDirectory, p.SecurityDatabase}));
                FUZZ_CHECK(c.attached());
            } catch (const Error& e) {
                checkFailure(c, e);
                FUZZ_CHECK(h.mBackup.lines().count() == 0);
            }
            checkProperties(c.properties);
            FUZZ_CHECK(h.backend.cursors.empty());
        }
        checkQueries(client);
        return 0;
    }

    ServerPropertiesService c("SrvProp", client);
    c.setParams({"user_name=SYSDBA", "password=masterkey"});
    if (const unsigned options = (flags >> 1) & 3) c.Options = options;
    for (int press = 0; press < 16 && !(press > 0 && client.exhausted()); ++press) {
        try {
            c.Attach();
            FetchServerProperties(c);
        } catch (const Error& e) {
            checkFailure(c, e);
        }
        checkProperties(c.properties);
    }
    checkQueries(client);
    return 0;
}
