// Ctrl+C, systemctl stop or a dropped ssh session while the server works for
// `dbtool backup`: the run ends at once and says it was interrupted, records
// it so, deletes nothing and leaves no partial backup or scratch database
// behind. So does a closed output pipe, and a server that never answers.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <thread>

#include "platform/folder/Folder.h"
#include "tests/cli/CliFixture.h"

using namespace dbtool;
using namespace dbtool::testing;
using namespace dbtool::maintenance;

namespace {

enum class During { Backup, Verification };

struct Case {
    const char* name;
    int signal;
    During during;
};

const Case kCases[] = {
    {"SigintDuringTheBackup", SIGINT, During::Backup},
    {"SigtermDuringTheBackup", SIGTERM, During::Backup},
    {"SigtermDuringTheVerification", SIGTERM, During::Verification},
    {"SighupDuringTheBackup", SIGHUP, During::Backup},  // the ssh session dropped
    {"SighupDuringTheVerification", SIGHUP, During::Verification},
};

class Interrupt : public CliFixture, public ::testing::WithParamInterface<Case> {
public:
    void SetUp() override {
        CliFixture::SetUp();
        if (HasFatalFailure()) return;
        // Large enough that the server works on each step for a second or more.
        createDatabase(database(), 200000);
    }
    // True once the step's file is there for the server to write.
    bool stepUnderWay(During d) const {
        for (const auto& n : namesIn(arhiv())) {
            const bool scratch = n.rfind("dbtool-verify-", 0) == 0;
            std::error_code ec;  // the run makes the part empty; the server has begun once it grows
            const bool backup = n.size() > 5 && n.substr(n.size() - 5) == ".part" &&
                                std::filesystem::file_size(arhiv() + "/" + n, ec) > 0 && !ec;
            if (d == During::Verification ? scratch : backup) return true;
        }
        return false;
    }
};

TEST_P(Interrupt, EndsTheRunSayingSoAndLeavesNothingHalfDone) {
    const Case& c = GetParam();
    // One earlier backup of ours, which keep=1 would delete after a good run.
    std::filesystem::create_directories(arhiv());
    BackupRecord earlier;
    earlier.file = arhiv() + "/earlier.gbk";
    earlier.result = kResultOk;
    earlier.verification = kVerifyPassed;
    put(earlier.file, "an earlier backup");
    ASSERT_EQ(AppendRecord(history(), earlier), "");
    settings("[backup]\nkeep=1\nverify=1\n");

    const pid_t pid = start({"backup"});
    ASSERT_NE(pid, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stepUnderWay(c.during) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(stepUnderWay(c.during)) << "the step never began";
    kill(pid, c.signal);
    const Ran r = finish(pid);

    // The client library cuts the step's connection a moment after the signal;
    // a step the server finishes first keeps its result, and the run stops
    // after it all the same.
    const std::string name = c.signal == SIGINT ? "SIGINT" : c.signal == SIGHUP ? "SIGHUP" : "SIGTERM";
    const auto records = ReadHistory(history());
    ASSERT_EQ(records.size(), 2u) << r.out << r.err;
    const BackupRecord& run = records.back();
    EXPECT_EQ(run.reason.rfind("interrupted by " + name, 0), 0u) << run.reason;
    EXPECT_NE(r.err.find("interrupted by " + name), std::string::npos) << r.err;
    struct Outcome {
        During during;
        const char* result;
        const char* verification;
        int code;
        const char* says;  // stderr's first line begins so
    };
    const Outcome possible[] = {
        {During::Backup, kResultFailed, kVerifyNotRun, 1, "backup failed: interrupted by "},  // cut
        {During::Backup, kResultOk, kVerifyNotMade, 5, "interrupted by "},  // finished first
        {During::Verification, kResultOk, kVerifyNotMade, 5, "verification not made: interrupted by "},
        {During::Verification, kResultOk, kVerifyPassed, 0, "interrupted by "},
    };
    bool matched = false;
    for (const Outcome& o : possible)
        matched = matched || (o.during == c.during && run.result == o.result && run.verification == o.verification &&
                              r.code == o.code && r.err.rfind(o.says, 0) == 0);
    EXPECT_TRUE(matched) << "exit " << r.code << ", recorded " << run.result << "/" << run.verification << "\n"
                         << r.out << r.err;

    // Nothing deleted, no scratch database, and a backup only where it is complete.
    EXPECT_EQ(readAll(earlier.file), "an earlier backup");
    std::set<std::string> expected = {"earlier.gbk", "dbtool-history.jsonl"};
    if (run.result == kResultOk) {
        expected.insert(std::filesystem::path(run.file).filename());
        EXPECT_EQ(std::filesystem::file_size(run.file), run.size);
    }
    EXPECT_EQ(namesIn(arhiv()), expected);
    expectNoSecret(r);
}

INSTANTIATE_TEST_SUITE_P(Cases, Interrupt, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// `dbtool backup | head -0`: the first line the run writes meets a closed
// pipe; the run stops there as if told to, and the history says why.
TEST_F(Interrupt, AClosedOutputPipeStopsTheRunBeforeTheVerification) {
    closedStdout = true;
    const Ran r = finish(start({"backup"}));
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_NE(r.err.find("interrupted by SIGPIPE: the backup was not verified"), std::string::npos) << r.err;
    const auto records = ReadHistory(history());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, kResultOk);
    EXPECT_EQ(records[0].verification, kVerifyNotMade);
    EXPECT_EQ(records[0].reason, "interrupted by SIGPIPE: the backup was not verified");
    EXPECT_EQ(std::filesystem::file_size(records[0].file), records[0].size);
}

// A run killed outright while its backup is verified can say nothing: it
// leaves nothing under a backup's name either (a file no history line names
// would never be rotated), and the next run removes what it left once the
// server has let go of it.
TEST_F(Interrupt, ARunKilledDuringTheVerificationLeavesNoBackupTheHistoryDoesNotName) {
    settings("[backup]\nkeep=1\nverify=1\n");
    const pid_t pid = start({"backup"});
    ASSERT_NE(pid, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto scratch = [this] {
        for (const auto& n : namesIn(arhiv()))
            if (n.rfind("dbtool-verify-", 0) == 0) return true;
        return false;
    };
    while (!scratch() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(scratch()) << "the verification never began";
    kill(pid, SIGKILL);
    finish(pid);

    EXPECT_TRUE(ReadHistory(history()).empty());
    std::string part;
    for (const auto& n : namesIn(arhiv())) {
        EXPECT_EQ(n.find(".gbk"), n.find(".gbk.dbtool-")) << n << ": a backup's name that no history line gives";
        if (n.size() > 5 && n.substr(n.size() - 5) == ".part") part = n;
    }
    ASSERT_FALSE(part.empty()) << "the killed run's backup is gone altogether";

    // The server goes on restoring from the part for a while: the next run
    // is made once it has closed it.
    fs::Folder folder;
    ASSERT_TRUE(folder.open(arhiv(), nullptr));
    const auto released = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (folder.inUse(part) == fs::Folder::Use::Busy && std::chrono::steady_clock::now() < released)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(folder.inUse(part), fs::Folder::Use::Busy);
    const Ran next = finish(start({"backup"}));
    EXPECT_EQ(next.code, 0) << next.out << next.err;
    EXPECT_NE(next.out.find("removed the unfinished file of an interrupted run: " + arhiv() + "/" + part),
              std::string::npos)
        << next.out;
    const auto records = ReadHistory(history());
    ASSERT_EQ(records.size(), 1u);
    std::set<std::string> expected = {std::filesystem::path(records[0].file).filename().string(),
                                      "dbtool-history.jsonl"};
    EXPECT_EQ(namesIn(arhiv()), expected);
}

// A port that accepts and never answers, and a client configuration that
// names it: the client library would wait for it for minutes.
struct SilentServer {
    int listener = -1;
    std::filesystem::path conf;
    SilentServer(const std::filesystem::path& dir, const std::string& instance) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 4) != 0) return;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        conf = dir / "silent";
        std::filesystem::create_directories(conf);
        std::ofstream(conf / "firebird.conf") << "RemoteServicePort = " << ntohs(a.sin_port) << "\n";
        std::filesystem::copy_file(instance + "/plugins.conf", conf / "plugins.conf");
    }
    ~SilentServer() { close(listener); }
    std::string env() const { return "FIREBIRD=" + conf.string(); }
};

// A SIGTERM ends the run at once all the same; the connect timeout is far
// away here, so only the signal can end it.
TEST_F(Interrupt, ASignalEndsTheRunWhileTheServerDoesNotAnswer) {
    SilentServer silent(dir, instanceDir());
    ASSERT_FALSE(silent.conf.empty());
    settings("[backup]\nconnect_timeout=3600\n");

    const pid_t pid = start({"backup"}, {silent.env()});
    ASSERT_NE(pid, 0);
    const int connection = accept(silent.listener, nullptr, nullptr);  // the run is connecting now
    ASSERT_GE(connection, 0);
    kill(pid, SIGTERM);
    const Ran r = finish(pid);
    close(connection);

    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "backup failed: interrupted by SIGTERM: the server did not answer\n");
    const auto records = ReadHistory(history());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, kResultFailed);
    EXPECT_EQ(records[0].reason, "interrupted by SIGTERM: the server did not answer");
}

