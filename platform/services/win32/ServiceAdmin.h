#pragma once
// Test equipment: installs, starts, stops and removes a service through the
// Service Control Manager (W calls), and runs the body of a service process.
// Never linked into the tool.
#include <string>

namespace dbtool::serviceadmin {

enum class State { Missing, Stopped, StartPending, StopPending, Running, Other };

State state(const std::string& name);
// Registers `name` as an own-process, demand-start service running `exePath`
// with `arguments` (replacing an earlier registration of that name); true on success.
bool install(const std::string& name, const std::string& exePath, const std::string& arguments = "");
// Stops the service if it runs and deletes it; true once it is gone.
bool remove(const std::string& name);
bool start(const std::string& name);
// Disables the service (a start then fails with 1058) or lets it be started on demand again.
bool setDisabled(const std::string& name, bool disabled);
bool stop(const std::string& name);
// Send the stop control / start the service and return at once; true when accepted.
bool requestStop(const std::string& name);
bool requestStart(const std::string& name);
// Polls until the service is in `wanted`; false after `timeoutMs`.
bool waitFor(const std::string& name, State wanted, int timeoutMs);

// Ends the test service at once, also one told to refuse the stop control.
bool end(const std::string& name);

// How the service process behaves, to stand for a slow or stubborn service.
struct Behaviour {
    int startMs = 0;             // start pending this long before running
    int stopMs = 0;              // stop pending this long before stopped
    bool refuseStop = false;     // does not accept the stop control (1052)
    bool endAfterStart = false;  // start pending, then stopped with an error
    std::string stopUntil;       // stop pending until this file exists (a service stuck stopping)
};

// The main of a service process: runs the service `name` until the manager
// sends it the stop control. Returns the process's exit code.
int runService(const std::string& name, const Behaviour& behaviour = {});

}  // namespace dbtool::serviceadmin
