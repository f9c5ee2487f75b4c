#pragma once
// Stop and start of the POS application's service through the service manager.
#include <functional>
#include <string>

#include "platform/services/ServiceManager.h"

namespace dbtool::frontol {

inline constexpr const char* kServiceName = "srvFrontol";
inline constexpr const char* kStoppedText = "Сервис ФРОНТОЛ остановлен";

// Raises OsError when the manager cannot be opened or refuses the caller the
// right to stop; a missing service or a stop refused for the service's state is
// silent. `onStopped` runs after an accepted stop.
void StopNamedService(ServiceManager& manager, const std::string& name, const std::function<void()>& onStopped);

// Raises OsError on every failure; a successful start shows nothing.
void StartNamedService(ServiceManager& manager, const std::string& name);

}  // namespace dbtool::frontol
