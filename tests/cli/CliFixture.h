/*
 * Gives each test a directory of its own under the temp folder, with settings, database folder and
 * captured output inside, and deletes it afterwards. A run is start(), which spawns the program
 * with its output sent to two fixed files, then finish(), which waits, reads those files and
 * removes them. Since the names are fixed, overlapping runs would share them: a test that overlaps
 * runs moves the files away after each start(). The fields cwd, closedStdout and wrapper are read
 * by start(), so they are set before it.
 */
#pragma once
// The built dbtool run as a process against the private server: a settings
// file of its own (XDG_CONFIG_HOME), a database main.gdb, the exit code and
// what it printed on each stream.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "maintenance/History.h"
#include "tests/integration/ServerFixture.h"

namespace dbtool::testing {

struct Ran {
    // -1 lies outside the 0 to 255 of a real exit status: the run never started or a signal ended
    // it.
    int code = -1;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string.
inline std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CliFixture : public ::testing::Test {
public:
    void SetUp() override {
        // A failed ASSERT returns from this function alone, so a derived SetUp() checks
        // HasFatalFailure() before going on.
        ASSERT_FALSE(instanceDir().empty()) << "FIREBIRD is not set: run through ctest (the server fixture)";
        password = sysdbaPassword();
        // An empty password would be found at position 0 of any text, and expectNoSecret() would
        // fail on every run.
        ASSERT_FALSE(password.empty());
        std::string name = std::string("dbtool-cli-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                           "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        // Names of parameterized tests hold a slash: "Runs/0" becomes "Runs_0", one folder and not
        // two nested ones.
        for (char& c : name)
            if (c == '/') c = '_';
        dir = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(dir / "cfg" / "dbtool");
        std::filesystem::create_directories(dir / "db");
        settings("");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // The settings file: [setup] with the server's credentials, DE, and `more`.
    void settings(const std::string& more, const std::string& pw = "") {
        // Each call replaces the whole file. `more` follows the FE line, so it opens with a
        // section header of its own or its keys land in [frmMain]. An empty `pw` means the
        // server's real password.
        std::ofstream(dir / "cfg" / "dbtool" / "dbtool.ini", std::ios::binary)
            << "[setup]\nuser_name=SYSDBA\npassword=" << (pw.empty() ? password : pw) << "\n[frmMain]\nDE=" << dbDir()
            << "\nFE=\n" << more;
    }

    Ran dbtool(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
        return finish(start(args, extraEnv));
    }

    // The run started and not waited for (0 when it could not start).
    pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string s = *e;
            bool replaced = s.rfind("XDG_CONFIG_HOME=", 0) == 0;
            // The compared prefix includes the '=', so "A=1" replaces "A=0" but leaves "AB=2"
            // alone. Entries need that '=': without it npos + 1 wraps to 0, and the empty prefix
            // matches every inherited variable.
            for (const auto& x : extraEnv) replaced = replaced || s.rfind(x.substr(0, x.find('=') + 1), 0) == 0;
            if (!replaced) env.push_back(s);
        }
        env.push_back("XDG_CONFIG_HOME=" + (dir / "cfg").string());
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<std::string> a = wrapper;
        a.push_back(DBTOOL_EXE);
        a.insert(a.end(), args.begin(), args.end());
        // These pointers lead into the strings of `a` and `env`, so neither vector may change from
        // here until the spawn.
        std::vector<char*> argv, envp;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);
        const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        int pipeEnds[2] = {-1, -1};
        if (closedStdout && pipe(pipeEnds) == 0) {
            posix_spawn_file_actions_adddup2(&fa, pipeEnds[1], 1);  // a reader that is gone: `| head`
            // Closed before the spawn: a read end inherited by the child would count as a reader,
            // and its writes would not fail.
            close(pipeEnds[0]);
        } else {
            posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        pid_t pid = 0;
        // posix_spawn does not search PATH, so argv[0] has to be a path, be it the program's or
        // the wrapper's.
        const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        // The child's dup2 needs this descriptor, so it stays open until the spawn has returned.
        if (pipeEnds[1] >= 0) close(pipeEnds[1]);
        return spawned == 0 ? pid : 0;
    }

    Ran finish(pid_t pid) {
        Ran r;
        if (pid == 0) return r;
        const std::string out = (dir / "stdout").string(), err = (dir / "stderr").string();
        int st = 0;
        waitpid(pid, &st, 0);
        r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = readAll(out);
        r.err = readAll(err);
        // A run with closedStdout makes no stdout file, so one left from an earlier run would be
        // read as its output.
        std::filesystem::remove(out);
        std::filesystem::remove(err);
        return r;
    }

    std::string dbDir() const { return (dir / "db").string(); }
    std::string database() const { return dbDir() + "/main.gdb"; }
    std::string arhiv() const { return dbDir() + "/Arhiv"; }
    std::string history() const { return maintenance::HistoryFile(arhiv()); }

    std::set<std::string> namesIn(const std::string& folder) const {
        std::set<std::string> names;
        // With the error code, a folder that does not exist gives an empty set, not an exception.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
        return names;
    }
    std::vector<std::string> backupsIn(const std::string& folder) const {
        std::vector<std::string> b;
        for (const auto& n : namesIn(folder))
            if (n.size() > 4 && n.substr(n.size() - 4) == ".gbk") b.push_back(folder + "/" + n);
        return b;
    }
    void put(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

    // Nothing printed, logged or recorded holds the password.
    void expectNoSecret(const Ran& r) {
        EXPECT_EQ(r.out.find(password), std::string::npos);
        EXPECT_EQ(r.err.find(password), std::string::npos);
        // With no history file yet, the text is empty and this check passes.
        EXPECT_EQ(readAll(history()).find(password), std::string::npos);
    }

    std::filesystem::path dir;
    std::string password;
    std::string cwd;            // the runs' current folder; empty: this process's
    bool closedStdout = false;  // the runs' stdout a pipe nobody reads
    std::vector<std::string> wrapper;  // a program the runs are started through (its full path first)
};

}  // namespace dbtool::testing
