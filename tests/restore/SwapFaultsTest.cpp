// The restore's swap when the file system refuses a step or the system stops
// at one, against the private server through the real handler: whatever
// happens, no database that existed before is lost, the next start puts the
// folder right and says what it did, and Memo1 says where each file is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>

#include "maintenance/RestoreSwap.h"
#include "maintenance/SafeRestore.h"
#include "platform/fbclient/ClientLibrary.h"
#include "tests/integration/ServerFixture.h"
#include "tests/maintenance/FixedClock.h"
#include "tests/maintenance/FormFixture.h"
#include "tests/restore/RenameFaults.h"

using namespace dbtool;
using namespace dbtool::testing;
using dbtool::maintenance::RestoreRefusal;
using dbtool::maintenance::refusalText;
namespace stdfs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
bool startsWith(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

class SwapFaults : public FormFixture {
protected:
    std::unique_ptr<fb::ClientLibrary> library = fb::makeClientLibrary();
    FixedClock clock;
    std::string source, backup;
    std::string current, restored, older;  // the databases' marker rows

    void SetUp() override {
        ASSERT_FALSE(instanceDir().empty()) << "FIREBIRD is not set: run through ctest (the server fixture)";
        FormFixture::SetUp();
        writeSettings("SYSDBA", sysdbaPassword());
        clock.t = LocalTime{2014, 12, 21, 9, 5, 3, 0, 0};
        source = (dir / "source.gdb").string();
        backup = (dir / "source.gbk").string();
        createDatabase(source, 200);
        ToolResult r = runTool({"gbak", "-b", "-se", "localhost:service_mgr", source, backup});
        ASSERT_EQ(r.status, 0) << r.out;
        createDatabase(database(), 5);
        createDatabase(olderDatabase(), 1);
        current = contents(database());
        restored = contents(source);
        older = contents(olderDatabase());
        ASSERT_NE(current, restored);
        ASSERT_NE(older, current);
        stdfs::copy_file(database(), (dir / "current.gdb").string());
        openForm(*library, clock);
        form->DE->setText(dbDir());
        form->FE->setText(backup);
    }
    void TearDown() override {
        renames::clear();
        FormFixture::TearDown();
    }
    std::string database() const { return dbDir() + "/main.gdb"; }
    std::string restoring() const { return database() + ".restoring"; }
    std::string previous() const { return database() + ".before-restore"; }
    std::string olderDatabase() const { return (dir / "older.gdb").string(); }

    // main.gdb as it was, the database from before an earlier restore kept.
    void arrange() {
        for (const auto& e : stdfs::directory_iterator(dbDir())) stdfs::remove_all(e.path());
        stdfs::copy_file((dir / "current.gdb").string(), database());
        stdfs::copy_file(olderDatabase(), previous());
        form->Memo1->lines().clear();
        form->mBackup->lines().clear();
        ui.boxes.clear();
    }
    // Read from a copy: an attachment would change the file itself, as nothing
    // in a shop would between a stop and the next start.
    std::string holds(const std::string& path) {
        if (!stdfs::exists(path)) return "missing";
        const std::string probe = (dir / "probe.gdb").string();
        stdfs::copy_file(path, probe, stdfs::copy_options::overwrite_existing);
        const std::string c = contents(probe);
        stdfs::remove(probe);
        return c == current ? "current" : c == restored ? "restored" : c == older ? "older" : "something else: " + c;
    }
    // Every database in the folder but main.gdb, by what it holds.
    std::multiset<std::string> others() {
        std::multiset<std::string> found;
        for (const auto& e : stdfs::directory_iterator(dbDir())) {
            const std::string name = e.path().filename().string();
            if (name == "main.gdb" || name == "main.gdb.last-restore") continue;
            found.insert(holds(e.path().string()));
        }
        return found;
    }
    std::vector<std::string> names() {
        std::vector<std::string> n;
        for (const auto& e : stdfs::directory_iterator(dbDir())) n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }
    // The window's next start: the recovery, as FormCreate calls it.
    Lines nextStart() {
        Lines said;
        maintenance::RecoverInterruptedRestore(dbDir(), clock, [&](const std::string& l) { said.push_back(l); });
        return said;
    }
};

// The swap's steps in the folder, in order, as the system sees them.
TEST_F(SwapFaults, FlushesComeBeforeAndAfterEachRenameAndTheEnd) {
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "with an exchange" : "without one");
        arrange();
        renames::watch(dbDir(), 0, !exchange);
        form->restoreBTN->click();
        const auto steps = renames::steps();
        renames::clear();
        ASSERT_TRUE(ui.boxes.empty()) << ui.boxes[0].text;
        EXPECT_EQ(holds(database()), "restored");
        Lines seen;
        for (const auto& s : steps) seen.push_back(s.kind + " " + s.from + (s.to.empty() ? "" : " " + s.to));
        const std::string dated = "main.gdb.before-restore.2014-12-21_09-05-03";
        Lines expected = {"noreplace main.gdb.before-restore " + dated,
                          "fsync .",
                          "fsync main.gdb.restoring",
                          "fsync main.gdb.last-restore",
                          "fsync ."};
        if (exchange) {
            for (const char* s : {"exchange main.gdb.restoring main.gdb", "fsync .",
                                  "noreplace main.gdb.restoring main.gdb.before-restore", "fsync ."})
                expected.push_back(s);
        } else {
            for (const char* s : {"exchange main.gdb.restoring main.gdb", "noreplace main.gdb main.gdb.before-restore",
                                  "fsync .", "noreplace main.gdb.restoring main.gdb", "fsync ."})
                expected.push_back(s);
        }
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(holds(previous()), "current");
        EXPECT_EQ(holds(dbDir() + "/" + dated), "older");
        EXPECT_EQ(form->mBackup->lines().all().size(), 7u);
    }
}

