// The built program, as `kill` and Ctrl+C reach it: once a server operation
// has loaded the Firebird client library (which installs handlers of its own),
// SIGTERM, SIGINT and SIGHUP still end it as a session end does, with the
// fields saved; during a restore only after the restore. A window destroyed
// by another client, or a connection to the X server that breaks, ends it
// the same way; a second start beside a first that does not answer says so
// in a box.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/integration/ServerFixture.h"

using namespace dbtool::testing;
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kBigBackup = std::string(QT_LARGE_INPUTS) + "/big.gbk";

struct ProcessCase {
    const char* name;
    int signal;  // 0: the window is destroyed from outside instead; -1: the X connection is killed
    enum When { AfterServerProperties, BeforeAnyOperation, DuringRestore } when;
};
void PrintTo(const ProcessCase& c, std::ostream* os) { *os << c.name; }

bool mapsLibrary(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream s;
    s << maps.rdbuf();
    return s.str().find("libfbclient") != std::string::npos;
}

template <class F>
bool waitFor(F done, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class DbtoolProcess : public ::testing::TestWithParam<ProcessCase> {
protected:
    void SetUp() override {
        ASSERT_FALSE(instanceDir().empty()) << "FIREBIRD is not set: run through ctest (the server fixture)";
        dir = stdfs::temp_directory_path() / ("dbtool-process-" + std::string(GetParam().name) + "-" +
                                              std::to_string(::getpid()));
        stdfs::remove_all(dir);
        stdfs::create_directories(dir / "db");
        stdfs::create_directories(dir / "config" / "dbtool");
        createDatabase(database(), 5);
        ASSERT_EQ(isql(database(), "insert into cashiers values (77, 'marker');\ncommit;\n").status, 0);
        std::ofstream(ini(), std::ios::binary) << "[setup]\nuser_name=SYSDBA\npassword=" << sysdbaPassword()
                                               << "\n[frmMain]\nDE=" << (dir / "db").string()
                                               << "\nFE=" << kBigBackup << "\n";
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        stdfs::remove_all(dir, ec);
    }
    std::string database() const { return (dir / "db" / "main.gdb").string(); }
    std::string ini() const { return (dir / "config" / "dbtool" / "dbtool.ini").string(); }

    void start() {
        pid = spawnTool();
        ASSERT_GT(pid, 0);
        ToolResult found = runTool({"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                                    "Восстановление данных Фронтол"});
        window = found.out.substr(0, found.out.find('\n'));
        ASSERT_FALSE(window.empty()) << "the window did not open";
    }
    // The tool in this test's session, its output thrown away.
    pid_t spawnTool() {
        const std::string config = "XDG_CONFIG_HOME=" + (dir / "config").string();
        std::vector<std::string> envs = toolEnvironment("");
        std::vector<char*> envp;
        for (auto& e : envs)
            if (e.rfind("ISC_", 0) != 0 && e.rfind("XDG_CONFIG_HOME=", 0) != 0 && e.rfind("XDG_RUNTIME_DIR=", 0) != 0)
                envp.push_back(e.data());
        std::string configEntry = config;
        envp.push_back(configEntry.data());
        // A session of its own: the tool allows one window per session.
        stdfs::create_directories(dir / "run");
        stdfs::permissions(dir / "run", stdfs::perms::owner_all);
        std::string runtimeEntry = "XDG_RUNTIME_DIR=" + (dir / "run").string();
        envp.push_back(runtimeEntry.data());
        envp.push_back(nullptr);
        std::string exe = DBTOOL_EXE;
        char* argv[] = {exe.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        const std::string err = (dir / "tool.err").string();
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        pid_t started = 0;
        if (posix_spawn(&started, exe.c_str(), &fa, nullptr, argv, envp.data()) != 0) started = 0;
        posix_spawn_file_actions_destroy(&fa);
        return started;
    }
    // A click at the window's client coordinates, then keys or text.
    void xdo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        ToolResult r = runTool(args);
        ASSERT_EQ(r.status, 0) << r.out;
    }
    void click(int x, int y) {
        xdo({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    }
    // The exit status, or -1 when it has not ended within `seconds`.
    int ended(int seconds) {
        const int status = endedOf(pid, seconds);
        if (status >= 0) pid = 0;
        return status;
    }
    static int endedOf(pid_t p, int seconds) {
        int status = 0;
        const bool done = waitFor([&] { return waitpid(p, &status, WNOHANG) == p; }, seconds);
        if (!done) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string savedSettings() const {
        std::ifstream in(ini(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    stdfs::path dir;
    pid_t pid = 0;
    std::string window;
};

}  // namespace

TEST_P(DbtoolProcess, EndsAsASessionEndWithTheFieldsSaved) {
    const ProcessCase& c = GetParam();
    start();
    const std::string typed = (dir / "typed").string();
    if (c.when == ProcessCase::DuringRestore) {
        click(574, 56);  // "<<< restore"
        ASSERT_TRUE(waitFor([&] { return stdfs::exists(database() + ".restoring"); }, 20)) << "no restore began";
    } else {
        if (c.when == ProcessCase::AfterServerProperties) {
            click(576, 113);  // "конфигурация сервера"
            ASSERT_TRUE(waitFor([&] { return mapsLibrary(pid); }, 20)) << "the client library was not loaded";
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        click(300, 26);  // the field DE
        xdo({"key", "ctrl+a", "type", typed});
    }
    if (c.signal > 0)
        kill(pid, c.signal);
    else if (c.signal == 0)
        xdo({"windowclose", window});  // another client destroys the window
    else
        xdo({"windowkill", window});  // the X server closes the tool's connection
    if (c.when == ProcessCase::DuringRestore) {
        // The tool stays until the restore has swapped the files.
        EXPECT_TRUE(waitFor([&] { return kill(pid, 0) != 0 || !stdfs::exists(database() + ".restoring"); }, 60));
        EXPECT_FALSE(stdfs::exists(database() + ".restoring") && kill(pid, 0) != 0) << "ended during the restore";
    }
    // Qt itself ends a process whose X connection broke, with status 1.
    EXPECT_EQ(ended(30), c.signal < 0 ? 1 : 0);
    const std::string saved = savedSettings();
    if (c.when == ProcessCase::DuringRestore) {
        EXPECT_NE(isql(database() + ".before-restore", "set list on;\nselect name from cashiers where id = 77;\n")
                      .out.find("marker"),
                  std::string::npos)
            << "the tool said: " << [&] {
                   std::ifstream in(dir / "tool.err");
                   std::stringstream t;
                   t << in.rdbuf();
                   return t.str();
               }();
        EXPECT_FALSE(stdfs::exists(database() + ".restoring"));
    } else {
        EXPECT_NE(saved.find("DE=" + typed + "\n"), std::string::npos) << saved;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, DbtoolProcess,
    ::testing::Values(ProcessCase{"TermAfterServerProperties", SIGTERM, ProcessCase::AfterServerProperties},
                      ProcessCase{"IntAfterServerProperties", SIGINT, ProcessCase::AfterServerProperties},
                      ProcessCase{"HupBeforeAnyOperation", SIGHUP, ProcessCase::BeforeAnyOperation},
                      ProcessCase{"TermDuringRestore", SIGTERM, ProcessCase::DuringRestore},
                      ProcessCase{"WindowDestroyedBeforeAnyOperation", 0, ProcessCase::BeforeAnyOperation},
                      ProcessCase{"WindowDestroyedDuringRestore", 0, ProcessCase::DuringRestore},
                      ProcessCase{"ConnectionKilledBeforeAnyOperation", -1, ProcessCase::BeforeAnyOperation},
                      ProcessCase{"ConnectionKilledDuringRestore", -1, ProcessCase::DuringRestore}),
    [](const auto& info) { return std::string(info.param.name); });

// The first window held (SIGSTOP): a second start does not end without a
// word but shows a box; once the first goes on, a start is answered and ends.
class DbtoolSecondStart : public DbtoolProcess {};

TEST_P(DbtoolSecondStart, BesideAFirstThatDoesNotAnswer) {
    start();
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    const pid_t second = spawnTool();
    ASSERT_GT(second, 0);
    ToolResult box = runTool({"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--pid",
                              std::to_string(second), "--name", "Работа с базой"});
    const std::string boxWindow = box.out.substr(0, box.out.find('\n'));
    EXPECT_FALSE(boxWindow.empty()) << "no box from the second start";
    EXPECT_EQ(endedOf(second, 0), -1) << "the second start ended while its box should be open";
    if (!boxWindow.empty()) xdo({"windowfocus", "--sync", boxWindow, "key", "Return"});
    EXPECT_EQ(endedOf(second, 20), 1);

    ASSERT_EQ(kill(pid, SIGCONT), 0);
    const pid_t third = spawnTool();
    ASSERT_GT(third, 0);
    EXPECT_EQ(endedOf(third, 20), 0) << "a start beside a first that answers";
    EXPECT_EQ(kill(pid, 0), 0) << "the first window stays";
}

INSTANTIATE_TEST_SUITE_P(Instance, DbtoolSecondStart, ::testing::Values(ProcessCase{"Held", SIGSTOP,
                                                                                     ProcessCase::BeforeAnyOperation}),
                         [](const auto& info) { return std::string(info.param.name); });
