#include "platform/console/Interruption.h"

#include <signal.h>

#include <atomic>

namespace dbtool::console {

namespace {

std::atomic<int> g_steps{0};
std::atomic<int> g_signal{0};
// Signals the run was started to ignore (SIGINT of a background job): the
// client library still cuts its connections on them.
std::atomic<bool> g_ignoredInt{false}, g_ignoredTerm{false};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

extern "C" void noteOrEnd(int s) {
    if (g_steps.load() > 0) {
        g_signal.store(s);
        return;
    }
    if ((s == SIGINT ? g_ignoredInt : g_ignoredTerm).load()) return;
    // No step of the server's under way: the run ends as the signal says.
    ::signal(s, SIG_DFL);
    ::raise(s);
}

}  // namespace

void watchInterruptions() {
    for (int s : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) != 0 || old.sa_handler == noteOrEnd) continue;
        if (old.sa_handler == SIG_IGN) (s == SIGINT ? g_ignoredInt : g_ignoredTerm).store(true);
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
        default: return {};
    }
}

}  // namespace dbtool::console