// The system stops at each step of the swap in turn (a power cut: that step
// and every later one in the folder never happen). The next start leaves one
// main.gdb, the database from before or the restored one, keeps the other
// where the swap had made it whole, and says what it found.
TEST_F(SwapFaults, AStopAtAnyStepLeavesOneDatabaseAndTheOtherKept) {
    for (const bool exchange : {true, false}) {
        arrange();
        renames::watch(dbDir(), 0, !exchange);
        form->restoreBTN->click();
        const std::size_t count = renames::steps().size();
        renames::clear();
        ASSERT_GE(count, 9u);
        for (std::size_t stop = 1; stop <= count; ++stop) {
            SCOPED_TRACE((exchange ? "exchange, stopped at step " : "renames, stopped at step ") +
                         std::to_string(stop));
            arrange();
            renames::watch(dbDir(), static_cast<int>(stop), !exchange);
            form->restoreBTN->click();
            const auto steps = renames::steps();
            renames::clear();
            ASSERT_GE(steps.size(), stop);
            const bool leftover = stdfs::exists(restoring()), noDatabase = !stdfs::exists(database());
            const Lines said = nextStart();

            const std::string main = holds(database());
            ASSERT_TRUE(main == "current" || main == "restored") << main;
            const auto kept = others();
            EXPECT_EQ(kept.count("older"), 1u) << "the database from before the earlier restore";
            EXPECT_EQ(kept.count(main == "current" ? "current" : "restored"), 0u);
            if (main == "restored") EXPECT_EQ(kept.count("current"), 1u) << "the database from before is lost";
            EXPECT_FALSE(stdfs::exists(restoring()));
            if (leftover || noDatabase) {
                ASSERT_FALSE(said.empty()) << "the start said nothing of what it found";
                const bool named = std::any_of(said.begin(), said.end(), [&](const std::string& l) {
                    return startsWith(l, "Найдено прерванное восстановление: ") || startsWith(l, "Удалён файл ");
                });
                EXPECT_TRUE(named) << ::testing::PrintToString(said);
            } else {
                EXPECT_TRUE(said.empty()) << ::testing::PrintToString(said);
            }
            // A second start finds nothing more to do.
            EXPECT_TRUE(nextStart().empty());
            // And the next restore goes through.
            form->restoreBTN->click();
            EXPECT_EQ(holds(database()), "restored") << ::testing::PrintToString(form->Memo1->lines().all());
            EXPECT_EQ(others().count("older"), 1u);
        }
    }
}

// The window's own start puts the folder right and says so in Memo1: here an
// older version's swap, stopped after its first rename.
TEST_F(SwapFaults, TheWindowsStartPutsAStoppedSwapRightAndSaysSo) {
    arrange();
    stdfs::rename(database(), previous() + ".new");
    std::ofstream(ini, std::ios::app) << "[frmMain]\nDE=" << dbDir() << "\nFE=" << backup << "\n";
    // The folder comes from the settings, as at a real start.
    form->DE->setText("DE");
    form->create();
    EXPECT_EQ(holds(database()), "current");
    EXPECT_EQ(others().count("older"), 1u);
    const Lines m = memo1();
    ASSERT_EQ(m.size(), 1u) << ::testing::PrintToString(m);
    EXPECT_EQ(m[0].rfind("Найдено прерванное восстановление: файла " + database() + " не было", 0), 0u) << m[0];
}

// Which rename fails (from the file named first, to the one named second);
// "" matches any file.
struct Refused {
    std::string fromEnd, toEnd;
};

