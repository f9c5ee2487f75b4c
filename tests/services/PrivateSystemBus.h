#pragma once
// A private dbus-daemon standing for the system bus, and the systemd stand-in
// (systemd_mock.py) on it; DBUS_SYSTEM_BUS_ADDRESS points the process at it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/services/ServiceManager.h"

extern char** environ;

namespace dbtool::testing {

struct Result {
    bool ok = false;
    ServiceCallError err;
};

enum class Op { Open, Stop, Start };

// Opens the manager and the service, runs one call, closes both.
inline Result run(ServiceManager& m, const std::string& name, Op op) {
    Result r;
    auto mgr = m.openManager(r.err);
    if (!mgr) return r;
    auto svc = m.openService(mgr, name, r.err);
    if (svc) {
        r.ok = op == Op::Open ? true : op == Op::Stop ? m.stop(svc, r.err) : m.start(svc, r.err);
        m.close(svc);
    }
    m.close(mgr);
    return r;
}

// The service's state as a client of its own sees it; nothing when it cannot be read.
inline std::optional<ServiceState> stateOf(ServiceManager& m, const std::string& name) {
    ServiceCallError err;
    auto mgr = m.openManager(err);
    auto svc = mgr ? m.openService(mgr, name, err) : 0;
    std::optional<ServiceState> r;
    ServiceState s;
    if (svc && m.query(svc, s, err)) r = s;
    if (svc) m.close(svc);
    if (mgr) m.close(mgr);
    return r;
}

// A child process whose standard output the test reads; standard error goes to a file.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& stderrPath) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        out_ = fds[0];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        stop();
        if (out_ >= 0) close(out_);
    }

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Its exit code once it has ended of itself, or nothing after the time.
    std::optional<int> waitExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            usleep(10000);
        }
        return std::nullopt;
    }
    // Still running (not ended, not reaped).
    bool alive() {
        int status = 0;
        return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
    }
    // Ends it at once, as a crash or `kill -9` does.
    void kill9() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // The next line of its output, or false when none comes within the time.
    bool readLine(std::string& line, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[512];
            ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // SIGTERM, then SIGKILL if it has not ended after a few seconds.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 300; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// The bus and the stand-in for any test: `setUpBus` before, `tearDownBus` after.
class SystemBus {
public:
    void setUpBus() {
        char tmpl[] = "/tmp/dbtool-bus-XXXXXX";  // short: a socket path has room for 107 bytes
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        address = "unix:path=" + (dir / "bus").string();
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }

    // `failed`: the bus's and the stand-in's errors and calls are printed.
    void tearDownBus(bool failed) {
        mock_.reset();
        bus_.reset();
        if (failed) {
            for (const char* f : {"bus.err", "mock.err", "calls.log"}) {
                std::ifstream in(dir / f);
                std::stringstream s;
                s << in.rdbuf();
                if (!s.str().empty()) std::cerr << "--- " << f << "\n" << s.str();
            }
        }
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }

    // `policy`: extra rules inside the default policy, after the ones allowing everything;
    // `config`: further elements of the configuration.
    void startBus(const std::string& policy = "", const std::string& config = "") {
        std::ofstream(dir / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <listen>"
            << address
            << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
            << config
            << "  <policy context=\"default\">\n"
               "    <allow user=\"*\"/>\n"
               "    <allow own=\"*\"/>\n"
               "    <allow send_destination=\"*\"/>\n"
               "    <allow receive_sender=\"*\"/>\n"
            << policy
            << "  </policy>\n"
               "</busconfig>\n";
        bus_ = std::make_unique<Child>(std::vector<std::string>{DBTOOL_DBUS_DAEMON, "--nofork", "--nosyslog",
                                                                "--print-address=1",
                                                                "--config-file=" + (dir / "bus.conf").string()},
                                       (dir / "bus.err").string());
        std::string line;
        ASSERT_TRUE(bus_->running() && bus_->readLine(line, std::chrono::seconds(20)))
            << "dbus-daemon (" DBTOOL_DBUS_DAEMON ") did not start";
    }

    // `units`: the JSON the stand-in takes (see systemd_mock.py).
    void startMock(const std::string& units) {
        mock_ = std::make_unique<Child>(std::vector<std::string>{DBTOOL_SYSTEM_PYTHON, DBTOOL_SYSTEMD_MOCK, "--units",
                                                                 units, "--log", (dir / "calls.log").string()},
                                        (dir / "mock.err").string());
        std::string line;
        ASSERT_TRUE(mock_->running() && mock_->readLine(line, std::chrono::seconds(30)) && line == "ready")
            << "the systemd stand-in did not start (" DBTOOL_SYSTEM_PYTHON " with python3-dbus and python3-gi)";
    }

    // The calls the stand-in received, one line each.
    std::vector<std::string> calls() const {
        std::vector<std::string> r;
        std::ifstream in(dir / "calls.log");
        for (std::string l; std::getline(in, l);) r.push_back(l);
        return r;
    }
    std::size_t callsStartingWith(const std::string& prefix) const {
        const auto all = calls();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }
    bool called(const std::string& line) const {
        for (const auto& l : calls())
            if (l == line) return true;
        return false;
    }

    std::filesystem::path dir;
    std::string address;

private:
    std::unique_ptr<Child> bus_, mock_;
};

class PrivateSystemBus : public ::testing::Test, protected SystemBus {
protected:
    void SetUp() override { setUpBus(); }
    void TearDown() override { tearDownBus(HasFailure()); }
};

}  // namespace dbtool::testing
