// The command line's paths are the user's (made absolute against the run's
// current folder before the server sees them; the server would resolve them
// against its own), and each exit code means one thing.
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "tests/cli/CliFixture.h"

using namespace dbtool;
using namespace dbtool::testing;
using namespace dbtool::maintenance;
namespace stdfs = std::filesystem;

namespace {

class Paths : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        if (HasFatalFailure()) return;
        createDatabase(database(), 1000);
        stdfs::create_directories(arhiv());
        good = arhiv() + "/good.gbk";
        ToolResult r = runTool({"gbak", "-b", "-se", "localhost:service_mgr", database(), good});
        ASSERT_EQ(r.status, 0) << r.out;
    }
    std::string good;
};

TEST_F(Paths, RelativePathsAreTheRunsOwn) {
    // verify sub/x.gbk of garbage from the folder above: never "passed".
    stdfs::create_directories(dir / "work" / "sub");
    put(dir / "work" / "sub" / "x.gbk", std::string(200000, 'g'));
    stdfs::copy_file(good, dir / "work" / "g.gbk");
    stdfs::create_directories(dir / "tiny");
    cwd = (dir / "work").string();
    const Ran garbage = dbtool({"verify", "sub/x.gbk"});
    EXPECT_EQ(garbage.code, 2) << garbage.out << garbage.err;
    EXPECT_EQ(garbage.err.rfind("verification failed: " + (dir / "work" / "sub" / "x.gbk").string() + ": ", 0), 0u)
        << garbage.err;
    // A good file in the current folder, its scratch database in ../tiny.
    const Ran inHere = dbtool({"verify", "g.gbk", "--scratch-dir", "../tiny"});
    EXPECT_EQ(inHere.code, 0) << inHere.out << inHere.err;
    EXPECT_EQ(inHere.out, "verification passed: " + (dir / "work" / "g.gbk").string() + "\n");
    EXPECT_TRUE(stdfs::is_empty(dir / "tiny"));
    EXPECT_EQ(namesIn((dir / "work").string()), (std::set<std::string>{"g.gbk", "sub"}));
    EXPECT_EQ(namesIn((dir / "work" / "sub").string()), (std::set<std::string>{"x.gbk"}));

    // --database-dir . and a relative log: the history holds absolute paths.
    cwd = dbDir();
    settings("[backup]\nverify=1\n");
    const Ran backup = dbtool({"backup", "--database-dir", ".", "--log", "../run.log"});
    ASSERT_EQ(backup.code, 0) << backup.out << backup.err;
    const auto records = ReadHistory(history());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].database, database());
    EXPECT_EQ(stdfs::path(records[0].file).parent_path().string(), arhiv());
    EXPECT_EQ(records[0].verification, "passed");
    EXPECT_NE(readAll(dir / "run.log").find("backup: " + records[0].file), std::string::npos);
    // history from there too.
    const Ran listed = dbtool({"history", "--database-dir", "."});
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_NE(listed.out.find(records[0].file), std::string::npos) << listed.out;
}

