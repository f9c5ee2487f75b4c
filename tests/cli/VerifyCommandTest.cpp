// dbtool verify FILE: one row per kind of backup. The verdict must be right,
// the scratch database gone whatever happened, and main.gdb untouched.
#include <algorithm>
#include <functional>
#include <random>

#include "tests/cli/CliFixture.h"

using namespace dbtool;
using namespace dbtool::testing;
namespace stdfs = std::filesystem;

namespace {

struct Case {
    const char* name;
    std::function<void(std::string& bytes)> edit;  // of a good backup's bytes; null: as it is
    bool good;
    // Part of the reason line; "A|B": either (the server answers some damage in more than one way).
    const char* reason = "";
    std::vector<std::string> options = {};
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Where the name of goods `id` lies in the backup's record data.
std::size_t nameOfGoods(const std::string& bytes, int id) {
    const std::string name = "Товар №" + std::to_string(id) + " молоко";
    const auto at = bytes.find(name);
    return at == std::string::npos ? bytes.size() / 2 : at;
}

const Case kCases[] = {
    {"GoodBackup", nullptr, true},
    {"GoodBackupValidatedByTheServer", nullptr, true, "", {"--validate"}},
    // The server either reports an error part-way or "succeeds" with a
    // database left shut down: both are a failed verification.
    {"BackupCutToHalf", [](std::string& b) { b.resize(b.size() / 2); }, false},
    {"BackupCutInsideTheMetadata", [](std::string& b) { b.resize(3000); }, false},
    // The run-length count in front of a name made 0: the server skips the
    // record, says so in a line, and reports success; or, now and then, it
    // refuses the record's value outright.
    {"BackupWithADamagedRecord", [](std::string& b) { b[nameOfGoods(b, 1500) - 4] = 0; }, false,
     "the server skipped damaged data|Validation error for column"},
    {"Garbage",
     [](std::string& b) {
         std::mt19937 random(7);
         for (char& c : b) c = static_cast<char>(random());
     },
     false},  // the server's words vary: a busy one writes "can't format message" for them
};

class Verify : public CliFixture, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        if (HasFatalFailure()) return;
        createDatabase(database(), 3000);
        stdfs::create_directories(arhiv());
        good = arhiv() + "/good.gbk";
        ToolResult r = runTool({"gbak", "-b", "-se", "localhost:service_mgr", database(), good});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    std::string good;
};

TEST_P(Verify, TellsAGoodBackupFromABadOneAndLeavesNothingBehind) {
    const Case& k = GetParam();
    std::string file = good;
    if (k.edit) {
        std::string bytes = readAll(good);
        k.edit(bytes);
        file = arhiv() + "/edited.gbk";
        put(file, bytes);
    }
    const std::string databaseBefore = fileHash(database());
    const auto arhivBefore = namesIn(arhiv());
    const auto dbBefore = namesIn(dbDir());

    std::vector<std::string> args = {"verify", file};
    args.insert(args.end(), k.options.begin(), k.options.end());
    const Ran r = dbtool(args);

    if (k.good) {
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "verification passed: " + file + "\n");
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        EXPECT_EQ(r.err.rfind("verification failed: " + file + ": ", 0), 0u) << r.err;
        bool said = false;
        const std::string reasons = k.reason;
        for (std::size_t from = 0, to; from <= reasons.size(); from = to + 1) {
            to = reasons.find('|', from);
            if (to == std::string::npos) to = reasons.size();
            said = said || r.err.find(reasons.substr(from, to - from)) != std::string::npos;
        }
        EXPECT_TRUE(said) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line:\n" << r.err;
    }
    EXPECT_EQ(namesIn(arhiv()), arhivBefore) << "the scratch database stayed";
    EXPECT_EQ(namesIn(dbDir()), dbBefore);
    EXPECT_EQ(fileHash(database()), databaseBefore);
    expectNoSecret(r);
}