// `dbtool verify` gives a silent server [backup] connect_timeout, not the
// client library's minutes; a bad value is refused before anything is done.
TEST_F(Interrupt, VerifyGivesUpOnASilentServerAfterItsConnectTimeout) {
    SilentServer silent(dir, instanceDir());
    ASSERT_FALSE(silent.conf.empty());
    const std::string backup = (dir / "some.gbk").string();
    put(backup, "not looked at");

    settings("[backup]\nconnect_timeout=zero\n");
    Ran r = finish(start({"verify", backup}, {silent.env()}));
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_NE(r.err.find("connect_timeout=zero"), std::string::npos) << r.err;

    settings("[backup]\nconnect_timeout=1\n");
    const pid_t pid = start({"verify", backup}, {silent.env()});
    ASSERT_NE(pid, 0);
    const int connection = accept(silent.listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    // Far beyond one second, far below the library's own wait.
    int st = 0;
    for (int waited = 0; waited < 60000 && waitpid(pid, &st, WNOHANG) == 0; waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool ended = kill(pid, 0) != 0;
    if (!ended) finish((kill(pid, SIGKILL), pid));
    close(connection);
    ASSERT_TRUE(ended) << "still waiting for the server a minute later";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 5) << st;
}

// At boot a catch-up run may start before the server listens. Seen from a
// time namespace in which the system started ten seconds ago, the run waits,
// says so, and backs up once the server's port answers (here a forwarder to
// the private server, opened only after the run has said it waits).
TEST_F(Interrupt, AtBootARunWaitsForTheServerToListen) {
    double up = 0;
    std::ifstream("/proc/uptime") >> up;
    const std::string offset = std::to_string(-static_cast<long long>(up > 20 ? up - 10 : 0));
    if (std::system(("/usr/bin/unshare --time --boottime " + offset + " /bin/true 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no time namespace here (needs root and Linux 5.6)";
    // A port nothing listens on yet.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    close(probe);
    const std::filesystem::path late = dir / "late";
    std::filesystem::create_directories(late);
    put(late / "firebird.conf", "RemoteServicePort = " + std::to_string(ntohs(a.sin_port)) + "\n");
    std::filesystem::copy_file(instanceDir() + "/plugins.conf", late / "plugins.conf");
    settings("[backup]\nverify=0\n");
    wrapper = {"/usr/bin/unshare", "--time", "--boottime", offset};

    const pid_t pid = start({"backup"}, {"FIREBIRD=" + late.string()});
    ASSERT_NE(pid, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readAll(dir / "stdout").find("the server does not listen yet") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(readAll(dir / "stdout").find("the server does not listen yet"), std::string::npos);

    // The server's port opens: each connection forwarded to the private server.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    ASSERT_EQ(listen(listener, 8), 0);
    std::atomic<bool> done{false};
    std::thread forwarder([&] {
        std::vector<std::thread> pumps;
        while (!done) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int in = accept(listener, nullptr, nullptr);
            if (in < 0) continue;
            const int out = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in s{};
            s.sin_family = AF_INET;
            s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            s.sin_port = htons(static_cast<std::uint16_t>(serverPort()));
            if (connect(out, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0) {
                close(in);
                close(out);
                continue;
            }
            pumps.emplace_back([in, out] {
                char buf[65536];
                pollfd ends[2] = {{in, POLLIN, 0}, {out, POLLIN, 0}};
                for (bool open = true; open;) {
                    if (poll(ends, 2, -1) < 0) break;
                    for (int i = 0; i < 2 && open; ++i) {
                        if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                        const ssize_t n = read(ends[i].fd, buf, sizeof buf);
                        open = n > 0 && write(ends[1 - i].fd, buf, static_cast<std::size_t>(n)) == n;
                    }
                }
                close(in);
                close(out);
            });
        }
        for (auto& t : pumps) t.join();
    });
    const Ran r = finish(pid);
    done = true;
    forwarder.join();
    close(listener);

    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("backup: "), std::string::npos) << r.out;
    const auto records = ReadHistory(history());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, kResultOk);
}

}  // namespace
