#pragma once
// Ctrl+C, or a termination request (systemctl stop, a shutdown), while the
// server works for a command. On Linux the Firebird client library answers
// SIGINT and SIGTERM by cutting its connections, so the step under way fails
// at once, in words that do not say why ("Error reading data from the
// connection"). During a ServerStep such a signal is noted and the command
// tells the run was interrupted; outside one it ends the run as it always did.
// On Windows nothing changes: Ctrl+C ends the run, and the server finishes
// its work on its own.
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

// "SIGINT" or "SIGTERM" once such a signal came during a step; else empty.
std::string interruption();

}  // namespace dbtool::console
