// The restore's checks on their own: the header's state, the attached-
// databases answer, and the path comparison that finds main.gdb in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/filesystem/FileSystem.h"
#include "maintenance/SafeRestore.h"
#include "maintenance/Services.h"
#include "tests/maintenance/FakeClient.h"

using namespace dbtool;
using namespace dbtool::maintenance;
using dbtool::testing::bytes;
using dbtool::testing::FakeClient;
using dbtool::testing::FakeLibrary;
namespace stdfs = std::filesystem;

namespace {

// Header lines as the server's statistics service writes them (tabs, a
// trailing blank), around the one line that matters.
std::vector<std::string> header(const std::string& attributesLine) {
    return {"", "Database \"/d/main.gdb.restoring\" ", "Database header page information: ",
            "\tFlags\t\t\t0 ", "\tPage size\t\t4096 ", attributesLine, "", "    Variable header data: ",
            "\tSweep interval:\t\t20000 ", "\t*END* "};
}

TEST(HeaderState, OnlyAnOnlineHeaderShowsAFinishedRestore) {
    struct Case {
        std::vector<std::string> lines;
        bool finished;
    } cases[] = {
        {header("\tAttributes\t\tforce write "), true},
        {header("\tAttributes\t\t "), true},  // no attributes at all: forced writes off, online
        {header("\tAttributes\t\tforce write, read only "), true},
        {header("\tAttributes\t\tsingle-user maintenance "), false},  // what a restore cut short leaves
        {header("\tAttributes\t\tforce write, multi-user maintenance "), false},
        {header("\tAttributes\t\tfull shutdown "), false},
        {header("\tFlags\t\t\t0 "), false},  // no attributes line: nothing proves the state
        {{}, false},
    };
    for (const auto& k : cases) {
        const std::string shown = k.lines.size() > 5 ? k.lines[5] : "(no lines)";
        EXPECT_EQ(HeaderShowsFinishedRestore(k.lines), k.finished) << shown;
    }
}

// Lines as Firebird 3 wrote them for damaged backups it restored with success,
// and notices of sound restores.
TEST(RestoreOutput, OnlyLinesAboutSkippedDataCountAsLoss) {
    struct Case {
        const char* line;
        bool lost;
    } cases[] = {
        {"gbak:do not recognize table attribute 0 -- continuing ", true},
        {"gbak:adjusting an invalid decompression length from -91 to -48 ", true},
        {"gbak: ERROR:action cancelled by trigger (0) to preserve data integrity ", true},
        {"gbak: ERROR:    object has non-SQL security class defined ", true},
        {"gbak:warning -- record could not be restored ", true},
        {"gbak:error accessing BLOB column PHOTO -- continuing ", true},
        {"gbak:skipped 12 bytes after reading a bad attribute 7 ", true},
        {"gbak:Reducing the database page size from 8192 bytes to 4096 bytes ", false},
        {"gbak:Skipped trigger RDB$TRIGGER_1 on system table RDB$RELATIONS ", false},
        // The same from a server that could not read its message file.
        {"can't format message 12:169 -- message system code -6can't format message 12:80 -- message system code -6 ",
         true},
        {"can't format message 12:169 -- message system code -6can't format message 12:202 -- message system code -6 ",
         true},
        {"can't format message 12:256 -- message system code -8", true},
        {"can't format message 12:169 -- message system code -6can't format message 12:110 -- message system code -6 ",
         false},
        {"can't format message 12:800 -- message system code -6", false},
        {"can't format message 12:8", false},
        {"can't format message 12:", false},
        {"can't format message 13:80 -- message system code -6", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& k : cases) EXPECT_EQ(RestoreLineReportsLostData(k.line), k.lost) << k.line;
}

class AttachedDatabases : public ::testing::Test {
protected:
    FakeClient fake;
    FakeLibrary lib;
    StatisticalService c{"FIBRestoreCheck", lib};

    void SetUp() override {
        c.setParams({"user_name=SYSDBA", "password="});
        c.Attach();
    }
    std::vector<std::string> answer(const std::string& bytes) {
        fake.attachedAnswers = {bytes};
        return QueryAttachedDatabases(c);
    }
};

TEST_F(AttachedDatabases, PathsOfTheAnswerInTheirOrder) {
    EXPECT_EQ(answer(FakeClient::attachedDatabases({"/a/main.gdb", "/b/other.fdb"})),
              (std::vector<std::string>{"/a/main.gdb", "/b/other.fdb"}));
    EXPECT_EQ(fake.callsOf("query").back().bytes, bytes({0x32}));
    EXPECT_TRUE(answer(FakeClient::attachedDatabases({})).empty());
    // The counts may come in either order, or be missing.
    EXPECT_EQ(answer(bytes({0x32, 0x06, 1, 0, 0, 0}) + FakeClient::str(0x6A, "/x.fdb") + bytes({0x7F, 1})),
              (std::vector<std::string>{"/x.fdb"}));
}

TEST_F(AttachedDatabases, AMalformedAnswerIsRefused) {
    const std::string cases[] = {
        bytes({0x01}),                                       // no item at all
        bytes({0x32, 0x05, 1, 0, 0, 0, 0x02}),               // cut short by the server
        bytes({0x32, 0x05, 1, 0, 0, 0, 0x3E}),               // an item of another answer
        bytes({0x32, 0x6A, 0xFF, 0xFF}),                     // a path longer than the buffer
    };
    for (const auto& a : cases) {
        try {
            answer(a);
            ADD_FAILURE() << "accepted " << a.size() << " bytes";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), kUnexpectedOutput);
        }
    }
}

TEST(SamePath, FindsOneFileUnderEachSpellingOfItsPath) {
    const stdfs::path dir = stdfs::temp_directory_path() / "dbtool-same-path";
    stdfs::remove_all(dir);
    stdfs::create_directories(dir / "sub");
    std::ofstream(dir / "main.gdb") << "x";
    std::ofstream(dir / "other.gdb") << "y";
    const std::string db = (dir / "main.gdb").string();
    const std::string sep(1, static_cast<char>(stdfs::path::preferred_separator));
    EXPECT_TRUE(fs::samePath(db, db));
    EXPECT_TRUE(fs::samePath(db, dir.string() + sep + sep + "main.gdb"));
    EXPECT_TRUE(fs::samePath(db, (dir / "sub" / ".." / "main.gdb").string()));
    EXPECT_FALSE(fs::samePath(db, (dir / "other.gdb").string()));
    // A file that is gone is compared by its path.
    EXPECT_TRUE(fs::samePath((dir / "gone.gdb").string(), (dir / "sub" / ".." / "gone.gdb").string()));
    EXPECT_FALSE(fs::samePath((dir / "gone.gdb").string(), db));
    stdfs::remove_all(dir);
}

}  // namespace
