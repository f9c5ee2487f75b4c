/*
 * Answers questions about process ids with getpid and signal 0, which delivers nothing.
 */
#include "platform/process/Process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace dbtool::process {

std::uint32_t currentId() { return static_cast<std::uint32_t>(::getpid()); }

bool running(std::uint32_t id) {
    // Zero, or a negative pid_t, would address process groups.
    if (id == 0 || id > 0x7FFFFFFF) return false;
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

}  // namespace dbtool::process
