#include "frontol/ServiceControl.h"

#include <optional>
#include <thread>

namespace dbtool::frontol {

namespace {

constexpr std::uint32_t kInvalidHandle = 6;  // ERROR_INVALID_HANDLE
constexpr std::uint32_t kRequestTimeout = 1053;  // ERROR_SERVICE_REQUEST_TIMEOUT
constexpr std::uint32_t kCannotAcceptNow = 1061;  // ERROR_SERVICE_CANNOT_ACCEPT_CTRL
constexpr std::uint32_t kProcessAborted = 1067;  // ERROR_PROCESS_ABORTED

[[noreturn]] void raise(const ServiceCallError& e) { throw OsError(e.code, e.description, e.kind); }

// Closes the handle when the routine leaves, on every path.
struct HandleGuard {
    ServiceManager& manager;
    ServiceManager::Handle handle;
    ~HandleGuard() {
        if (handle) manager.close(handle);
    }
};

// The status a routine tells, each change once.
class Reporter {
public:
    explicit Reporter(const StatusReport& report) : report_(report) {}
    void operator()(ServiceStatus s) {
        if (!report_ || last_ == s) return;
        last_ = s;
        report_(s);
    }

private:
    const StatusReport& report_;
    std::optional<ServiceStatus> last_;
};

// The state, or nothing when the manager cannot tell.
// `lookAgain`: the look failed in a way the next one may not (not a
// manager that cannot tell, nor a service that has gone).
std::optional<ServiceState> stateOf(ServiceManager& m, ServiceManager::Handle service, bool* lookAgain = nullptr) {
    constexpr std::uint32_t kNotSupported = 50;
    ServiceState s;
    ServiceCallError err;
    const bool read = m.query(service, s, err);
    if (lookAgain) *lookAgain = !read && err.code != kNotSupported && err.kind != OsFailure::NotInstalled;
    if (!read) return std::nullopt;
    return s;
}

ServiceCallError ownError(ServiceManager& m, std::uint32_t code) {
    return {code, m.describe(code), OsFailure::Other};
}

// The manager and the named service, open while the routine runs (the
// service's handle closed first). A manager that cannot be opened is raised;
// a service that cannot be opened is told as Unknown and leaves `service` empty.
struct OpenService {
    OpenService(ServiceManager& m, const std::string& name, Reporter& report)
        : name(name), scm{m, m.openManager(err)} {
        if (!scm.handle) raise(err);
        service.handle = m.openService(scm.handle, name, err);
        if (!service.handle) report(ServiceStatus::Unknown);
    }
    // Both opened afresh: a manager that lost the connection it gave them
    // (Wine's, under load) answers "invalid handle" to every look after.
    void reopen() {
        ServiceManager& m = scm.manager;
        if (service.handle) m.close(service.handle);
        if (scm.handle) m.close(scm.handle);
        service.handle = 0;
        ServiceCallError e;
        scm.handle = m.openManager(e);
        if (scm.handle) service.handle = m.openService(scm.handle, name, e);
    }
    // After a call the manager refused for a handle it had lost: true when
    // both are open afresh and the call is worth making again.
    bool lostHandles() {
        if (err.code != kInvalidHandle) return false;
        reopen();
        return service.handle != 0;
    }
    const std::string name;
    ServiceCallError err;
    HandleGuard scm;
    HandleGuard service{scm.manager, 0};
};

// Looks until the service has left `transition`, for at most waits.limit;
// the transition is told as soon as it is seen. A look that fails is made
// again for a while, the handles opened afresh after the first failures
// (seen as "invalid handle" under Wine): only a state that was read ends
// the wait. `before`: a state the service may still show until the
// transition has been seen once (a manager slow to show a stop it took).
std::optional<ServiceState> waitWhile(OpenService& open, ServiceState transition, const ServiceWaits& waits,
                                      Reporter& report, std::optional<ServiceState> before = std::nullopt) {
    constexpr auto kFailedLooks = std::chrono::seconds(2);
    constexpr auto kReopenAfter = std::chrono::milliseconds(300);
    ServiceManager& m = open.scm.manager;
    const auto deadline = std::chrono::steady_clock::now() + waits.limit;
    bool lookAgain = false, seen = false, reopened = false;
    auto look = [&] {
        if (open.service.handle) return stateOf(m, open.service.handle, &lookAgain);
        lookAgain = true;
        return std::optional<ServiceState>();
    };
    auto s = look();
    auto failingSince = std::chrono::steady_clock::now();
    for (;;) {
        if (s == transition) {
            report(StatusOf(transition));
            seen = true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!lookAgain) {
            failingSince = now;
            reopened = false;
        }
        const bool unknown = lookAgain && now - failingSince < kFailedLooks;
        const bool notYet = before && !seen && s == before;
        if ((s != transition && !unknown && !notYet) || now >= deadline) return s;
        if (lookAgain && !reopened && now - failingSince >= kReopenAfter) {
            open.reopen();
            reopened = true;
        }
        std::this_thread::sleep_for(waits.poll);
        s = look();
    }
}

}  // namespace

ServiceStatus StatusOf(ServiceState s) {
    switch (s) {
        case ServiceState::Stopped: return ServiceStatus::Stopped;
        case ServiceState::Starting: return ServiceStatus::Starting;
        case ServiceState::Stopping: return ServiceStatus::Stopping;
        case ServiceState::Running: return ServiceStatus::Running;
    }
    return ServiceStatus::Unknown;
}

const char* StatusText(ServiceStatus status) {
    switch (status) {
        case ServiceStatus::Stopped: return kStoppedText;
        case ServiceStatus::Starting: return kStartingText;
        case ServiceStatus::Stopping: return kStoppingText;
        case ServiceStatus::Running: return kRunningText;
        case ServiceStatus::Unknown: break;
    }
    return "";
}

void StopNamedService(ServiceManager& manager, const std::string& name, const StatusReport& statusReport,
                      const ServiceWaits& waits) {
    Reporter report(statusReport);
    OpenService open(manager, name, report);
    if (!open.service.handle) return;
    const auto& service = open.service.handle;  // opened afresh by a wait that needs to
    ServiceCallError& err = open.err;
    bool accepted = manager.stop(service, err);
    if (!accepted && open.lostHandles()) accepted = manager.stop(service, err);
    // A service still starting refuses the stop, or takes it and goes on
    // starting (Wine's manager passes it on): once it runs, it is asked again.
    // One that refused while starting may have begun to run meanwhile.
    const auto now = stateOf(manager, service);
    if (now == ServiceState::Starting &&
        waitWhile(open, ServiceState::Starting, waits, report) == ServiceState::Running)
        accepted = manager.stop(service, err);
    else if (!accepted && now == ServiceState::Running && err.code == kCannotAcceptNow)
        accepted = manager.stop(service, err);
    // Said to be stopped only once it is: a service may take its time.
    // A stop the manager took may show only a moment later: until then the
    // service still says it runs.
    auto state = waitWhile(open, ServiceState::Stopping, waits, report,
                           accepted ? std::optional<ServiceState>(ServiceState::Running) : std::nullopt);
    if (state)
        report(StatusOf(*state));
    else if (accepted)
        report(ServiceStatus::Stopped);  // the manager cannot tell: the accepted stop is all we know
    if (!accepted && err.kind == OsFailure::AccessDenied) {
        // Where rights are checked per call (systemd and polkit), this is the
        // refusal that elsewhere comes from opening the manager: the user must
        // learn that the service still runs.
        raise(err);
    }
}

void StartNamedService(ServiceManager& manager, const std::string& name, const StatusReport& statusReport,
                       const ServiceWaits& waits) {
    Reporter report(statusReport);
    OpenService open(manager, name, report);
    if (!open.service.handle) raise(open.err);
    const auto& service = open.service.handle;  // opened afresh by a wait that needs to
    ServiceCallError& err = open.err;
    bool started = manager.start(service, err);
    if (!started && open.lostHandles()) started = manager.start(service, err);
    if (!started && err.kind == OsFailure::AlreadyRunning) {
        // The manager answers the same for a service that is still stopping.
        auto state = waitWhile(open, ServiceState::Stopping, waits, report);
        if (!state || *state == ServiceState::Running || *state == ServiceState::Starting) {
            report(state ? StatusOf(*state) : ServiceStatus::Running);
            raise(err);
        }
        if (*state == ServiceState::Stopping) raise(ownError(manager, kRequestTimeout));
        started = manager.start(service, err);
    }
    if (!started) {
        if (auto state = stateOf(manager, service)) report(StatusOf(*state));
        raise(err);
    }
    auto state = waitWhile(open, ServiceState::Starting, waits, report);
    if (!state) {
        report(ServiceStatus::Running);
        return;
    }
    report(StatusOf(*state));
    // Started, and gone again at once: the POS is left without its service.
    if (*state == ServiceState::Stopped || *state == ServiceState::Stopping)
        raise(ownError(manager, kProcessAborted));
    if (*state == ServiceState::Starting) raise(ownError(manager, kRequestTimeout));
}

}  // namespace dbtool::frontol
