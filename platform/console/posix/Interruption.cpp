#include "platform/console/Interruption.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

namespace dbtool::console {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

std::atomic<int> g_steps{0};
// Of those, steps the server works on now (runInterruptible).
std::atomic<int> g_serverWork{0};
std::atomic<int> g_signal{0};
// Signals the run was started to ignore (SIGINT of a background job, SIGHUP
// under nohup): the client library still cuts its connections on some.
std::atomic<unsigned> g_ignored{0};
// Written by the handler, read by the waits.
int g_wake[2] = {-1, -1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

unsigned bit(int s) { return 1u << s; }

extern "C" void noteOrEnd(int s) {
    const int savedErrno = errno;
    if (g_steps.load() > 0) {
        int none = 0;
        const bool first = g_signal.compare_exchange_strong(none, s);
        if (g_wake[1] >= 0) (void)!::write(g_wake[1], "!", 1);
        // The library cuts its connections only on SIGINT and SIGTERM; with no
        // server work under way there is nothing to cut.
        if (first && (s == SIGHUP || s == SIGPIPE) && g_serverWork.load() > 0) ::raise(SIGTERM);
        errno = savedErrno;
        return;
    }
    if (s == SIGPIPE || (g_ignored.load() & bit(s))) {
        errno = savedErrno;
        return;  // a write to the closed pipe fails instead
    }
    // No step under way: the run ends as the signal says.
    ::signal(s, SIG_DFL);
    ::raise(s);
}

// The wake pipe's bytes so far: the next wait waits for a new signal.
void drainWake() {
    char b[64];
    while (g_wake[0] >= 0 && ::read(g_wake[0], b, sizeof b) > 0) {
    }
}

}  // namespace

void watchInterruptions() {
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    for (int s : kSignals) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == noteOrEnd) continue;
        if (old.sa_handler == SIG_IGN) g_ignored.fetch_or(bit(s));
        struct sigaction sa {};
        sa.sa_handler = noteOrEnd;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(s, &sa, nullptr);
    }
}

ServerStep::ServerStep() { g_steps.fetch_add(1); }
ServerStep::~ServerStep() { g_steps.fetch_sub(1); }

std::string interruption() {
    switch (g_signal.load()) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGPIPE: return "SIGPIPE";
        default: return {};
    }
}

bool runInterruptible(const std::function<void()>& work, std::chrono::milliseconds grace) {
    ServerStep step;
    struct Working {
        Working() { g_serverWork.fetch_add(1); }
        ~Working() { g_serverWork.fetch_sub(1); }
    } working;
    struct Shared {
        std::function<void()> work;
        int done[2] = {-1, -1};
        ~Shared() {
            for (int fd : done)
                if (fd >= 0) ::close(fd);
        }
    };
    auto shared = std::make_shared<Shared>();
    shared->work = work;
    if (::pipe2(shared->done, O_CLOEXEC) != 0 || g_wake[0] < 0) {
        work();  // no way to wait for two things: the plain call
        return true;
    }
    // An abandoned thread keeps what it uses: `shared` is its own.
    std::thread([shared] {
        shared->work();
        (void)!::write(shared->done[1], "!", 1);
    }).detach();
    auto ended = [&](int timeoutMs) {
        pollfd p{shared->done[0], POLLIN, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    };
    for (;;) {
        if (!interruption().empty()) break;
        pollfd p[2] = {{shared->done[0], POLLIN, 0}, {g_wake[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
        if (p[0].revents) return true;
        drainWake();
    }
    return ended(static_cast<int>(grace.count()));
}

bool pause(std::chrono::milliseconds timeout) {
    ServerStep step;
    if (!interruption().empty()) return false;
    if (g_wake[0] < 0) {
        std::this_thread::sleep_for(timeout);
        return interruption().empty();
    }
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return interruption().empty();
        pollfd p{g_wake[0], POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
        drainWake();
        if (!interruption().empty()) return false;
    }
}

void endNow(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

double secondsSinceBoot() {
    timespec t{};
    if (::clock_gettime(CLOCK_BOOTTIME, &t) != 0) return 1e9;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace dbtool::console
