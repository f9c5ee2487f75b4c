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
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "maintenance/SafeRestore.h"
#include "tests/fuzz/FuzzClient.h"
#include "tests/fuzz/Handlers.h"

using namespace dbtool;
using dbtool::fuzz::Bytes;
using dbtool::fuzz::FuzzClient;

namespace {

const char* const kDatabase = "main.gdb";
const char* const kRestoring = "main.gdb.restoring";
const char* const kPrevious = "main.gdb.before-restore";
const char* const kBackup = "backup.gbk";
const std::string kRestored = "the database the server restored";

void put(const char* path, const std::string& contents) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size()));
    ::close(fd);
}

std::string get(const char* path) {
    std::string s;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "(missing)";
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return s;
}

// A directory of our own in memory where there is one, made current once and
// removed at exit.
void enterDirectory() {
    static const std::string* dir = [] {
        std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        if (const char* t = std::getenv("DBTOOL_FUZZ_TMP")) base = t;
        auto* pattern = new std::string(base + "/dbtool-restore-fuzz-XXXXXX");
        FUZZ_CHECK(::mkdtemp(pattern->data()) != nullptr);
        FUZZ_CHECK(::chdir(pattern->c_str()) == 0);
        std::atexit([] { std::filesystem::remove_all(*dir); });
        return pattern;
    }();
    (void)dir;
}

bool isRefusalLine(const std::string& line) {
    using R = maintenance::RestoreRefusal;
    for (R r : {R::ServerFailed, R::BackupIncomplete, R::BackupDamaged, R::DatabaseInUse, R::LeftoverInUse,
                R::SwapFailed, R::SwapUndoFailed})
        if (line == maintenance::refusalText(r)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    enterDirectory();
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
