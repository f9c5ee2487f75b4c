/*
 * Work and waits run to their end on the caller's thread, so no grace period applies and both
 * report completion.
 */
#include "platform/console/Interruption.h"

#include <windows.h>

#include <cstdio>
#include <thread>

namespace dbtool::console {

// Ctrl+C ends a run as the console's default handler does.
void watchInterruptions() {}
ServerStep::ServerStep() = default;
ServerStep::~ServerStep() = default;
std::string interruption() { return {}; }

bool runInterruptible(const std::function<void()>& work, std::chrono::milliseconds) {
    work();
    return true;
}

bool pause(std::chrono::milliseconds timeout) {
    std::this_thread::sleep_for(timeout);
    return true;
}

void endNow(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(static_cast<UINT>(code));
}

// The tick count is in milliseconds: 90500 gives 90.5. Its 64 bits do not wrap after 49.7 days as
// the 32-bit count does.
double secondsSinceBoot() { return static_cast<double>(GetTickCount64()) / 1000.0; }

}  // namespace dbtool::console