// One row per exit code and the ways to reach it that the code must tell apart.
TEST_F(Paths, EachExitCodeMeansOneThing) {
    struct Row {
        const char* what;
        std::function<void(Paths&)> arrange;
        std::vector<std::string> args;
        int code;
        const char* says;  // part of the output (stdout for 0, stderr otherwise)
    } rows[] = {
        {"a good backup", [](Paths& t) { t.settings(""); }, {"backup"}, 0, "verification: passed"},
        {"a good backup, verification off", [](Paths& t) { t.settings("[backup]\nverify=0\n"); }, {"backup"}, 0,
         "kept "},
        {"no database", [](Paths& t) { t.settings(""); }, {"backup", "--database-dir", "/"}, 1, "does not exist"},
        {"the server refuses the password", [](Paths& t) { t.settings("", "not-the-password"); }, {"backup"}, 1,
         "Your user name and password are not defined"},
        {"a garbage backup",
         [](Paths& t) {
             t.settings("");
             t.put(t.arhiv() + "/bad.gbk", std::string(100000, 'x'));
         },
         {"verify", "ARHIV/bad.gbk"}, 2, "verification failed: "},
        {"--validate with verification off", [](Paths& t) { t.settings("[backup]\nverify=0\n"); },
         {"backup", "--validate"}, 3, "--validate asks for a verification, but verify=0"},
        {"history of a folder that does not exist", [](Paths&) {}, {"history", "--database-dir", "/no/such"}, 3,
         "no such database folder: /no/such"},
        {"a bad connect timeout", [](Paths& t) { t.settings("[backup]\nconnect_timeout=0\n"); }, {"backup"}, 3,
         "connect_timeout=0"},
        {"verify with the password refused", [](Paths& t) { t.settings("", "not-the-password"); },
         {"verify", "ARHIV/good.gbk"}, 5, "verification not made: "},
        {"verify into a scratch folder that does not exist", [](Paths& t) { t.settings(""); },
         {"verify", "ARHIV/good.gbk", "--scratch-dir", "/no/such"}, 5,
         "verification not made: " },
    };
    for (Row& row : rows) {
        row.arrange(*this);
        for (auto& a : row.args)
            if (a.rfind("ARHIV/", 0) == 0) a = arhiv() + a.substr(5);
        const Ran r = dbtool(row.args);
        EXPECT_EQ(r.code, row.code) << row.what << "\n" << r.out << r.err;
        const std::string& text = row.code == 0 ? r.out : r.err;
        EXPECT_NE(text.find(row.says), std::string::npos) << row.what << "\n" << text;
    }
}

// The history file is anyone's to edit: its control characters never reach the terminal.
TEST_F(Paths, HistoryEscapesControlCharacters) {
    BackupRecord r;
    r.start = "2026-12-24T09:00:00Z";
    r.file = arhiv() + "/x\x1b]0;owned\x07.gbk";
    r.result = kResultFailed;
    r.verification = kVerifyNotRun;
    r.reason = "bad\x1b[2J\rline\xc2\x9b";
    ASSERT_EQ(AppendRecord(history(), r), "");
    const Ran listed = dbtool({"history"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    EXPECT_EQ(std::count_if(listed.out.begin(), listed.out.end(),
                            [](char c) { return (c >= 0 && c < 0x20 && c != '\n') || c == 0x7f; }),
              0)
        << listed.out;
    EXPECT_EQ(listed.out.find("\xc2\x9b"), std::string::npos);
    EXPECT_NE(listed.out.find("x\\x1B]0;owned\\x07.gbk"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("reason: bad\\x1B[2J\\x0Dline\\x9B"), std::string::npos) << listed.out;
}

// A scheduled run has nobody to read its output: a settings error goes to
// the journal as a failed backup does. The journal here is a socket of the
// test's, bound over the journal's path in a mount namespace of the run's own.
TEST_F(Paths, ASettingsErrorOfAnUnattendedRunReachesTheJournal) {
    const std::string sock = (dir / "journal.sock").string();
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    ASSERT_LT(sock.size(), sizeof a.sun_path);
    std::strcpy(a.sun_path, sock.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval tv{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string inNamespace = "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/journal && "
                                    "touch /run/systemd/journal/socket && mount --bind " + sock +
                                    " /run/systemd/journal/socket && exec \"$@\"";
    if (std::system(("/usr/bin/unshare -m --propagation private /bin/sh -c '" + inNamespace + "' sh /bin/true")
                        .c_str()) != 0)
        GTEST_SKIP() << "no mount namespace here (needs root)";
    wrapper = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", inNamespace, "sh"};
    settings("[backup]\nkeep=abc\n");

    const Ran r = dbtool({"backup"});

    EXPECT_EQ(r.code, 3) << r.out << r.err;
    char buf[65536];
    const ssize_t n = recv(s, buf, sizeof buf, 0);
    close(s);
    ASSERT_GT(n, 0) << "nothing reached the journal";
    const std::string entry(buf, static_cast<std::size_t>(n));
    EXPECT_NE(entry.find("MESSAGE=dbtool backup did not run: keep=abc"), std::string::npos) << entry;
    EXPECT_NE(entry.find("PRIORITY=3\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("SYSLOG_IDENTIFIER=dbtool\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find(password), std::string::npos);
}

}  // namespace