TEST_F(SwapFaults, NoDatabaseIsLostWhateverRenameFails) {
    struct Case {
        const char* what;
        bool exchange;
        std::vector<Refused> refused;
        bool done;                   // the restore went through
        RestoreRefusal reason;       // otherwise
        std::string databaseHolds;   // "current", "restored" or "missing"
        std::string previousHolds;   // likewise, main.gdb.before-restore
        std::string restoringHolds;  // likewise
    } cases[] = {
        {"the newest kept database cannot take its dated name", true, {{".before-restore", "_09-05-03"}}, false,
         RestoreRefusal::SwapFailed, "current", "older", "missing"},
        {"the exchange is refused", true, {{".restoring", "/main.gdb"}}, false, RestoreRefusal::SwapFailed,
         "current", "older", "missing"},
        {"the database from before cannot take its kept name", true, {{".restoring", ".before-restore"}}, true,
         RestoreRefusal::ServerFailed, "restored", "missing", "current"},
        {"main.gdb cannot be moved to its kept name", false, {{"/main.gdb", ".before-restore"}}, false,
         RestoreRefusal::SwapFailed, "current", "older", "missing"},
        {"the new file cannot take main.gdb's place", false, {{".restoring", "/main.gdb"}}, false,
         RestoreRefusal::SwapFailed, "current", "older", "missing"},
        {"... and main.gdb cannot come back", false, {{".restoring", "/main.gdb"}, {".before-restore", "/main.gdb"}},
         false, RestoreRefusal::SwapUndoFailed, "missing", "current", "restored"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        arrange();
        renames::watch(dbDir(), 0, !k.exchange);
        renames::failWhen([&](const std::string& from, const std::string& to) {
            for (const auto& r : k.refused)
                if (endsWith(from, r.fromEnd) && endsWith(to, r.toEnd)) return EBUSY;
            return 0;
        });
        form->restoreBTN->click();
        renames::clear();

        EXPECT_EQ(holds(database()), k.databaseHolds);
        EXPECT_EQ(holds(previous()), k.previousHolds);
        EXPECT_EQ(holds(restoring()), k.restoringHolds);
        const Lines m = memo1();
        ASSERT_GE(m.size(), 2u);
        if (k.done) {
            EXPECT_TRUE(ui.boxes.empty()) << ui.boxes[0].text;
            EXPECT_EQ(m.back().rfind("Прежняя база данных сохранена в файле " + restoring(), 0), 0u) << m.back();
            EXPECT_NE(m.back().find("Device or resource busy"), std::string::npos) << m.back();
        } else {
            ASSERT_EQ(ui.boxes.size(), 1u);
            EXPECT_EQ(ui.boxes[0].text, kRestoreFailed);
            EXPECT_EQ(m.back(), refusalText(k.reason));
            bool because = false;
            for (const auto& l : m)
                because |= (startsWith(l, "Причина: ") || startsWith(l, "Не удалось переименовать ")) &&
                           l.find("Device or resource busy") != std::string::npos;
            EXPECT_TRUE(because) << ::testing::PrintToString(m);
            if (k.reason == RestoreRefusal::SwapUndoFailed) {
                EXPECT_NE(std::find(m.begin(), m.end(), "Прежняя база данных в файле " + previous() + "."), m.end());
                EXPECT_NE(std::find(m.begin(), m.end(), "Восстановленная база данных в файле " + restoring() + "."),
                          m.end());
            }
        }
        // The next start puts right what the refusal left: one main.gdb, nothing lost.
        const Lines said = nextStart();
        const std::string main = holds(database());
        EXPECT_EQ(main, k.databaseHolds == "missing" ? "restored" : k.databaseHolds) << ::testing::PrintToString(said);
        const auto kept = others();
        EXPECT_EQ(kept.count("older"), 1u);
        if (main == "restored") EXPECT_EQ(kept.count("current"), 1u);
        EXPECT_FALSE(stdfs::exists(restoring()));
    }
}

// Restores in a row: the database from before the first stays, however many
// restores follow, and the kept ones follow the setting.
TEST_F(SwapFaults, RestoresInARowKeepTheDatabaseFromBeforeTheFirst) {
    for (const int keep : {1, 2, 3}) {
        SCOPED_TRACE("keep=" + std::to_string(keep));
        arrange();
        stdfs::remove(previous());
        writeSettings("SYSDBA", sysdbaPassword());
        std::ofstream(ini, std::ios::app) << "[restore]\nkeep=" << keep << "\n";
        for (int n = 1; n <= 4; ++n) {
            clock.t.minute = 10 + n;  // each restore its own time
            form->restoreBTN->click();
            ASSERT_TRUE(ui.boxes.empty()) << ui.boxes[0].text;
            ASSERT_EQ(holds(database()), "restored");
            const auto kept = others();
            EXPECT_EQ(kept.count("current"), 1u) << "restore " << n << ": the database from before the first";
            // The last `keep`, and the one from before the first beyond them.
            const std::size_t expected = std::min<std::size_t>(n, static_cast<std::size_t>(keep) + 1);
            EXPECT_EQ(kept.size(), n <= keep ? static_cast<std::size_t>(n) : expected)
                << ::testing::PrintToString(names());
            EXPECT_EQ(holds(previous()), n == 1 ? "current" : "restored");
        }
    }
}

}  // namespace
