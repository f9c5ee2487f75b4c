#pragma once
// Holds a worker (an operation's work, a service routine at a state query)
// until the test's thread lets it go: a test that races a thread holds it
// instead of sleeping.
#include <condition_variable>
#include <mutex>

namespace dbtool::testing {

class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace dbtool::testing
