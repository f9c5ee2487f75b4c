// The restore's swap when the file system refuses a rename, against the
// private server through the real handler: whatever fails, no database that
// existed before is lost, and Memo1 says where each file is.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>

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

class SwapFaults : public FormFixture {
protected:
    std::unique_ptr<fb::ClientLibrary> library = fb::makeClientLibrary();
    FixedClock clock;
    std::string source, backup;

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
    }
    void TearDown() override {
        renames::clear();
        FormFixture::TearDown();
    }
    std::string database() const { return dbDir() + "/main.gdb"; }
    std::string restoring() const { return database() + ".restoring"; }
    std::string previous() const { return database() + ".before-restore"; }
    std::string aside() const { return previous() + ".new"; }
};

// Which rename fails (from the file named first, to the one named second);
// "" matches any file.
struct Refused {
    std::string fromEnd, toEnd;
};

TEST_F(SwapFaults, NoDatabaseIsLostWhateverRenameFails) {
    struct Case {
        const char* what;
        std::vector<Refused> refused;
        bool restored;               // the restore went through
        RestoreRefusal reason;       // otherwise
        std::string databaseHolds;   // "current", "restored" or "missing"
        std::string asideHolds;      // likewise
        std::string restoringHolds;  // likewise
    } cases[] = {
        {"main.gdb cannot be moved aside", {{"/main.gdb", ".new"}}, false, RestoreRefusal::SwapFailed, "current",
         "missing", "missing"},
        {"the new file cannot take main.gdb's place", {{".restoring", "/main.gdb"}}, false,
         RestoreRefusal::SwapFailed, "current", "missing", "missing"},
        {"... and main.gdb cannot come back", {{".restoring", "/main.gdb"}, {".new", "/main.gdb"}}, false,
         RestoreRefusal::SwapUndoFailed, "missing", "current", "restored"},
        {"the older kept database cannot be replaced", {{".new", ".before-restore"}}, true,
         RestoreRefusal::ServerFailed, "restored", "current", "missing"},
    };
    createDatabase(database(), 5);
    const std::string current = contents(database());
    const std::string restored = contents(source);
    ASSERT_NE(current, restored);
    openForm(*library, clock);
    form->DE->setText(dbDir());
    form->FE->setText(backup);
    auto holds = [&](const std::string& path) {
        if (!stdfs::exists(path)) return std::string("missing");
        const std::string c = contents(path);
        return c == current ? "current" : c == restored ? "restored" : "something else: " + c;
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::ofstream(previous(), std::ios::binary) << "an older database";
        const std::string olderHash = fileHash(previous());
        form->Memo1->lines().clear();
        ui.boxes.clear();
        renames::failWhen([&](const std::string& from, const std::string& to) {
            for (const auto& r : k.refused)
                if (endsWith(from, r.fromEnd) && endsWith(to, r.toEnd)) return EBUSY;
            return 0;
        });
        form->restoreBTN->click();
        renames::clear();

        EXPECT_EQ(holds(database()), k.databaseHolds);
        EXPECT_EQ(holds(aside()), k.asideHolds);
        EXPECT_EQ(holds(restoring()), k.restoringHolds);
        EXPECT_EQ(fileHash(previous()), olderHash) << "the older kept database";
        const Lines m = memo1();
        ASSERT_GE(m.size(), 2u);
        if (k.restored) {
            EXPECT_TRUE(ui.boxes.empty()) << ui.boxes[0].text;
            // The server's end line, then where the database as it was is.
            EXPECT_EQ(m.back().rfind("Прежняя база данных сохранена в файле " + aside(), 0), 0u) << m.back();
            EXPECT_NE(m.back().find("Device or resource busy"), std::string::npos) << m.back();
        } else {
            ASSERT_EQ(ui.boxes.size(), 1u);
            EXPECT_EQ(ui.boxes[0].text, kRestoreFailed);
            EXPECT_EQ(m.back(), refusalText(k.reason));
            // The system's words for the rename that failed, naming its file.
            bool because = false;
            for (const auto& l : m)
                because |= l.rfind("Причина: ", 0) == 0 && l.find("Device or resource busy") != std::string::npos;
            EXPECT_TRUE(because) << ::testing::PrintToString(m);
            if (k.reason == RestoreRefusal::SwapUndoFailed) {
                EXPECT_NE(std::find(m.begin(), m.end(), "Прежняя база данных в файле " + aside() + "."), m.end());
                EXPECT_NE(std::find(m.begin(), m.end(), "Восстановленная база данных в файле " + restoring() + "."),
                          m.end());
            }
        }

        // Put back what the case left, for the next one: main.gdb as it was.
        if (!stdfs::exists(database())) stdfs::rename(aside(), database());
        if (holds(database()) == "restored") stdfs::rename(aside(), database());
        stdfs::remove(aside());
        stdfs::remove(restoring());
        ASSERT_EQ(holds(database()), "current");
    }
}

}  // namespace
