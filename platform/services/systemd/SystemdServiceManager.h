#pragma once
// The service manager on Linux: systemd's manager object on the system bus.
// A service name "srvFrontol" stands for the unit "srvFrontol.service".
// Failures carry Windows-numbered codes so callers read the same codes on
// every platform; the description is the D-Bus error's message.
#include <memory>
#include <string>

#include "platform/services/ServiceManager.h"

namespace dbtool {

// Codes used (Windows numbering).
namespace svc_code {
inline constexpr std::uint32_t AccessDenied = 5;
inline constexpr std::uint32_t InvalidName = 123;
inline constexpr std::uint32_t RequestTimeout = 1053;
inline constexpr std::uint32_t AlreadyRunning = 1056;
inline constexpr std::uint32_t Disabled = 1058;
inline constexpr std::uint32_t DoesNotExist = 1060;
inline constexpr std::uint32_t CannotAcceptControl = 1061;
inline constexpr std::uint32_t NotActive = 1062;
inline constexpr std::uint32_t Failure = 1064;
inline constexpr std::uint32_t ProcessAborted = 1067;
inline constexpr std::uint32_t DependencyFailed = 1068;
}  // namespace svc_code

// The bus is the one DBUS_SYSTEM_BUS_ADDRESS names, or the system's default.
std::unique_ptr<ServiceManager> makeSystemdServiceManager();

// The unit a service name stands for: ".service" appended unless the name
// already carries a unit suffix.
std::string systemdUnitName(const std::string& serviceName);

}  // namespace dbtool
