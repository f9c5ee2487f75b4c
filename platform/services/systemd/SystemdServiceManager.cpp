#include "platform/services/systemd/SystemdServiceManager.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "platform/sdbus/Handles.h"

namespace dbtool {

namespace {

using namespace sdbus;
using Reply = sdbus::Message;
using Connection = sdbus::Bus;

// How long a start may take before it is reported as not answering, as the
// Windows service manager gives a service to report that it runs.
constexpr auto kStartWait = std::chrono::seconds(30);

// A failed call in the caller's numbering and kind; the text is the bus error's message.
ServiceCallError fromBus(const BusError& err, int r) {
    const char* name = err.e.name;
    std::string text = err.e.message ? err.e.message : (name ? name : errnoText(r));
    auto is = [&](const char* n) { return err.has(n); };
    // No such unit, or no systemd on the bus to have one. Where systemd is
    // installed but not running (containers, CI) the bus tries to activate it
    // through a stub that fails: a Spawn error.
    if (is("org.freedesktop.systemd1.NoSuchUnit") || is("org.freedesktop.DBus.Error.ServiceUnknown") ||
        is("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        (name && std::strncmp(name, "org.freedesktop.DBus.Error.Spawn.", 33) == 0))
        return {svc_code::DoesNotExist, text, OsFailure::NotInstalled};
    if (is("org.freedesktop.DBus.Error.AccessDenied") || is("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired") ||
        is("org.freedesktop.DBus.Error.AuthFailed"))
        return {svc_code::AccessDenied, text, OsFailure::AccessDenied};
    if (is("org.freedesktop.systemd1.UnitMasked")) return {svc_code::Disabled, text, OsFailure::Other};
    if (is("org.freedesktop.DBus.Error.InvalidArgs")) return {svc_code::InvalidName, text, OsFailure::Other};
    if (is("org.freedesktop.systemd1.JobTypeNotApplicable") || is("org.freedesktop.systemd1.TransactionIsDestructive") ||
        is("org.freedesktop.systemd1.OnlyByDependency") || is("org.freedesktop.systemd1.TransactionJobsConflicting"))
        return {svc_code::CannotAcceptControl, text, OsFailure::Other};
    if (is("org.freedesktop.DBus.Error.NoReply") || is("org.freedesktop.DBus.Error.Timeout") ||
        is("org.freedesktop.DBus.Error.TimedOut") || r == -ETIMEDOUT)
        return {svc_code::RequestTimeout, text, OsFailure::Other};
    if (r == -EACCES || r == -EPERM) return {svc_code::AccessDenied, text, OsFailure::AccessDenied};
    return {svc_code::Failure, text, OsFailure::Other};
}

ServiceCallError own(std::uint32_t code, std::string text, OsFailure kind = OsFailure::Other) {
    return {code, std::move(text), kind};
}

struct Object {
    virtual ~Object() = default;
};

// A connection to the system bus, or the reason there is none.
struct ManagerObject : Object {
    std::shared_ptr<Connection> connection = std::make_shared<Connection>();
    sd_bus* bus = nullptr;
    std::string noBus;
};

struct ServiceObject : Object {
    std::shared_ptr<Connection> connection;  // closing order does not matter
    sd_bus* bus = nullptr;
    std::string unit, path;
};

// The unit's ActiveState ("active", "inactive", "activating", ...), or the failure.
std::optional<std::string> activeState(const ServiceObject& s, ServiceCallError& out) {
    BusError err;
    char* state = nullptr;
    int r = sd_bus_get_property_string(s.bus, kDestination, s.path.c_str(), kUnitIface, "ActiveState", &err.e, &state);
    if (r < 0) {
        out = fromBus(err, r);
        return std::nullopt;
    }
    std::string v = state;
    free(state);
    return v;
}

struct JobWait {
    std::string path;
    std::optional<std::string> result;
};

int onJobRemoved(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* w = static_cast<JobWait*>(userdata);
    uint32_t id = 0;
    const char *path = nullptr, *unit = nullptr, *result = nullptr;
    if (sd_bus_message_read(m, "uoss", &id, &path, &unit, &result) >= 0 && w->path == path) w->result = result;
    return 0;
}

ServiceCallError jobFailure(const std::string& unit, const std::string& result) {
    std::string text = "Job for " + unit + " finished with result \"" + result + "\"";
    if (result == "timeout" || result == "canceled") return own(svc_code::RequestTimeout, text);
    if (result == "dependency") return own(svc_code::DependencyFailed, text);
    return own(svc_code::ProcessAborted, text);
}

class SystemdServiceManager : public ServiceManager {
public:
    Handle openManager(ServiceCallError& err) override {
        auto m = std::make_unique<ManagerObject>();
        int r = sd_bus_open_system(&m->connection->bus);
        m->bus = m->connection->bus;
        if (r < 0) {
            m->bus = m->connection->bus = nullptr;
            if (r == -EACCES || r == -EPERM) {
                err = own(svc_code::AccessDenied, "The system bus refused the connection: " + errnoText(r),
                          OsFailure::AccessDenied);
                return 0;
            }
            // No bus at all: no service manager, so no service either.
            m->noBus = errnoText(r);
            return keep(std::move(m));
        }
        // Lets a desktop's authentication agent ask for a password.
        sd_bus_set_allow_interactive_authorization(m->bus, 1);
        // The connection is made in the background; wait for the bus to take us,
        // since a bus whose policy turns our user away just hangs up.
        BusError e;
        r = sd_bus_call_method(m->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                               &e.e, nullptr, "");
        if (r < 0) {
            if (r == -ENOTCONN || r == -ECONNRESET || r == -EPERM || r == -EACCES)
                err = own(svc_code::AccessDenied, "The system bus refused the connection: " + errnoText(r),
                          OsFailure::AccessDenied);
            else
                err = fromBus(e, r);
            return 0;
        }
        return keep(std::move(m));
    }

    Handle openService(Handle manager, const std::string& name, ServiceCallError& err) override {
        auto* m = find<ManagerObject>(manager);
        if (!m) {
            err = own(svc_code::Failure, "Invalid service manager handle");
            return 0;
        }
        const std::string unit = systemdUnitName(name);
        if (!m->bus) {
            err = own(svc_code::DoesNotExist, "Unit " + unit + " does not exist: the system bus cannot be reached (" + m->noBus + ")",
                      OsFailure::NotInstalled);
            return 0;
        }
        BusError e;
        Reply reply;
        int r = sd_bus_call_method(m->bus, kDestination, kManagerPath, kManagerIface, "LoadUnit", &e.e, &reply.m, "s",
                                   unit.c_str());
        const char* path = nullptr;
        if (r >= 0) r = sd_bus_message_read(reply.m, "o", &path);
        if (r < 0) {
            err = fromBus(e, r);
            return 0;
        }
        auto s = std::make_unique<ServiceObject>();
        s->connection = m->connection;
        s->bus = m->bus;
        s->unit = unit;
        s->path = path;

        BusError pe;
        char* load = nullptr;
        r = sd_bus_get_property_string(m->bus, kDestination, path, kUnitIface, "LoadState", &pe.e, &load);
        if (r < 0) {
            err = fromBus(pe, r);
            return 0;
        }
        std::string loadState = load;
        free(load);
        if (loadState == "not-found") {
            err = own(svc_code::DoesNotExist, "Unit " + unit + " does not exist", OsFailure::NotInstalled);
            return 0;
        }
        return keep(std::move(s));
    }

    bool stop(Handle service, ServiceCallError& err) override {
        ServiceObject* s = nullptr;
        auto state = stateOf(service, s, err);
        if (!state) return false;
        // systemd accepts a stop of a stopped unit; the caller wants to know it was refused.
        if (*state == "inactive" || *state == "failed") {
            err = own(svc_code::NotActive, "Unit " + s->unit + " is not active");
            return false;
        }
        if (*state == "deactivating") {
            err = own(svc_code::CannotAcceptControl, "Unit " + s->unit + " is already stopping");
            return false;
        }
        BusError e;
        Reply reply;
        int r = sd_bus_call_method(s->bus, kDestination, kManagerPath, kManagerIface, "StopUnit", &e.e, &reply.m, "ss",
                                   s->unit.c_str(), "replace");
        if (r < 0) {
            err = fromBus(e, r);
            return false;
        }
        return true;  // accepted; the stop itself is not waited for
    }

    bool start(Handle service, ServiceCallError& err) override {
        ServiceObject* s = nullptr;
        auto state = stateOf(service, s, err);
        if (!state) return false;
        // systemd accepts a start of a running unit; the caller wants to know it already runs.
        if (*state == "active" || *state == "activating" || *state == "reloading") {
            err = own(svc_code::AlreadyRunning, "Unit " + s->unit + " is already active", OsFailure::AlreadyRunning);
            return false;
        }

        // The job's outcome comes as a signal; systemd sends it only to subscribers.
        JobWait wait;
        sd_bus_slot* slot = nullptr;
        int r = sd_bus_match_signal(s->bus, &slot, kDestination, kManagerPath, kManagerIface, "JobRemoved", onJobRemoved,
                                    &wait);
        if (r >= 0) {
            BusError se;
            if (sd_bus_call_method(s->bus, kDestination, kManagerPath, kManagerIface, "Subscribe", &se.e, nullptr, "") < 0)
                slot = sd_bus_slot_unref(slot);  // no signals will come: do not wait for one
        }
        struct SlotGuard {
            sd_bus_slot* s;
            ~SlotGuard() { sd_bus_slot_unref(s); }
        } guard{slot};

        BusError e;
        Reply reply;
        r = sd_bus_call_method(s->bus, kDestination, kManagerPath, kManagerIface, "StartUnit", &e.e, &reply.m, "ss",
                               s->unit.c_str(), "replace");
        const char* job = nullptr;
        if (r >= 0) r = sd_bus_message_read(reply.m, "o", &job);
        if (r < 0) {
            err = fromBus(e, r);
            return false;
        }
        if (!slot) return true;  // no way to follow the job: the accepted start is all we know
        wait.path = job;

        const auto deadline = std::chrono::steady_clock::now() + kStartWait;
        while (!wait.result) {
            r = sd_bus_process(s->bus, nullptr);
            if (r < 0) {
                err = own(svc_code::Failure, "Lost the system bus while " + s->unit + " was starting: " + errnoText(r));
                return false;
            }
            if (r > 0) continue;
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                err = own(svc_code::RequestTimeout, "Unit " + s->unit + " did not finish starting in time");
                return false;
            }
            r = sd_bus_wait(s->bus, static_cast<uint64_t>(left.count()));
            if (r < 0) {
                err = own(svc_code::Failure, "Lost the system bus while " + s->unit + " was starting: " + errnoText(r));
                return false;
            }
        }
        if (*wait.result == "done") return true;
        err = jobFailure(s->unit, *wait.result);
        return false;
    }

    void close(Handle handle) override { objects_.erase(handle); }

    bool query(Handle service, ServiceState& state, ServiceCallError& err) override {
        ServiceObject* s = nullptr;
        auto active = stateOf(service, s, err);
        if (!active) return false;
        if (*active == "activating") state = ServiceState::Starting;
        else if (*active == "deactivating") state = ServiceState::Stopping;
        else if (*active == "inactive" || *active == "failed") state = ServiceState::Stopped;
        else state = ServiceState::Running;  // active, reloading
        return true;
    }

    std::string describe(std::uint32_t code) override {
        if (code == svc_code::RequestTimeout)
            return "The service did not respond to the start or control request in a timely fashion";
        return {};
    }

private:
    Handle keep(std::unique_ptr<Object> o) {
        auto h = reinterpret_cast<Handle>(o.get());
        objects_[h] = std::move(o);
        return h;
    }

    template <class T>
    T* find(Handle h) {
        auto it = objects_.find(h);
        return it == objects_.end() ? nullptr : dynamic_cast<T*>(it->second.get());
    }

    // The unit behind a service handle and its ActiveState; nothing when
    // either cannot be had, with `err` saying why.
    std::optional<std::string> stateOf(Handle service, ServiceObject*& s, ServiceCallError& err) {
        s = find<ServiceObject>(service);
        if (!s) {
            err = own(svc_code::Failure, "Invalid service handle");
            return std::nullopt;
        }
        return activeState(*s, err);
    }

    std::map<Handle, std::unique_ptr<Object>> objects_;
};

}  // namespace

std::string systemdUnitName(const std::string& serviceName) {
    static const std::string suffix = ".service";
    if (serviceName.size() >= suffix.size() &&
        serviceName.compare(serviceName.size() - suffix.size(), suffix.size(), suffix) == 0)
        return serviceName;
    return serviceName + suffix;
}

std::unique_ptr<ServiceManager> makeSystemdServiceManager() { return std::make_unique<SystemdServiceManager>(); }

}  // namespace dbtool
