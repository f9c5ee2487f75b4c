/*
 * Asks Windows about process ids through handles opened only to wait on.
 */
#include "platform/process/Process.h"

#include <windows.h>

namespace dbtool::process {

std::uint32_t currentId() { return GetCurrentProcessId(); }

bool running(std::uint32_t id) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!h) return GetLastError() == ERROR_ACCESS_DENIED;  // there, but not ours to open
    // A process handle is signalled once the process has ended.
    const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

}  // namespace dbtool::process
