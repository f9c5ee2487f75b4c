#pragma once
// Stop and start of the POS application's service through the service manager.
#include <chrono>
#include <functional>
#include <string>

#include "platform/services/ServiceManager.h"

namespace dbtool::frontol {

inline constexpr const char* kServiceName = "srvFrontol";
inline constexpr const char* kStoppedText = "Сервис ФРОНТОЛ остановлен";
inline constexpr const char* kRunningText = "Сервис ФРОНТОЛ запущен";
inline constexpr const char* kStartingText = "Сервис ФРОНТОЛ запускается";
inline constexpr const char* kStoppingText = "Сервис ФРОНТОЛ останавливается";

// What the window says about the service; Unknown: the service is missing, or
// the manager cannot tell.
enum class ServiceStatus { Unknown, Stopped, Starting, Stopping, Running };

// What the window says of a state the manager reports.
ServiceStatus StatusOf(ServiceState state);

// The status panel's text for a status ("" for Unknown).
const char* StatusText(ServiceStatus status);

// How long a service may stay in a transition before the routines give up on
// it, and how often they look.
struct ServiceWaits {
    std::chrono::milliseconds limit{30000};
    std::chrono::milliseconds poll{50};
};

// Called with the service's state once a routine knows it, on every path
// that got as far as the service (also before an error is raised), and with
// a transition (stopping, starting) as soon as a wait for its end begins;
// each change once. The routines block: the window runs them off its thread.
using StatusReport = std::function<void(ServiceStatus)>;

// Raises OsError when the manager cannot be opened or refuses the caller the
// right to stop; a missing service or a stop refused for the service's state is
// silent. A stop that was accepted (or finds the service already stopping) is
// followed until the service has stopped, for at most waits.limit; a service
// still starting is waited for and then stopped.
void StopNamedService(ServiceManager& manager, const std::string& name, const StatusReport& report,
                      const ServiceWaits& waits = {});

// Raises OsError on every failure; a successful start shows nothing. A
// service still stopping is waited for and then started; "already running"
// (1056, OsFailure::AlreadyRunning) is raised only for a service that runs or
// is starting. After the start the routine waits while the service starts.
void StartNamedService(ServiceManager& manager, const std::string& name, const StatusReport& report = {},
                       const ServiceWaits& waits = {});

}  // namespace dbtool::frontol
