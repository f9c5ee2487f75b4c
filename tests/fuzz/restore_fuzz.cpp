// Presses of "<<< restore" (restoreBTNClick) against a server whose every answer may be
// anything: the list of attached databases, the restore's output lines, the
// header statistics of the new database, failures at any call. Whatever it
// answers, main.gdb is either left as it was, or, on a restore the handler
// reports done, replaced by the new file with the old one kept beside it.
//
// Input: a flags byte (bit 0: isc_vax_integer extends the sign), then the
// client's records (FuzzClient.h). The database directory is made the
// current one, so that an answer can name main.gdb ("main.gdb",
// "./main.gdb"): give this target absolute corpus paths (run-sanitized does).
#include <filesystem>
#include <string>

#include "maintenance/SafeRestore.h"
#include "tests/fuzz/FuzzClient.h"
#include "tests/fuzz/Handlers.h"
#include "tests/fuzz/WorkDirectory.h"

using namespace dbtool;
using dbtool::fuzz::Bytes;
using dbtool::fuzz::FuzzClient;
using dbtool::fuzz::get;
using dbtool::fuzz::put;

namespace {

const char* const kDatabase = "main.gdb";
const char* const kRestoring = "main.gdb.restoring";
const char* const kPrevious = "main.gdb.before-restore";
const char* const kBackup = "backup.gbk";
const std::string kRestored = "the database the server restored";

bool isRefusalLine(const std::string& line) {
    using R = maintenance::RestoreRefusal;
    for (R r : {R::ServerFailed, R::BackupIncomplete, R::BackupDamaged, R::DatabaseInUse, R::LeftoverInUse,
                R::SwapFailed, R::SwapUndoFailed})
        if (line == maintenance::refusalText(r)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::enterDirectory("restore");
    put(kDatabase, "the database before any restore");
    put(kBackup, "a backup");
    ::unlink(kRestoring);
    ::unlink(kPrevious);

    Bytes in(data, size);
    const std::uint8_t flags = in.u8();
    FuzzClient client(in, flags & 1);
    // The server writes the new database when it starts the restore.
    client.onStart = [](const std::string& request) {
        if (!request.empty() && request[0] == 2) put(kRestoring, kRestored);
    };
    fuzz::Handlers h(client, ".");
    h.FE.setText(kBackup);

    for (int press = 0; press < 8 && !(press > 0 && client.exhausted()); ++press) {
        const std::string before = get(kDatabase);
        const std::size_t boxes = h.backend.boxes.size();
        const std::size_t memoLines = h.Memo1.lines().count();
        try {
            h.maintenance->restoreBTNClick();
        } catch (...) {
            FUZZ_CHECK(false);  // the handler shows its failures itself
        }
        FUZZ_CHECK(h.backend.cursor == ui::crDefault);
        FUZZ_CHECK(get(kRestoring) == "(missing)");
        if (h.backend.boxes.size() > boxes) {
            FUZZ_CHECK(h.backend.boxes.size() == boxes + 1);
            FUZZ_CHECK(h.backend.boxes.back().text == "Ошибка при восстановление базы данных");
            FUZZ_CHECK(get(kDatabase) == before);
            FUZZ_CHECK(h.Memo1.lines().count() > 0 && isRefusalLine(h.Memo1.lines().all().back()));
        } else {
            FUZZ_CHECK(get(kDatabase) == kRestored);
            FUZZ_CHECK(get(kPrevious) == before);
            // A restore in which the server skipped data never replaces the database.
            const auto& lines = h.Memo1.lines().all();
            for (std::size_t i = memoLines; i < lines.size(); ++i)
                FUZZ_CHECK(!maintenance::RestoreLineReportsLostData(lines[i]));
        }
    }
    return 0;
}
