// Presses of "<<< backup" (BackupBTNClick) against a server whose every answer may be
// anything, which begins writing the backup file when it accepts the request.
// Whatever it answers, a failed backup leaves no file of its own in Arhiv, an
// earlier backup of the same name is back as it was, and other backups are
// never touched.
//
// Input: a flags byte, then the client's records (FuzzClient.h).
//   bit 0  isc_vax_integer extends the sign
//   bit 1  a backup of the same name (the same second) is there before
//   bit 2  Arhiv is missing at first
// The database directory is made the current one (see restore_fuzz.cpp).
#include <filesystem>
#include <string>

#include "platform/Errors.h"
#include "tests/fuzz/FuzzClient.h"
#include "tests/fuzz/Handlers.h"
#include "tests/fuzz/WorkDirectory.h"

using namespace dbtool;
using dbtool::fuzz::Bytes;
using dbtool::fuzz::FuzzClient;
using dbtool::fuzz::get;
using dbtool::fuzz::put;

namespace {

// The still clock's stamp: every press names the same file.
const char* const kBackup = "./Arhiv/21.12.2014 11_05_33.gbk";
const char* const kAside = "./Arhiv/21.12.2014 11_05_33.gbk.previous";
const char* const kOther = "./Arhiv/20.12.2014 10_00_00.gbk";
const std::string kWritten = "the backup the server wrote";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::enterDirectory("backup");
    Bytes in(data, size);
    const std::uint8_t flags = in.u8();
    std::filesystem::remove_all("Arhiv");
    put("main.gdb", "the database");
    if (!(flags & 4)) {
        std::filesystem::create_directory("Arhiv");
        put(kOther, "an earlier backup");
        if (flags & 2) put(kBackup, "a backup of the same second");
    }

    FuzzClient client(in, flags & 1);
    // The server begins the file as soon as it takes the request.
    client.onStart = [](const std::string& request) {
        if (!request.empty() && request[0] == 1) put(kBackup, kWritten);
    };
    fuzz::Handlers h(client, ".");

    for (int press = 0; press < 8 && !(press > 0 && client.exhausted()); ++press) {
        const std::string before = get(kBackup), other = get(kOther);
        const std::size_t boxes = h.backend.boxes.size();
        bool failed = false;
        try {
            h.maintenance->BackupBTNClick();
        } catch (const Error&) {
            failed = true;  // the attach failed: the default error box shows it
        }
        failed = failed || h.backend.boxes.size() > boxes;
        FUZZ_CHECK(h.backend.cursor == ui::crDefault);
        FUZZ_CHECK(get(kOther) == other);
        FUZZ_CHECK(get(kAside) == "(missing)");
        FUZZ_CHECK(get("main.gdb") == "the database");
        if (failed) {
            FUZZ_CHECK(get(kBackup) == before);
        } else {
            FUZZ_CHECK(get(kBackup) == kWritten);
            FUZZ_CHECK(h.FE.text() == kBackup);
        }
    }
    return 0;
}
