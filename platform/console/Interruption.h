#pragma once
// Ctrl+C, a termination request (systemctl stop, a shutdown), a hang-up (the
// ssh session dropped) or a closed output pipe (`| head`) while a command
// works. On Linux the Firebird client library answers SIGINT and SIGTERM by
// cutting its connections, so the server's step under way fails at once, in
// words that do not say why ("Error reading data from the connection"); a
// SIGHUP or SIGPIPE during a step is passed on as SIGTERM so that it cuts
// the step the same way. While a ServerStep lives such a signal is noted and
// the command tells the run was interrupted; outside one it ends the run as
// it always did (a closed pipe then only makes writes fail).
// On Windows nothing changes: Ctrl+C ends the run, and the server finishes
// its work on its own.
#include <chrono>
#include <functional>
#include <string>

namespace dbtool::console {

// Call before the client library is loaded: it keeps the handlers it finds
// and calls them too. A signal the run was started to ignore is still noted
// during a step (the library cuts its connections all the same), and ignored
// outside one.
void watchInterruptions();

class ServerStep {
public:
    ServerStep();
    ~ServerStep();
    ServerStep(const ServerStep&) = delete;
    ServerStep& operator=(const ServerStep&) = delete;
};

// "SIGINT", "SIGTERM", "SIGHUP" or "SIGPIPE": the first such signal that came
// during a step; else empty.
std::string interruption();

// Runs `work` on a thread of its own, inside a ServerStep, and waits for it.
// True when it ended. False when a signal came and `work` had not ended
// `grace` later (a connect the client library does not cut, a hung server):
// the work is abandoned, still running, and the caller says so and ends the
// process with endNow, touching nothing `work` uses.
bool runInterruptible(const std::function<void()>& work, std::chrono::milliseconds grace);

// Waits up to `timeout`; false when a signal cut the wait short.
bool pause(std::chrono::milliseconds timeout);

// Ends the process with `code` now, without running the exit handlers (the
// client library's would wait for an abandoned call).
[[noreturn]] void endNow(int code);

// Seconds since the system started (a boot-time catch-up run waits for the
// server); a large number where the system cannot say.
double secondsSinceBoot();

}  // namespace dbtool::console