INSTANTIATE_TEST_SUITE_P(Table, Verify, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Never a scratch database beside main.gdb: a backup lying there is verified
// in another folder, or not at all.
TEST_F(Verify, NeverWritesBesideMainGdb) {
    const std::string beside = dbDir() + "/beside.gbk";
    stdfs::copy_file(good, beside);
    const std::string databaseBefore = fileHash(database());
    const auto dbBefore = namesIn(dbDir());
    const Ran refused = dbtool({"verify", beside});
    EXPECT_EQ(refused.code, 5) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("beside main.gdb"), std::string::npos) << refused.err;
    EXPECT_EQ(namesIn(dbDir()), dbBefore);

    const std::string elsewhere = (dir / "scratch").string();
    stdfs::create_directories(elsewhere);
    const Ran passed = dbtool({"verify", beside, "--scratch-dir", elsewhere});
    EXPECT_EQ(passed.code, 0) << passed.out << passed.err;
    EXPECT_TRUE(stdfs::is_empty(elsewhere));
    EXPECT_EQ(namesIn(dbDir()), dbBefore);
    EXPECT_EQ(fileHash(database()), databaseBefore);
}

// Nothing was checked: exit 5, "not made", never 2.
TEST_F(Verify, ServerDownOrWrongCredentialsFailWithTheServersWords) {
    settings("", "not-the-password");
    const Ran r = dbtool({"verify", good});
    EXPECT_EQ(r.code, 5);
    EXPECT_EQ(r.err.rfind("verification not made: " + good + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("Your user name and password are not defined"), std::string::npos) << r.err;
    EXPECT_EQ(namesIn(arhiv()), (std::set<std::string>{"good.gbk"}));
}

// Usage mistakes and --help: exit 3 and 0, one line saying what is wrong,
// before any window.
TEST_F(Verify, UsageAndHelp) {
    struct Row {
        std::vector<std::string> args;
        int code;
        const char* says;
    } rows[] = {
        {{"frobnicate"}, 3, "unknown command \"frobnicate\""},
        {{"-V"}, 3, "unknown command \"-V\""},
        {{"-x"}, 3, "unknown command \"-x\""},
        {{"-help"}, 3, "unknown command \"-help\""},
        {{"-platform", "offscreen"}, 3, "unknown command \"-platform\""},
        {{"backup", "--bogus"}, 3, "unknown option --bogus"},
        {{"backup", "extra"}, 3, "takes no extra"},
        {{"backup", "--database-dir"}, 3, "--database-dir needs a value"},
        {{"backup", "--scratch-dir", "x"}, 3, "takes no --scratch-dir"},
        {{"verify"}, 3, "needs one backup file"},
        {{"verify", "a.gbk", "b.gbk"}, 3, "needs one backup file"},
        {{"verify", "/no/such/file.gbk"}, 3, "no such backup file: /no/such/file.gbk"},
        {{"history", "--last", "x"}, 3, "--last x"},
        {{"backup", "--log", "/no/such/folder/log"}, 3, "cannot open the log /no/such/folder/log: No such file"},
        {{"--help"}, 0, "usage: dbtool [COMMAND [OPTIONS]]"},
        {{"backup", "--help"}, 0, "usage: dbtool backup"},
        {{"verify", "--help"}, 0, "usage: dbtool verify FILE"},
        {{"history", "-h"}, 0, "usage: dbtool history"},
        {{"schedule", "--help"}, 0, "dbtool schedule daily HH:MM"},
    };
    for (const Row& row : rows) {
        // No display, as over ssh: a word taken for the window's would abort in Qt.
        const Ran r = dbtool(row.args, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb"});
        EXPECT_EQ(r.code, row.code) << row.args[0] << " " << r.out << r.err;
        const std::string& text = row.code == 0 ? r.out : r.err;
        EXPECT_NE(text.find(row.says), std::string::npos) << text;
        if (row.code != 0) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
    EXPECT_FALSE(stdfs::exists(arhiv() + "/x"));
}

}  // namespace

namespace {

// A killed run leaves its scratch database; the next verification in that
// folder removes it, unless the server still has it open (a verification
// running now). Files of other names stay.
TEST_F(Verify, RemovesTheScratchOfAnInterruptedRunButNotOneInUse) {
    const std::string leftover = arhiv() + "/dbtool-verify-0-123.scratch.fdb";
    const std::string running = arhiv() + "/dbtool-verify-1-456.scratch.fdb";
    const std::string other = arhiv() + "/dbtool-verify-notes.txt";
    stdfs::copy_file(database(), leftover);
    stdfs::copy_file(database(), running);
    put(other, "not a scratch database");
    OpenSession session("localhost:" + running);
    ASSERT_TRUE(session.attached()) << session.transcript();

    const Ran r = dbtool({"verify", good});

    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(stdfs::exists(leftover));
    EXPECT_TRUE(stdfs::exists(running));
    EXPECT_EQ(readAll(other), "not a scratch database");
}

}  // namespace
