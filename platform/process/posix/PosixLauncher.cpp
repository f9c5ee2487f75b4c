#include "platform/process/posix/PosixLauncher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace dbtool {

namespace {
// Started programs are not waited for; let the system reap them.
void ignoreChildExits() {
    static bool done = [] {
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sa.sa_flags = SA_NOCLDWAIT;
        sigaction(SIGCHLD, &sa, nullptr);
        return true;
    }();
    (void)done;
}
}  // namespace

bool PosixLauncher::start(const std::string& programPath) {
    ignoreChildExits();
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(programPath.c_str()), nullptr};
    return posix_spawn(&pid, programPath.c_str(), nullptr, nullptr, argv, environ) == 0;
}

}  // namespace dbtool
