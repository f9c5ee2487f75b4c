/*
 * Works a Windows service from two sides. The controlling side opens its own manager and service
 * handles in each call, sends a request and, where the outcome matters, polls state() through
 * waitFor(). The process side begins in runService(), which fills the globals before the
 * dispatcher runs serviceMain() on a thread of its own, while control() answers the manager on the
 * dispatcher's thread. The event g_stop carries the end request from one to the other, and
 * g_stateLock keeps a stop request and the first running report in order.
 */
#include "platform/services/win32/ServiceAdmin.h"

#include <windows.h>

#include "platform/Text.h"

namespace dbtool::serviceadmin {

namespace {

// A control of the test service's own: stop at once, whatever it was told.
constexpr DWORD kEndControl = 200;

// Owns one manager or service handle; copying is deleted because two owners would close it twice.
// Null is a valid content, so a failed open is seen by testing h.
struct Handle {
    SC_HANDLE h = nullptr;
    explicit Handle(SC_HANDLE v) : h(v) {}
    ~Handle() {
        if (h) CloseServiceHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// Null names mean the local machine and its active service database. Full access normally needs an
// elevated process.
SC_HANDLE manager() { return OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS); }

}  // namespace

// Missing is reported only when the manager itself says the name does not exist. A manager that
// cannot be opened, a refused query and a paused service all give Other, so Other does not prove
// that the service is there.
State state(const std::string& name) {
    Handle scm(manager());
    if (!scm.h) return State::Other;
    Handle svc(OpenServiceW(scm.h, text::toWide(name).c_str(), SERVICE_QUERY_STATUS));
    if (!svc.h) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? State::Missing : State::Other;
    SERVICE_STATUS st{};
    if (!QueryServiceStatus(svc.h, &st)) return State::Other;
    switch (st.dwCurrentState) {
        case SERVICE_STOPPED: return State::Stopped;
        case SERVICE_START_PENDING: return State::StartPending;
        case SERVICE_STOP_PENDING: return State::StopPending;
        case SERVICE_RUNNING: return State::Running;
        default: return State::Other;
    }
}

// Looks before it sleeps, so a timeout of 0 still gets one look. Time is counted in sleeps, not by
// a clock: 50 ms means looks at 0, 20, 40 and 60, then false.
bool waitFor(const std::string& name, State wanted, int timeoutMs) {
    for (int waited = 0;; waited += 20) {
        if (state(name) == wanted) return true;
        if (waited >= timeoutMs) return false;
        Sleep(20);
    }
}

bool install(const std::string& name, const std::string& exePath, const std::string& arguments) {
    // remove() returns true only after the name is gone; creating a service whose old entry is
    // still marked for deletion would fail.
    if (state(name) != State::Missing && !remove(name)) return false;
    Handle scm(manager());
    if (!scm.h) return false;
    // The quotes keep a path with spaces in one piece: C:\my dir\s.exe with argument x becomes
    // "C:\my dir\s.exe" x.
    std::wstring bin = L"\"" + text::toWide(exePath) + L"\"";
    if (!arguments.empty()) bin += L" " + text::toWide(arguments);
    const std::wstring wname = text::toWide(name);
    Handle svc(CreateServiceW(scm.h, wname.c_str(), wname.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                              SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, bin.c_str(), nullptr, nullptr, nullptr,
                              nullptr, nullptr));
    return svc.h != nullptr;
}

bool stop(const std::string& name) {
    Handle scm(manager());
    Handle svc(scm.h ? OpenServiceW(scm.h, text::toWide(name).c_str(), SERVICE_ALL_ACCESS) : nullptr);
    if (!svc.h) return false;
    SERVICE_STATUS st{};
    // A service that is already stopped counts as success, and the wait below then ends at its
    // first look.
    if (!ControlService(svc.h, SERVICE_CONTROL_STOP, &st) && GetLastError() != ERROR_SERVICE_NOT_ACTIVE) return false;
    return waitFor(name, State::Stopped, 10000);
}

bool requestStop(const std::string& name) {
    Handle scm(manager());
    Handle svc(scm.h ? OpenServiceW(scm.h, text::toWide(name).c_str(), SERVICE_ALL_ACCESS) : nullptr);
    SERVICE_STATUS st{};
    // Unlike stop(), this gives false for a service that is not running.
    return svc.h && ControlService(svc.h, SERVICE_CONTROL_STOP, &st);
}

bool requestStart(const std::string& name) {
    Handle scm(manager());
    Handle svc(scm.h ? OpenServiceW(scm.h, text::toWide(name).c_str(), SERVICE_ALL_ACCESS) : nullptr);
    return svc.h && StartServiceW(svc.h, 0, nullptr);
}

bool start(const std::string& name) {
    Handle scm(manager());
    Handle svc(scm.h ? OpenServiceW(scm.h, text::toWide(name).c_str(), SERVICE_ALL_ACCESS) : nullptr);
    if (!svc.h) return false;
    // Already running is no failure here, whereas requestStart() returns false for it.
    if (!StartServiceW(svc.h, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) return false;
    return waitFor(name, State::Running, 10000);
}

bool setDisabled(const std::string& name, bool disabled) {
    Handle scm(manager());
    Handle svc(scm.h ? OpenServiceW(scm.h, text::toWide(name).c_str(), SERVICE_ALL_ACCESS) : nullptr);
    if (!svc.h) return false;
    // Only the start type changes; SERVICE_NO_CHANGE and the nulls keep the rest. A running
    // service keeps running.
    return ChangeServiceConfigW(svc.h, SERVICE_NO_CHANGE, disabled ? SERVICE_DISABLED : SERVICE_DEMAND_START,
                                SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr) != FALSE;
}

bool end(const std::string& name) {
    Handle scm(manager());
    Handle svc(scm.h ? OpenServiceW(scm.h, text::toWide(name).c_str(), SERVICE_ALL_ACCESS) : nullptr);
    SERVICE_STATUS st{};
    // Codes 128 to 255 are free for a service's own use and need no accepted-controls bit, so this
    // one arrives even when stop is refused.
    if (!svc.h || !ControlService(svc.h, kEndControl, &st)) return false;
    return waitFor(name, State::Stopped, 10000);
}

bool remove(const std::string& name) {
    State s = state(name);
    if (s == State::Missing) return true;
    // A pending start cannot be stopped (1052 in Wine): let it finish first.
    if (s == State::StartPending) waitFor(name, State::Running, 10000);
    // s still holds the first reading, so a service that has just finished starting is stopped as
    // well. end() is the fallback for one that refuses the stop.
    if (s != State::Stopped && !stop(name)) end(name);
    {
        // This block closes both handles before the wait. A deleted service stays listed while a
        // handle to it is open, so waiting inside the block would run into the timeout.
        Handle scm(manager());
        Handle svc(scm.h ? OpenServiceW(scm.h, text::toWide(name).c_str(), SERVICE_ALL_ACCESS) : nullptr);
        if (!svc.h || !DeleteService(svc.h)) return false;
    }
    return waitFor(name, State::Missing, 10000);
}

namespace {
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;
std::wstring g_name;
Behaviour g_behaviour;

// The check point rises with each pending report, which shows the manager progress, and is 0 in
// settled states. Stop is accepted only while running.
void report(DWORD current, DWORD exitCode = NO_ERROR) {
    static DWORD checkPoint = 0;
    SERVICE_STATUS st{};
    st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    st.dwCurrentState = current;
    st.dwControlsAccepted = current == SERVICE_RUNNING && !g_behaviour.refuseStop ? SERVICE_ACCEPT_STOP : 0;
    st.dwWin32ExitCode = exitCode;
    const bool pending = current == SERVICE_START_PENDING || current == SERVICE_STOP_PENDING;
    st.dwCheckPoint = pending ? ++checkPoint : 0;
    st.dwWaitHint = pending ? 2000 : 0;
    SetServiceStatus(g_status, &st);
}

// Wine's manager passes a stop on while the service still starts: once
// asked to stop, the service never says it runs.
CRITICAL_SECTION g_stateLock;
// Read and written under g_stateLock.
bool g_stopAsked = false;

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
    if (code == SERVICE_CONTROL_STOP && !g_behaviour.refuseStop) {
        EnterCriticalSection(&g_stateLock);
        g_stopAsked = true;
        report(SERVICE_STOP_PENDING);
        LeaveCriticalSection(&g_stateLock);
        // Set after the pending report, so the body wakes only once the stop has been announced.
        SetEvent(g_stop);
        return NO_ERROR;
    }
    if (code == kEndControl) {
        // With no stop time left, the pending loop in serviceMain() ends at its next test, even if
        // a slow stop is already under way.
        g_behaviour.stopMs = 0;
        SetEvent(g_stop);
        return NO_ERROR;
    }
    return code == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI serviceMain(DWORD, wchar_t**) {
    g_status = RegisterServiceCtrlHandlerExW(g_name.c_str(), control, nullptr);
    if (!g_status) return;
    // With neither setting the service goes straight to running, without a pending report.
    if (g_behaviour.startMs > 0 || g_behaviour.endAfterStart) {
        report(SERVICE_START_PENDING);
        Sleep(static_cast<DWORD>(g_behaviour.startMs));
    }
    if (g_behaviour.endAfterStart) {
        report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR);
        return;
    }
    // Test and report share one lock; a stop arriving between them would otherwise be overwritten
    // by a running report.
    EnterCriticalSection(&g_stateLock);
    if (!g_stopAsked) report(SERVICE_RUNNING);
    LeaveCriticalSection(&g_stateLock);
    WaitForSingleObject(g_stop, INFINITE);
    // Pending for the whole time, as a service that saves its work does.
    const std::wstring until = text::toWide(g_behaviour.stopUntil);
    // Rounds of 100 ms: stopMs 250 gives three, about 300 ms. The stopUntil file can cut this
    // short, but stopMs stays the upper limit.
    for (int waited = 0; waited < g_behaviour.stopMs; waited += 100) {
        if (!until.empty() && GetFileAttributesW(until.c_str()) != INVALID_FILE_ATTRIBUTES) break;
        report(SERVICE_STOP_PENDING);
        Sleep(100);
    }
    report(SERVICE_STOPPED);
}
}  // namespace

int runService(const std::string& name, const Behaviour& behaviour) {
    g_name = text::toWide(name);
    g_behaviour = behaviour;
    // Manual reset, so a stop that comes before serviceMain() waits is still seen.
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    InitializeCriticalSection(&g_stateLock);
    SERVICE_TABLE_ENTRYW table[] = {{g_name.data(), serviceMain}, {nullptr, nullptr}};
    // Blocks until the service has stopped. It fails, giving exit code 1, when the process was not
    // started by the service manager.
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

}  // namespace dbtool::serviceadmin
