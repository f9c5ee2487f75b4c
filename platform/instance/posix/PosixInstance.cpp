// The claim is an flock on NAME.lock in the user's runtime directory
// ($XDG_RUNTIME_DIR, else a private folder of the user's in /tmp); the lock
// goes with the process, however it ends, and holds the holder's process id.
// The first start listens on the local socket NAME.sock beside it; a second
// one connects, says "front" and waits for "ok", which the first sends once
// its window has come to the front.
#include "platform/instance/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace dbtool::instance {

namespace {

constexpr char kAsk[] = "front\n";
constexpr char kAnswer[] = "ok\n";
// How long a later start waits for the first's answer, and the first for its window.
constexpr int kAnswerMs = 2000;

// The program a process runs, for the user to recognise it; empty when not to be read.
std::string programOf(long pid) {
    char buf[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

bool privateDirectory(const std::string& dir) {
    struct stat st {};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

// The folder of the lock and the socket; empty when there is none to trust.
std::string runtimeDirectory() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        struct stat st {};
        if (stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return xdg;
    }
    // Without a runtime directory (su, cron, some containers): one of our own,
    // which nobody else may have made for us.
    const std::string dir = "/tmp/dbtool-" + std::to_string(geteuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return privateDirectory(dir) ? dir : std::string();
}

bool socketAddress(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

class PosixClaim : public WindowClaim {
public:
    explicit PosixClaim(const WindowIdentity& id) {
        const std::string dir = runtimeDirectory();
        if (dir.empty()) return;
        socketPath_ = dir + "/" + id.name + ".sock";
        lock_ = open((dir + "/" + id.name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ < 0) return;
        if (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
            second_ = errno == EWOULDBLOCK;
            return;
        }
        // Who holds the claim, for a later start that gets no answer.
        const std::string pid = std::to_string(getpid()) + "\n";
        if (ftruncate(lock_, 0) == 0) {
            ssize_t n = pwrite(lock_, pid.data(), pid.size(), 0);
            (void)n;
        }
    }
    ~PosixClaim() override {
        stopListening();
        if (lock_ >= 0) close(lock_);
    }
    PosixClaim(const PosixClaim&) = delete;
    PosixClaim& operator=(const PosixClaim&) = delete;

    bool first() const override { return !second_; }

    std::string bringFirstToFront() override {
        sockaddr_un addr;
        if (!socketAddress(socketPath_, addr)) return {};
        // The first may not listen yet: it takes the lock before its listener.
        int fd = -1;
        for (int waited = 0; fd < 0; waited += 50) {
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return {};
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
            close(fd);
            fd = -1;
            if (waited >= 5000) {
                const long pid = lockHolder();
                return NoAnswerText(pid, pid > 0 ? programOf(pid) : std::string());
            }
            usleep(50 * 1000);
        }
        // The listener's process, as the system knows it (also when it is stopped).
        long pid = 0;
        ucred peer{};
        socklen_t len = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0) pid = peer.pid;
        if (pid <= 0) pid = lockHolder();
        bool answered = false;
        if (send(fd, kAsk, sizeof kAsk - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kAsk - 1)) {
            pollfd in{fd, POLLIN, 0};
            char buf[8] = {};
            answered = poll(&in, 1, kAnswerMs) > 0 && read(fd, buf, sizeof buf - 1) > 0 &&
                       std::strncmp(buf, kAnswer, sizeof kAnswer - 1) == 0;
        }
        close(fd);
        if (answered) return {};
        return NoAnswerText(pid, pid > 0 ? programOf(pid) : std::string());
    }

    void listen(std::function<void(Answered)> asked) override {
        if (second_ || listener_ >= 0 || socketPath_.empty()) return;
        sockaddr_un addr;
        if (!socketAddress(socketPath_, addr)) return;
        unlink(socketPath_.c_str());  // left by an earlier first that was killed; we hold the lock
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) return;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 4) != 0 ||
            pipe2(wake_, O_CLOEXEC) != 0) {
            close(listener_);
            listener_ = -1;
            return;
        }
        thread_ = std::thread([this, asked = std::move(asked)] { serve(asked); });
    }

    void stopListening() override {
        if (listener_ < 0) return;
        ssize_t n = write(wake_[1], "x", 1);
        (void)n;
        if (thread_.joinable()) thread_.join();
        close(listener_);
        close(wake_[0]);
        close(wake_[1]);
        listener_ = -1;
        unlink(socketPath_.c_str());
    }

private:
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        bool answered = false;
    };

    void serve(const std::function<void(Answered)>& asked) {
        for (;;) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // A peer that says nothing is not waited for long.
            pollfd in{c, POLLIN, 0};
            char buf[16] = {};
            ssize_t n = poll(&in, 1, 1000) > 0 ? read(c, buf, sizeof buf - 1) : 0;
            if (n > 0 && std::strncmp(buf, kAsk, sizeof kAsk - 1) == 0 && asked) {
                auto pending = std::make_shared<Pending>();
                asked([pending] {
                    std::lock_guard<std::mutex> lock(pending->mutex);
                    pending->answered = true;
                    pending->done.notify_all();
                });
                std::unique_lock<std::mutex> lock(pending->mutex);
                // A window that does not come in time gets no answer sent for it.
                if (pending->done.wait_for(lock, std::chrono::milliseconds(kAnswerMs),
                                           [&] { return pending->answered; })) {
                    // The asker may have given up and gone: no SIGPIPE for that.
                    ssize_t w = send(c, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
                    (void)w;
                }
            }
            close(c);
        }
    }

    // The process id the holder wrote into the lock file; 0 when there is none.
    long lockHolder() const {
        if (lock_ < 0) return 0;
        char buf[32] = {};
        const ssize_t n = pread(lock_, buf, sizeof buf - 1, 0);
        return n > 0 ? std::strtol(buf, nullptr, 10) : 0;
    }

    std::string socketPath_;
    int lock_ = -1;
    bool second_ = false;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<WindowClaim> claimWindow(const WindowIdentity& identity) {
    return std::make_unique<PosixClaim>(identity);
}

}  // namespace dbtool::instance
