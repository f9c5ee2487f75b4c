#include "frontol/StatusFollower.h"

#include <optional>

namespace dbtool::frontol {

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
    // The manager's handle is kept from one look to the next; the service's
    // is opened for each look only: an open handle would keep a service that
    // is deleted (an update of the POS) from going until the tool ends.
    ServiceManager::Handle scm = 0;
    for (;;) {
        std::optional<ServiceStatus> now;
        ServiceCallError err;
        try {
            if (!scm) scm = m.openManager(err);
            if (scm) {
                struct Service {
                    ServiceManager& m;
                    ServiceManager::Handle h;
                    ~Service() {
                        if (h) m.close(h);
                    }
                } service{m, m.openService(scm, name_, err)};
                ServiceState state;
                if (!service.h && err.kind == OsFailure::NotInstalled)
                    now = ServiceStatus::Unknown;
                else if (service.h && m.query(service.h, state, err))
                    now = StatusOf(state);
                if (!service.h && err.kind != OsFailure::NotInstalled) {
                    m.close(scm);  // a manager gone (a bus lost): opened afresh next time
                    scm = 0;
                }
            }
        } catch (const std::exception&) {
            // A manager that failed unexpectedly: asked afresh next time.
            if (scm) m.close(scm);
            scm = 0;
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
    if (scm) m.close(scm);
}

}  // namespace dbtool::frontol
