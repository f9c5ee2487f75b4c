#pragma once
// The POS service's state as it changes from outside the tool (the Services
// console, sc, systemctl): a thread of its own asks a manager of its own, a
// few times a second, and tells each change. Asking is one cheap call
// (QueryServiceStatus, the unit's ActiveState); the thread never touches the
// window.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "frontol/ServiceControl.h"

namespace dbtool::frontol {

class StatusFollower {
public:
    // `changed` runs on the follower's thread with each new status (Unknown:
    // the service is missing; the first is the state it finds) and the
    // number of that news for current().
    using Changed = std::function<void(ServiceStatus, std::uint64_t news)>;
    StatusFollower(std::unique_ptr<ServiceManager> manager, std::string name, Changed changed,
                   std::chrono::milliseconds every = std::chrono::milliseconds(500));
    // Any thread: what the window shows now, also from other news (the
    // tool's own routines); only a state that differs from it is told.
    void shown(ServiceStatus s);
    // Whether news is still the latest: nothing was shown since it was told
    // (news that arrives after a fresher report is stale).
    bool current(std::uint64_t news);
    // Stops the thread and waits for it.
    ~StatusFollower();
    StatusFollower(const StatusFollower&) = delete;
    StatusFollower& operator=(const StatusFollower&) = delete;

private:
    void run();

    std::unique_ptr<ServiceManager> manager_;
    std::string name_;
    Changed changed_;
    std::chrono::milliseconds every_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;               // guarded by mutex_
    std::optional<ServiceStatus> shown_;  // guarded by mutex_
    std::uint64_t news_ = 0;              // guarded by mutex_: one more at each shown() and each news
    std::thread thread_;
};

}  // namespace dbtool::frontol
