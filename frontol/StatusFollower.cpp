#include "frontol/StatusFollower.h"

#include <optional>

namespace dbtool::frontol {

namespace {

ServiceStatus statusOf(ServiceState s) {
    switch (s) {
        case ServiceState::Stopped: return ServiceStatus::Stopped;
        case ServiceState::Starting: return ServiceStatus::Starting;
        case ServiceState::Stopping: return ServiceStatus::Stopping;
        case ServiceState::Running: return ServiceStatus::Running;
    }
    return ServiceStatus::Unknown;
}

}  // namespace

StatusFollower::StatusFollower(std::unique_ptr<ServiceManager> manager, std::string name, Changed changed,
                               std::chrono::milliseconds every)
    : manager_(std::move(manager)), name_(std::move(name)), changed_(std::move(changed)), every_(every) {
    thread_ = std::thread([this] { run(); });
}

StatusFollower::~StatusFollower() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
}

void StatusFollower::shown(ServiceStatus s) {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_ = s;
    ++news_;
}

bool StatusFollower::current(std::uint64_t news) {
    std::lock_guard<std::mutex> lock(mutex_);
    return news == news_;
}

void StatusFollower::run() {
    ServiceManager& m = *manager_;
    ServiceManager::Handle scm = 0, service = 0;
    auto closeAll = [&] {
        if (service) m.close(service);
        if (scm) m.close(scm);
        service = scm = 0;
    };
    for (;;) {
        // The handles are kept from one look to the next; after a failure
        // (a service removed, a bus gone) they are opened afresh.
        std::optional<ServiceStatus> now;
        ServiceCallError err;
        try {
            if (!scm) scm = m.openManager(err);
            if (scm && !service) {
                service = m.openService(scm, name_, err);
                if (!service && err.kind == OsFailure::NotInstalled) now = ServiceStatus::Unknown;
            }
            ServiceState state;
            if (service) {
                if (m.query(service, state, err))
                    now = statusOf(state);
                else
                    closeAll();
            }
        } catch (const std::exception&) {
            closeAll();  // a manager that failed unexpectedly: asked again next time
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (now && now != shown_) {
            shown_ = now;
            const std::uint64_t news = ++news_;
            lock.unlock();
            changed_(*now, news);
            lock.lock();
        }
        if (stop_.wait_for(lock, every_, [this] { return stopping_; })) break;
    }
    closeAll();
}

}  // namespace dbtool::frontol
