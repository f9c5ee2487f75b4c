#include "platform/process/posix/PosixLauncher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace dbtool {

namespace {
// The attributes of a program that should live on its own: its own session (no
// hang-up when our terminal goes), default signal handling and an empty mask
// whatever ours are, and none of our descriptors.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};
}  // namespace

bool PosixLauncher::start(const std::string& programPath) {
    SpawnSetup setup;
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(programPath.c_str()), nullptr};
    if (posix_spawn(&pid, programPath.c_str(), &setup.actions, &setup.attr, argv, environ) != 0) return false;
    // Reaped by a thread of its own rather than by changing the process-wide
    // SIGCHLD handling, which would break every other wait in the process.
    std::thread([pid] {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace dbtool
