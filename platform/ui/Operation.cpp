#include "platform/ui/Operation.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/ui/Application.h"

namespace dbtool::ui {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kProbeEvery = std::chrono::milliseconds(250);

struct State {
    std::mutex mutex;
    std::condition_variable changed;          // a call queued, or the work ended
    std::deque<std::function<void()>> queue;  // guarded by mutex
    bool workEnded = false;                   // guarded by mutex

    std::atomic<bool> running{false};
    std::atomic<std::thread::id> worker{};

    // Window thread only (and the worker before workEnded).
    std::thread thread;
    std::exception_ptr workError;
    std::function<Progress()> probe;
    Clock::time_point nextProbe;
    std::exception_ptr drainError;  // a posted call that raised
    bool closeHeld = false, sessionEndHeld = false;
    std::function<void(const std::optional<Progress>&)> display;
    std::function<void(const OperationState&)> stateDisplay;
};

State& state() {
    // Never destroyed: a process that exits from inside a wait (Qt when the
    // window system is gone) still has a worker, which must not be destroyed
    // joinable by the static destructors.
    static State& s = *new State;
    return s;
}

bool isWorker() {
    State& s = state();
    return s.running && std::this_thread::get_id() == s.worker.load();
}

void showState(State& s) {
    if (s.stateDisplay) s.stateDisplay({s.running.load(), s.closeHeld});
}

void showProgress(State& s) {
    if (!s.probe) return;
    const Progress p = s.probe();
    if (s.display) s.display(p);
    Application.backend().showTaskbarProgress(p.percent);
}

}  // namespace

bool Operation::running() { return state().running; }

bool Operation::onWorker() { return isWorker(); }

void Operation::run(const std::function<void()>& work, std::function<Progress()> probe) {
    if (isWorker()) {
        // An operation's own step: it is already off the window's thread.
        work();
        return;
    }
    // Input is dropped while an operation runs; a second one cannot start.
    if (!start(work, std::move(probe))) return;
    finish();
}

bool Operation::start(std::function<void()> work, std::function<Progress()> probe) {
    State& s = state();
    if (s.running || s.thread.joinable()) return false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.queue.clear();
        s.workEnded = false;
    }
    s.probe = std::move(probe);
    s.nextProbe = Clock::now();
    s.drainError = s.workError = nullptr;
    s.closeHeld = s.sessionEndHeld = false;
    s.running = true;
    showState(s);

    UiBackend& backend = Application.backend();
    s.thread = std::thread([&s, &backend, work = std::move(work)] {
        s.worker = std::this_thread::get_id();
        try {
            work();
        } catch (...) {
            s.workError = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.workEnded = true;
        }
        s.changed.notify_all();
        backend.wakeOperation();
    });
    return true;
}

void Operation::finish() {
    State& s = state();
    if (!s.thread.joinable()) return;
    UiBackend& backend = Application.backend();
    try {
        backend.waitForOperation();
    } catch (...) {
        if (!s.drainError) s.drainError = std::current_exception();
    }
    // The loop may have ended early by an error while the work waits for a
    // call (a box): what it queues still runs here, or it would never end.
    while (!drain()) {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.changed.wait(lock, [&s] { return !s.queue.empty() || s.workEnded; });
    }
    s.thread.join();

    s.running = false;
    s.worker = std::thread::id();
    if (s.probe) {
        if (s.display) s.display(std::nullopt);
        backend.showTaskbarProgress(-1);
    }
    s.probe = {};
    const bool closeHeld = s.closeHeld, sessionEnd = s.sessionEndHeld;
    s.closeHeld = s.sessionEndHeld = false;
    // Input made during the work is dropped before the buttons take clicks again.
    backend.dropLateInput();
    showState(s);
    if (closeHeld) backend.requestClose(sessionEnd);

    const std::exception_ptr workError = s.workError, drainError = s.drainError;
    s.workError = s.drainError = nullptr;
    if (workError) std::rethrow_exception(workError);
    if (drainError) std::rethrow_exception(drainError);
}

void Operation::post(std::function<void()> fn) {
    if (!isWorker()) {
        fn();
        return;
    }
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.queue.push_back(std::move(fn));
    }
    s.changed.notify_all();
    Application.backend().wakeOperation();
}

void Operation::call(const std::function<void()>& fn) {
    if (!isWorker()) {
        fn();
        return;
    }
    struct Reply {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::exception_ptr error;
    };
    auto reply = std::make_shared<Reply>();
    post([reply, &fn] {
        try {
            fn();
        } catch (...) {
            reply->error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(reply->mutex);
        reply->finished = true;
        reply->done.notify_one();
    });
    std::unique_lock<std::mutex> lock(reply->mutex);
    reply->done.wait(lock, [&] { return reply->finished; });
    if (reply->error) std::rethrow_exception(reply->error);
}

bool Operation::drain() {
    State& s = state();
    std::deque<std::function<void()>> batch;
    bool ended;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        batch.swap(s.queue);
        ended = s.workEnded;
    }
    for (auto& fn : batch) {
        try {
            fn();
        } catch (...) {
            if (!s.drainError) s.drainError = std::current_exception();
        }
    }
    if (!ended && s.probe && Clock::now() >= s.nextProbe) {
        s.nextProbe = Clock::now() + kProbeEvery;
        try {
            showProgress(s);
        } catch (...) {
            // A figure that cannot be read is not worth stopping for.
        }
    }
    if (!ended) return false;
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.queue.empty();
}

int Operation::msUntilProbe() {
    State& s = state();
    if (!s.probe) return static_cast<int>(kProbeEvery.count());
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s.nextProbe - Clock::now()).count();
    return left < 0 ? 0 : left > kProbeEvery.count() ? static_cast<int>(kProbeEvery.count()) : static_cast<int>(left);
}

void Operation::holdClose(bool sessionEnd) {
    State& s = state();
    if (!s.running) return;
    const bool first = !s.closeHeld;
    s.closeHeld = true;
    s.sessionEndHeld = s.sessionEndHeld || sessionEnd;
    if (first) showState(s);
}

void Operation::setProgressDisplay(std::function<void(const std::optional<Progress>&)> display) {
    state().display = std::move(display);
}

void Operation::setStateDisplay(std::function<void(const OperationState&)> display) {
    state().stateDisplay = std::move(display);
}

}  // namespace dbtool::ui
