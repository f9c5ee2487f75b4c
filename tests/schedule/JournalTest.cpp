// The failure entry in the journal, caught where it leaves the process: in a
// mount namespace of its own, the child binds the journal's socket path
// itself, and the datagram that libsystemd sends is read back field by field.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/eventlog/EventLog.h"

namespace {

constexpr int kNoNamespace = 77;

// In a child: a private /run, the journal's socket, one write. The datagram,
// or nothing; `skipped` when the namespace cannot be had. With `full`, the
// journal reads nothing and its queue is full before the write.
std::string catchEntry(const std::string& text, bool& wrote, bool& skipped, bool full = false) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
            _exit(kNoNamespace);
        mkdir("/run/systemd", 0755);
        mkdir("/run/systemd/journal", 0755);
        int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, "/run/systemd/journal/socket");
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(2);
        timeval tv{5, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (full) {
            const int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (filler < 0 || connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(2);
            while (send(filler, "x", 1, 0) == 1) {
            }
            if (errno != EAGAIN) _exit(2);
        }
        bool ok = dbtool::eventlog::WriteFailure(text);
        dbtool::eventlog::ReportFailure(text);  // never throws, whatever happens
        char status = ok ? '1' : '0';
        if (write(fds[1], &status, 1) != 1) _exit(3);
        static char buf[1 << 16];
        ssize_t n = recv(s, buf, sizeof buf, 0);
        if (n > 0 && write(fds[1], buf, static_cast<std::size_t>(n)) != n) _exit(3);
        _exit(0);
    }
    close(fds[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    skipped = WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespace;
    wrote = !got.empty() && got[0] == '1';
    return got.empty() ? got : got.substr(1);
}

// The journal's native format: "NAME=value\n", or "NAME\n" + 64-bit length + bytes + "\n".
std::multimap<std::string, std::string> fields(const std::string& d) {
    std::multimap<std::string, std::string> r;
    std::size_t p = 0;
    while (p < d.size()) {
        auto nl = d.find('\n', p);
        if (nl == std::string::npos) break;
        auto eq = d.find('=', p);
        if (eq != std::string::npos && eq < nl) {
            r.emplace(d.substr(p, eq - p), d.substr(eq + 1, nl - eq - 1));
            p = nl + 1;
        } else {
            std::string name = d.substr(p, nl - p);
            std::uint64_t len = 0;
            std::memcpy(&len, d.data() + nl + 1, 8);  // little-endian, as on this machine
            r.emplace(name, d.substr(nl + 9, len));
            p = nl + 9 + len + 1;
        }
    }
    return r;
}

}  // namespace

TEST(Journal, TheFailureGoesOutAsAnErrorOfDbtoolWithItsTextUnchanged) {
    const std::string texts[] = {
        "backup failed: Unable to complete network request to host \"localhost\".",
        "two lines\nof the server's reason",
        "\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0 100% %s %n",  // "Ошибка", and printf signs
        "",
    };
    for (const auto& text : texts) {
        bool wrote = false, skipped = false;
        const std::string d = catchEntry(text, wrote, skipped);
        if (skipped) GTEST_SKIP() << "no mount namespace for this test (needs CAP_SYS_ADMIN)";
        EXPECT_TRUE(wrote) << text;
        auto f = fields(d);
        EXPECT_EQ(f.count("MESSAGE"), 1u) << d;
        EXPECT_EQ(f.find("MESSAGE")->second, text);
        EXPECT_EQ(f.find("PRIORITY")->second, "3");
        EXPECT_EQ(f.find("SYSLOG_IDENTIFIER")->second, "dbtool");
        EXPECT_EQ(f.size(), 3u) << d;
    }
}

// A journal that reads nothing (its queue full) does not hold the run: the
// write gives up and says so.
TEST(Journal, AJournalThatDoesNotReadDoesNotBlockTheRun) {
    bool wrote = true, skipped = false;
    catchEntry("backup failed: the journal is stuck", wrote, skipped, true);
    if (skipped) GTEST_SKIP() << "no mount namespace for this test (needs CAP_SYS_ADMIN)";
    EXPECT_FALSE(wrote);
}
