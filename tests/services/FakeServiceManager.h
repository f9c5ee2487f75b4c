#pragma once
// A service manager with one service whose state the test sets, that hands out
// distinct handles and keeps track of every handle still open. A service in a
// transition settles after a number of state queries, as a real one does after
// a while.
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/services/ServiceManager.h"

namespace dbtool::testing {

struct FakeServiceManager : ServiceManager {
    enum class State { Running, Stopped, Missing, Stopping, Starting };

    State state = State::Stopped;
    // Where an accepted stop and a start leave the service, and where a
    // transition ends after `settleAfter` queries.
    State stopLeaves = State::Stopped, startLeaves = State::Running;
    State stoppingEnds = State::Stopped, startingEnds = State::Running;
    int settleAfter = 3;
    bool queryUnsupported = false;
    // After a stop it takes, the manager still says Running for this many looks.
    int runningLooksAfterStop = 0;
    // A stop while starting is taken and has no effect (Wine's manager passes it on).
    bool stopTakenWhileStarting = false;
    // At this query (numbered from 1) the manager loses every handle open
    // then: each later call with one of them fails with "invalid handle".
    int loseHandlesAtQuery = 0;
    // The same at the first stop or start: that call, and every later one with them, fails.
    bool loseHandlesAtStop = false, loseHandlesAtStart = false;
    // Queries (numbered from 1) that fail as a busy manager's may.
    int failQueriesFrom = 0, failQueries = 0;
    std::string installedName = "srvFrontol";
    // Failures forced on one call, whatever the state.
    std::optional<ServiceCallError> managerError, serviceError, stopError, startError;
    // The call throws instead of answering (a backend that fails unexpectedly).
    bool stopThrows = false, startThrows = false;

    // Every call in order: "openManager", "openService srvFrontol", "stop", "start",
    // "close service", "close manager".
    std::vector<std::string> calls;
    // Faults the routines made: a handle closed twice, unknown, or of the wrong kind.
    std::vector<std::string> misuse;

    std::size_t openCount() const { return open_.size(); }

    Handle openManager(ServiceCallError& err) override {
        calls.push_back("openManager");
        if (managerError) {
            err = *managerError;
            return 0;
        }
        return issue("manager");
    }

    Handle openService(Handle manager, const std::string& name, ServiceCallError& err) override {
        calls.push_back("openService " + name);
        expect(manager, "manager");
        if (serviceError) {
            err = *serviceError;
            return 0;
        }
        if (state == State::Missing || name != installedName) {
            err = {1060, "The specified service does not exist as an installed service.\r\n", OsFailure::NotInstalled};
            return 0;
        }
        return issue("service");
    }

    bool stop(Handle service, ServiceCallError& err) override {
        calls.push_back("stop");
        expect(service, "service");
        if (onStop) onStop(*this);
        if (stopThrows) throw std::runtime_error("backend failed during stop");
        if (lostAt(loseHandlesAtStop, service, err)) return false;
        if (stopError) {
            err = *stopError;
            return false;
        }
        if (state == State::Starting && stopTakenWhileStarting) return true;  // and goes on starting
        if (state == State::Stopping || state == State::Starting) {
            err = {1061, "The service cannot accept control messages at this time.\r\n", OsFailure::Other};
            return false;
        }
        if (state != State::Running) {
            err = {1062, "The service has not been started.\r\n", OsFailure::Other};
            return false;
        }
        enter(stopLeaves);
        lagging_ = runningLooksAfterStop;
        return true;
    }

    bool start(Handle service, ServiceCallError& err) override {
        calls.push_back("start");
        expect(service, "service");
        if (startThrows) throw std::runtime_error("backend failed during start");
        if (lostAt(loseHandlesAtStart, service, err)) return false;
        if (startError) {
            err = *startError;
            return false;
        }
        // As Windows: also for a service that is still starting or stopping.
        if (state == State::Running || state == State::Starting || state == State::Stopping) {
            err = {1056, "An instance of the service is already running.\r\n", OsFailure::AlreadyRunning};
            return false;
        }
        enter(startLeaves);
        ++starts;
        return true;
    }

    bool query(Handle service, ServiceState& out, ServiceCallError& err) override {
        ++queries;
        if (onQuery) onQuery(queries);
        expect(service, "service");
        if (queryUnsupported) return ServiceManager::query(service, out, err);
        if (queries == loseHandlesAtQuery)
            for (const auto& h : open_) lost_.insert(h.first);
        if (lost_.count(service)) {
            err = {6, "The handle is invalid.\r\n", OsFailure::Other};
            return false;
        }
        if (queries >= failQueriesFrom && queries < failQueriesFrom + failQueries) {
            err = {6, "The handle is invalid.\r\n", OsFailure::Other};
            return false;
        }
        if (state == State::Missing) {  // removed while a handle was open
            err = {1060, "The specified service does not exist as an installed service.\r\n", OsFailure::NotInstalled};
            return false;
        }
        if (lagging_ > 0) {
            --lagging_;
            out = ServiceState::Running;
            return true;
        }
        if ((state == State::Stopping || state == State::Starting) && --left_ <= 0)
            state = state == State::Stopping ? stoppingEnds : startingEnds;
        switch (state) {
            case State::Stopping: out = ServiceState::Stopping; break;
            case State::Starting: out = ServiceState::Starting; break;
            case State::Running: out = ServiceState::Running; break;
            default: out = ServiceState::Stopped; break;
        }
        return true;
    }

    std::string describe(std::uint32_t code) override { return "description of " + std::to_string(code); }

    int queries = 0, starts = 0;
    // Called at each state query with its number, on the thread that asks
    // (the window's worker): a test holds the routine there.
    std::function<void(int)> onQuery;
    // Called at each stop before it is answered: a test changes the answer.
    std::function<void(FakeServiceManager&)> onStop;

    // Puts the service into a state, transitions counted afresh.
    void enter(State s) {
        state = s;
        left_ = settleAfter;
    }

    void close(Handle handle) override {
        auto it = open_.find(handle);
        if (it == open_.end()) {
            misuse.push_back("close of a handle not open: " + std::to_string(handle));
            return;
        }
        calls.push_back("close " + it->second);
        open_.erase(it);
    }

private:
    Handle issue(const std::string& kind) {
        Handle h = next_++;
        open_[h] = kind;
        return h;
    }
    void expect(Handle h, const std::string& kind) {
        auto it = open_.find(h);
        if (it == open_.end() || it->second != kind)
            misuse.push_back("a " + kind + " call with handle " + std::to_string(h));
    }

    Handle next_ = 100;
    int left_ = 0;
    int lagging_ = 0;
    std::map<Handle, std::string> open_;
    std::set<Handle> lost_;

    // `when` set: every open handle is lost now, once. A lost `h` fails the call.
    bool lostAt(bool& when, Handle h, ServiceCallError& err) {
        if (when)
            for (const auto& o : open_) lost_.insert(o.first);
        when = false;
        if (!lost_.count(h)) return false;
        err = {6, "The handle is invalid.\r\n", OsFailure::Other};
        return true;
    }
};

}  // namespace dbtool::testing
