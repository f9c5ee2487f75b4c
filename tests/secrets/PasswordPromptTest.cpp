// dbtool password set at a terminal of its own (a pseudo-terminal this test
// holds): a run ended at the prompt, by the keys or by a signal, gives the
// terminal back with echo on and stores nothing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/cli/CliFixture.h"

using namespace dbtool::testing;
namespace stdfs = std::filesystem;

namespace {

class PasswordPrompt : public CliFixture {
protected:
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        CliFixture::TearDown();
    }

    // `dbtool password set` with the terminal as its controlling one (stdin
    // and stdout too) and its standard error in a file.
    void start() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(::grantpt(master_), 0);
        ASSERT_EQ(::unlockpt(master_), 0);
        const std::string slave = ::ptsname(master_);
        const std::string cfg = "XDG_CONFIG_HOME=" + (dir / "cfg").string(), err = (dir / "stderr").string();
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::setsid();
            const int tty = ::open(slave.c_str(), O_RDWR);  // the session's controlling terminal from now
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (tty < 0 || e < 0) ::_exit(127);
            ::dup2(tty, 0);
            ::dup2(tty, 1);
            ::dup2(e, 2);
            ::putenv(const_cast<char*>(cfg.c_str()));
            ::execl(DBTOOL_EXE, DBTOOL_EXE, "password", "set", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    // What the terminal shows, until `text` is among it (or the run let go of the terminal).
    bool waitFor(const std::string& text) {
        while (shown.find(text) == std::string::npos) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 120000) <= 0) return false;  // a bound for a hung run, not a timing
            char buf[256];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) return false;
            shown.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    bool echoing() const {
        termios t {};
        EXPECT_EQ(::tcgetattr(master_, &t), 0);
        return (t.c_lflag & ECHO) != 0;
    }

    int exitCode() {
        int status = 0;
        EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
        pid_ = -1;
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    std::string shown;
};

}  // namespace

TEST_F(PasswordPrompt, EndedAtEitherPromptItGivesTheTerminalBackWithEchoAndStoresNothing) {
    struct Case {
        const char* what;
        const char* keys;  // typed at the terminal, or
        int signal;        // sent to the run
        bool second;       // at "The same again:" after one password typed
    };
    const Case cases[] = {
        {"Ctrl+C", "\x03", 0, false},
        {"Ctrl+\\", "\x1c", 0, false},
        {"SIGTERM", nullptr, SIGTERM, false},
        {"SIGHUP", nullptr, SIGHUP, false},
        {"SIGQUIT", nullptr, SIGQUIT, false},
        {"Ctrl+C at the second prompt", "\x03", 0, true},
        {"SIGTERM at the second prompt", nullptr, SIGTERM, true},
    };
    const std::string typed = "Qx7Typed=Kiwi42Plum";
    const stdfs::path stored = dir / "cfg" / "dbtool" / "dbtool.password";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shown.clear();
        start();
        ASSERT_TRUE(waitFor("Password for the Firebird server: ")) << shown;
        if (c.second) {
            ASSERT_EQ(::write(master_, (typed + "\r").data(), typed.size() + 1), static_cast<ssize_t>(typed.size() + 1));
            ASSERT_TRUE(waitFor("The same again: ")) << shown;
        }
        // The state the run must not leave behind.
        EXPECT_FALSE(echoing());
        if (c.keys) ASSERT_EQ(::write(master_, c.keys, 1), 1);
        else ASSERT_EQ(::kill(pid_, c.signal), 0);
        EXPECT_EQ(exitCode(), 3);
        EXPECT_TRUE(echoing());
        const std::string err = readAll(dir / "stderr");
        EXPECT_NE(err.find("password set: interrupted: nothing stored"), std::string::npos) << err;
        EXPECT_FALSE(stdfs::exists(stored));
        EXPECT_EQ(shown.find(typed), std::string::npos) << shown;
        EXPECT_EQ(err.find(typed), std::string::npos);
        ::close(master_);
        master_ = -1;
    }
}

TEST_F(PasswordPrompt, TypedTwiceAtTheTerminalItIsStoredWithoutEcho) {
    const std::string typed = "Qx7Typed=Kiwi42Pear";
    start();
    ASSERT_TRUE(waitFor("Password for the Firebird server: ")) << shown;
    ASSERT_EQ(::write(master_, (typed + "\r").data(), typed.size() + 1), static_cast<ssize_t>(typed.size() + 1));
    ASSERT_TRUE(waitFor("The same again: ")) << shown;
    ASSERT_EQ(::write(master_, (typed + "\r").data(), typed.size() + 1), static_cast<ssize_t>(typed.size() + 1));
    EXPECT_EQ(exitCode(), 0) << readAll(dir / "stderr");
    EXPECT_TRUE(echoing());
    EXPECT_EQ(readAll(dir / "cfg" / "dbtool" / "dbtool.password"), typed);
    waitFor("stored protected");
    EXPECT_EQ(shown.find(typed), std::string::npos) << shown;
}
