// Presses of "<<< backup" (BackupBTNClick) against a server whose every answer may be
// anything, which begins writing the file the request names when it accepts it.
// Whatever it answers, a failed backup leaves no file of its own in Arhiv, an
// earlier backup of the same name stays as it was (a new one of the same
// second gets a name of its own), and other backups are never touched.
//
// Input: a flags byte, then the client's records (FuzzClient.h).
//   bit 0  isc_vax_integer extends the sign
//   bit 1  a backup of the same name (the same second) is there before
//   bit 2  Arhiv is missing at first
// The database directory is made the current one (see restore_fuzz.cpp).
#include <filesystem>
#include <set>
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
const char* const kOther = "./Arhiv/20.12.2014 10_00_00.gbk";
const std::string kWritten = "the backup the server wrote";

// The backup file a backup request names: its last item.
std::string requested(const std::string& request) {
    const std::size_t at = request.rfind('\x05');
    if (at == std::string::npos || at + 3 > request.size()) return {};
    const std::size_t n = static_cast<unsigned char>(request[at + 1]) |
                          (static_cast<std::size_t>(static_cast<unsigned char>(request[at + 2])) << 8);
    return request.substr(at + 3, n);
}

// Arhiv's files but the history.
std::set<std::string> arhiv() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("Arhiv", ec))
        if (e.path().filename() != "dbtool-history.jsonl") names.insert("./Arhiv/" + e.path().filename().string());
    return names;
}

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
        if (!request.empty() && request[0] == 1) put(requested(request).c_str(), kWritten);
    };
    fuzz::Handlers h(client, ".");

    for (int press = 0; press < 8 && !(press > 0 && client.exhausted()); ++press) {
        const std::string before = get(kBackup), other = get(kOther);
        const std::set<std::string> namesBefore = arhiv();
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
        FUZZ_CHECK(get("main.gdb") == "the database");
        const std::set<std::string> namesAfter = arhiv();
        if (before != "(missing)") FUZZ_CHECK(get(kBackup) == before);
        if (failed) {
            FUZZ_CHECK(namesAfter == namesBefore || (namesBefore.empty() && namesAfter.empty()));
        } else {
            // One new name, the stamp's or a free variant of it, holding the server's file.
            FUZZ_CHECK(namesAfter.size() == namesBefore.size() + 1);
            FUZZ_CHECK(namesAfter.count(h.FE.text()) == 1 && namesBefore.count(h.FE.text()) == 0);
            FUZZ_CHECK(h.FE.text().rfind("./Arhiv/21.12.2014 11_05_33", 0) == 0);
            FUZZ_CHECK(get(h.FE.text().c_str()) == kWritten);
        }
    }
    return 0;
}
