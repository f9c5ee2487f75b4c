#include "frontol/ServiceControl.h"

namespace dbtool::frontol {

namespace {
[[noreturn]] void raise(const ServiceCallError& e) { throw OsError(e.code, e.description, e.kind); }

// Closes the handle when the routine leaves, on every path.
struct HandleGuard {
    ServiceManager& manager;
    ServiceManager::Handle handle;
    ~HandleGuard() {
        if (handle) manager.close(handle);
    }
};
}  // namespace

void StopNamedService(ServiceManager& manager, const std::string& name, const std::function<void()>& onStopped) {
    ServiceCallError err;
    HandleGuard scm{manager, manager.openManager(err)};
    if (!scm.handle) raise(err);
    HandleGuard service{manager, manager.openService(scm.handle, name, err)};
    if (!service.handle) return;
    if (manager.stop(service.handle, err)) {
        if (onStopped) onStopped();
    } else if (err.kind == OsFailure::AccessDenied) {
        // Where rights are checked per call (systemd and polkit), this is the
        // refusal that elsewhere comes from opening the manager: the user must
        // learn that the service still runs.
        raise(err);
    }
}

void StartNamedService(ServiceManager& manager, const std::string& name) {
    ServiceCallError err;
    HandleGuard scm{manager, manager.openManager(err)};
    if (!scm.handle) raise(err);
    HandleGuard service{manager, manager.openService(scm.handle, name, err)};
    if (!service.handle) raise(err);
    if (!manager.start(service.handle, err)) raise(err);
}

}  // namespace dbtool::frontol
