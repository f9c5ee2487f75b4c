// The restore's swap and its recovery on the system's own file steps: here
// the exchange, under Wine the write-through moves. Files stand in for the
// databases, each with its own marker; every state a stopped swap can leave
// is made from a finished one by renames, which keep the files' identities.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "maintenance/Operations.h"
#include "maintenance/RestoreSwap.h"
#include "tests/maintenance/FixedClock.h"

using namespace dbtool;
using namespace dbtool::maintenance;
namespace stdfs = std::filesystem;

namespace {

class SwapSteps : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = stdfs::temp_directory_path() / ("dbtool-swap-" + test);
        stdfs::remove_all(dir);
        stdfs::create_directories(dir);
        clock.t = LocalTime{2014, 12, 21, 9, 5, 3, 0, 0};
    }
    void TearDown() override { stdfs::remove_all(dir); }

    std::string folder() const { return dir.string(); }
    RestoreFiles files() const { return RestoreFiles(DatabaseFile(folder())); }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    static void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return "missing";
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // What each name in the folder holds, the plan's file left out.
    std::map<std::string, std::string> folderNow() const {
        std::map<std::string, std::string> m;
        for (const auto& e : stdfs::directory_iterator(dir))
            if (e.path().filename() != "main.gdb.last-restore") m[e.path().filename().string()] = read(e.path().string());
        return m;
    }
    // A whole swap of "restored" over "current".
    void swapped() {
        write(at("main.gdb"), "current");
        write(at("main.gdb.restoring"), "restored");
        fs::ExclusiveFile record;
        ASSERT_EQ(record.open(files().record), fs::ExclusiveFile::Open::Done);
        SwapPlan plan;
        plan.kept = "main.gdb.before-restore";
        plan.stamp = "2014-12-21_09-00-00";
        const auto notes = SwapIn(files(), plan, record);
        EXPECT_TRUE(notes.empty()) << notes[0];
    }
    std::vector<std::string> start() {
        std::vector<std::string> said;
        RecoverInterruptedRestore(folder(), clock, [&](const std::string& l) { said.push_back(l); });
        return said;
    }

    stdfs::path dir;
    dbtool::testing::FixedClock clock;
};

TEST_F(SwapSteps, TheSwapKeepsTheDatabaseFromBefore) {
    swapped();
    EXPECT_EQ(folderNow(), (std::map<std::string, std::string>{{"main.gdb", "restored"},
                                                               {"main.gdb.before-restore", "current"}}));
    EXPECT_TRUE(start().empty()) << "a finished swap leaves nothing to put right";
}

// Each state a stop can leave, made from a finished swap; the next start
// leaves one main.gdb and the other database kept, and says so.
TEST_F(SwapSteps, TheNextStartPutsEachStoppedStateRight) {
    const std::string main = "main.gdb", restoring = "main.gdb.restoring", kept = "main.gdb.before-restore";
    const std::string restoredKept = "main.gdb.restored.2014-12-21_09-05-03";
    const std::string aside = "main.gdb.before-restore.new";
    auto move = [&](const std::string& from, const std::string& to) { stdfs::rename(at(from), at(to)); };
    struct Case {
        const char* what;
        std::function<void()> stop;
        std::map<std::string, std::string> after;
    } cases[] = {
        {"exchanged, the old database still under the restore's name", [&] { move(kept, restoring); },
         {{main, "restored"}, {kept, "current"}}},
        {"between the two renames", [&] { move(main, restoring); },
         {{main, "restored"}, {kept, "current"}}},
        {"nothing renamed yet",
         [&] {
             move(main, restoring);
             move(kept, main);
         },
         {{main, "current"}, {restoredKept, "restored"}}},
        {"an older version's swap, stopped after its first rename",
         [&] {
             stdfs::remove(at(files().record));
             move(main, restoring);
             move(kept, aside);
         },
         {{main, "restored"}, {kept, "current"}}},
        {"an older version's swap, stopped before its last rename",
         [&] {
             stdfs::remove(at(files().record));
             move(kept, aside);
         },
         {{main, "restored"}, {kept, "current"}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        for (const auto& e : stdfs::directory_iterator(dir)) stdfs::remove(e.path());
        swapped();
        k.stop();
        const auto said = start();
        EXPECT_EQ(folderNow(), k.after);
        ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
        EXPECT_EQ(said[0].rfind("Найдено прерванное восстановление: ", 0), 0u) << said[0];
        EXPECT_TRUE(start().empty()) << "a second start finds nothing more";
    }
}

// Without a plan, two databases that could each be the user's stay as they are.
TEST_F(SwapSteps, TwoCandidatesWithoutAPlanAreLeftAndNamed) {
    write(at("main.gdb.before-restore.new"), "one");
    write(at("main.gdb.before-restore.new.2"), "other");
    const auto said = start();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("ничего не изменено"), std::string::npos) << said[0];
    EXPECT_EQ(folderNow().size(), 2u);
}

// The kept databases: the last `keep`, never the one from before a series of
// restores, and none of them for room that deleting would not make.
TEST(BeforeCopies, TheOldestOneThatWasNoRestoreResultStays) {
    auto copy = [](const char* stamp, bool restored) { return BeforeCopy{stamp, stamp, restored}; };
    const std::vector<BeforeCopy> copies = {copy("1", true), copy("2", false), copy("3", true), copy("4", true),
                                            copy("5", false)};
    auto stamps = [](const std::vector<BeforeCopy>& v) {
        std::string s;
        for (const auto& c : v) s += c.stamp;
        return s;
    };
    EXPECT_EQ(stamps(CopiesBeyond(copies, 1)), "134");
    EXPECT_EQ(stamps(CopiesBeyond(copies, 3)), "1");
    EXPECT_EQ(stamps(CopiesBeyond(copies, 5)), "");
    EXPECT_EQ(stamps(CopiesBeyond(copies, 0)), "134") << "at least one is kept";
    EXPECT_EQ(stamps(CopiesForRoom(copies, 10, 20)), "") << "room enough";
}

}  // namespace
