/*
 * Carries the ServiceManager calls to the Windows service API and turns a failure into a
 * ServiceCallError. Handles pass through as opaque values, from openManager() to openService() and
 * on to stop(), start() and query(), and the caller returns them through close(). Names are
 * converted to the ANSI code page on the way out, and system messages back from it.
 */
#include "platform/services/win32/Win32ServiceManager.h"

#include <windows.h>

#include "platform/Text.h"

namespace dbtool {

namespace {

// Converts in two passes: the first, without a buffer, returns the length needed, the second fills
// it. Empty input leaves early because the API treats a length of 0 as an error.
std::string fromAnsi(const char* s, int n) {
    if (n <= 0) return {};
    int w = MultiByteToWideChar(CP_ACP, 0, s, n, nullptr, 0);
    std::wstring wide(static_cast<size_t>(w), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s, n, wide.data(), w);
    return text::fromWide(wide);
}

// The length is passed explicitly, so no terminator is counted. Characters the ANSI code page
// lacks are replaced, and such a name may then not match its service.
std::string toAnsi(const std::string& utf8) {
    std::wstring wide = text::toWide(utf8);
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), s.data(), n, nullptr, nullptr);
    return s;
}

OsFailure kindOf(DWORD code) {
    switch (code) {
        case ERROR_SERVICE_DOES_NOT_EXIST: return OsFailure::NotInstalled;    // 1060
        case ERROR_SERVICE_ALREADY_RUNNING: return OsFailure::AlreadyRunning;  // 1056
        case ERROR_ACCESS_DENIED: return OsFailure::AccessDenied;              // 5
        default: return OsFailure::Other;
    }
}

// Reads the last error at once, before any other call can change it.
void fail(ServiceCallError& err) {
    DWORD code = GetLastError();
    err.code = code;
    err.kind = kindOf(code);
    err.description = systemErrorDescription(code);
}

SC_HANDLE sc(ServiceManager::Handle h) { return reinterpret_cast<SC_HANDLE>(h); }
ServiceManager::Handle handle(SC_HANDLE h) { return reinterpret_cast<ServiceManager::Handle>(h); }

}  // namespace

std::string systemErrorDescription(std::uint32_t code) {
    char buffer[256];
    // Ignoring inserts leaves marks such as %1 in the text, since no arguments are supplied for
    // them. A result of 0 becomes an empty string in fromAnsi().
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                             sizeof buffer, nullptr);
    return fromAnsi(buffer, static_cast<int>(n));
}

ServiceManager::Handle Win32ServiceManager::openManager(ServiceCallError& err) {
    SC_HANDLE h = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!h) fail(err);
    return handle(h);
}

ServiceManager::Handle Win32ServiceManager::openService(Handle manager, const std::string& name,
                                                        ServiceCallError& err) {
    SC_HANDLE h = OpenServiceA(sc(manager), toAnsi(name).c_str(), SERVICE_ALL_ACCESS);
    if (!h) fail(err);
    return handle(h);
}

bool Win32ServiceManager::stop(Handle service, ServiceCallError& err) {
    SERVICE_STATUS status{};
    // True means the control was accepted, not that the service has stopped; query() shows when it
    // has.
    if (ControlService(sc(service), SERVICE_CONTROL_STOP, &status)) return true;
    fail(err);
    return false;
}

bool Win32ServiceManager::start(Handle service, ServiceCallError& err) {
    // Returns once the start is under way; query() may report Starting for a while.
    if (StartServiceA(sc(service), 0, nullptr)) return true;
    fail(err);
    return false;
}

void Win32ServiceManager::close(Handle h) { CloseServiceHandle(sc(h)); }

bool Win32ServiceManager::query(Handle service, ServiceState& state, ServiceCallError& err) {
    SERVICE_STATUS status{};
    // On failure the caller's state is left untouched.
    if (!QueryServiceStatus(sc(service), &status)) {
        fail(err);
        return false;
    }
    switch (status.dwCurrentState) {
        case SERVICE_STOPPED: state = ServiceState::Stopped; break;
        case SERVICE_START_PENDING: state = ServiceState::Starting; break;
        case SERVICE_STOP_PENDING: state = ServiceState::Stopping; break;
        // A state value not listed above also counts as running.
        default: state = ServiceState::Running; break;  // running, paused and their transitions
    }
    return true;
}

std::string Win32ServiceManager::describe(std::uint32_t code) { return systemErrorDescription(code); }

}  // namespace dbtool
