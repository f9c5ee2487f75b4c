// The stop and start routines against every answer a service manager can give:
// what is raised, what state is reported, and that every handle is closed,
// service first.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "frontol/ServiceControl.h"
#include "frontol/StatusFollower.h"
#include "tests/services/FakeServiceManager.h"

using namespace dbtool;
using namespace dbtool::frontol;
using dbtool::testing::FakeServiceManager;
using State = FakeServiceManager::State;
using S = ServiceStatus;

namespace {

// The text ends in a full stop and a line break as system messages do. The rows expect "Access is
// denied" without either, so they also check that the end is trimmed.
const ServiceCallError kAccessDenied{5, "Access is denied.\r\n", OsFailure::AccessDenied};

enum class Routine { Stop, Start };

// One row: `arrange` prepares a new fake, the routine runs once, and the other members say what
// must be seen afterwards. Rows that set no state rely on the one a new fake begins with.
struct Case {
    const char* name;
    Routine routine;
    std::function<void(FakeServiceManager&)> arrange;
    // Empty: nothing raised.
    std::string raised;
    // Compared in every row. Other also stands for "nothing raised" and for an exception that is
    // no OsError, because the test's own variable starts with that value.
    OsFailure kind = OsFailure::Other;
    std::vector<ServiceStatus> reported;
    // The exact sequence, closings included, so an additional attempt or a wrong order of closing
    // fails the row.
    std::vector<std::string> calls;
};

// Also expected where the call is refused or throws: once both handles are open, both are closed
// whatever comes of the stop.
const std::vector<std::string> kFullStop = {"openManager", "openService srvFrontol", "stop", "close service",
                                            "close manager"};
const std::vector<std::string> kFullStart = {"openManager", "openService srvFrontol", "start", "close service",
                                             "close manager"};
// With no service handle obtained there is nothing to stop, start or close but the manager.
const std::vector<std::string> kNoService = {"openManager", "openService srvFrontol", "close manager"};

// The routines differ on a service that cannot be opened: a stop raises nothing and reports
// Unknown, a start reports Unknown and raises the error. A refused manager is raised by both, with
// nothing reported and nothing to close. An error with code 0 gets a fixed text, and its own
// message is not used.
const Case kCases[] = {
    // Stop
    {"stop: manager refused", Routine::Stop, [](auto& m) { m.managerError = kAccessDenied; },
     "System Error.  Code: 5.\r\nAccess is denied", OsFailure::AccessDenied, {}, {"openManager"}},
    {"stop: manager fails with code 0", Routine::Stop,
     [](auto& m) { m.managerError = ServiceCallError{0, "", OsFailure::Other}; }, "A call to an OS function failed",
     OsFailure::Other, {}, {"openManager"}},
    {"stop: service not installed", Routine::Stop, [](auto& m) { m.state = State::Missing; }, "", OsFailure::Other,
     {S::Unknown}, kNoService},
    {"stop: service open refused", Routine::Stop, [](auto& m) { m.serviceError = kAccessDenied; }, "",
     OsFailure::Other, {S::Unknown}, kNoService},
    {"stop: service not running", Routine::Stop, [](auto& m) { m.state = State::Stopped; }, "", OsFailure::Other,
     {S::Stopped}, kFullStop},
    // Asked once more: a service that was still starting may run by now.
    {"stop: cannot accept the stop now", Routine::Stop,
     [](auto& m) {
         // The error stays set, so the second stop is refused as well. Code 1061 is not raised;
         // the report of Running is what tells that the service was not stopped.
         m.state = State::Running;
         m.stopError = ServiceCallError{1061, "The service cannot accept control messages at this time.",
                                        OsFailure::Other};
     },
     "", OsFailure::Other, {S::Running},
     {"openManager", "openService srvFrontol", "stop", "stop", "close service", "close manager"}},
    {"stop: accepted", Routine::Stop, [](auto& m) { m.state = State::Running; }, "", OsFailure::Other, {S::Stopped},
     kFullStop},
    {"stop: refused for lack of rights", Routine::Stop,
     [](auto& m) {
         // Unlike 1061, missing rights are raised, yet the state is still reported before the
         // error reaches the caller.
         m.state = State::Running;
         m.stopError = kAccessDenied;
     },
     "System Error.  Code: 5.\r\nAccess is denied", OsFailure::AccessDenied, {S::Running}, kFullStop},
    {"stop: backend throws", Routine::Stop,
     [](auto& m) {
         // An exception out of the manager passes through with its own text and no state is
         // reported, but the calls still end with both closings.
         m.state = State::Running;
         m.stopThrows = true;
     },
     "backend failed during stop", OsFailure::Other, {}, kFullStop},
    // Start
    {"start: manager refused", Routine::Start, [](auto& m) { m.managerError = kAccessDenied; },
     "System Error.  Code: 5.\r\nAccess is denied", OsFailure::AccessDenied, {}, {"openManager"}},
    {"start: service not installed", Routine::Start, [](auto& m) { m.state = State::Missing; },
     "System Error.  Code: 1060.\r\nThe specified service does not exist as an installed service",
     OsFailure::NotInstalled, {S::Unknown}, kNoService},
    {"start: service open refused", Routine::Start, [](auto& m) { m.serviceError = kAccessDenied; },
     "System Error.  Code: 5.\r\nAccess is denied", OsFailure::AccessDenied, {S::Unknown}, kNoService},
    {"start: already running", Routine::Start, [](auto& m) { m.state = State::Running; },
     "System Error.  Code: 1056.\r\nAn instance of the service is already running", OsFailure::AlreadyRunning,
     {S::Running}, kFullStart},
    {"start: disabled", Routine::Start,
     [](auto& m) {
         // The dots and the blank at the end are there to be trimmed: the expected text stops at
         // "disabled".
         m.startError = ServiceCallError{1058, "The service cannot be started, either because it is disabled... ",
                                         OsFailure::Other};
     },
     "System Error.  Code: 1058.\r\nThe service cannot be started, either because it is disabled", OsFailure::Other,
     {S::Stopped}, kFullStart},
    {"start: fails with code 0", Routine::Start,
     [](auto& m) { m.startError = ServiceCallError{0, "ignored", OsFailure::Other}; },
     "A call to an OS function failed", OsFailure::Other, {S::Stopped}, kFullStart},
    {"start: succeeds", Routine::Start, [](auto& m) { m.state = State::Stopped; }, "", OsFailure::Other,
     {S::Running}, kFullStart},
    {"start: backend throws", Routine::Start, [](auto& m) { m.startThrows = true; }, "backend failed during start",
     OsFailure::Other, {}, kFullStart},
};

TEST(ServiceRoutines, FailureTable) {
    // Each row gets a fake of its own, so handles, calls and states of one row cannot reach the
    // next.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeServiceManager m;
        c.arrange(m);
        std::vector<ServiceStatus> reported;
        auto report = [&](ServiceStatus st) { reported.push_back(st); };
        std::string raised;
        OsFailure kind = OsFailure::Other;
        try {
            if (c.routine == Routine::Stop)
                StopNamedService(m, kServiceName, report);
            else
                StartNamedService(m, kServiceName, report);
        } catch (const OsError& e) {
            raised = e.what();
            kind = e.kind();
        } catch (const std::exception& e) {
            // Takes what a throwing backend raises. `kind` keeps its first value here, as such an
            // exception has none.
            raised = e.what();
        }
        EXPECT_EQ(raised, c.raised);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(reported, c.reported);
        EXPECT_EQ(m.calls, c.calls);
        EXPECT_EQ(m.openCount(), 0u) << "handles left open";
        EXPECT_TRUE(m.misuse.empty()) << m.misuse.front();
    }
}

TEST(ServiceRoutines, AnErrorOfTheStatusWriteStillClosesBothHandles) {
    FakeServiceManager m;
    m.state = State::Running;
    // The report comes after the stop has been carried out, from code that still holds both
    // handles. They must be given back although the caller's function throws, and its exception
    // must come out unchanged.
    EXPECT_THROW(StopNamedService(m, kServiceName, [](ServiceStatus) { throw std::runtime_error("status bar gone"); }),
                 std::runtime_error);
    EXPECT_EQ(m.calls, kFullStop);
    EXPECT_EQ(m.openCount(), 0u);
}

TEST(ServiceRoutines, StopStartCycleFollowsTheService) {
    FakeServiceManager m;
    m.state = State::Running;
    std::vector<ServiceStatus> shown;
    StopNamedService(m, kServiceName, [&](ServiceStatus st) { shown.push_back(st); });
    // The fake refuses this one, but for a stop the wanted state is already there: nothing is
    // raised, and Stopped is reported again.
    StopNamedService(m, kServiceName, [&](ServiceStatus st) { shown.push_back(st); });  // refused: already stopped
    EXPECT_EQ(shown, (std::vector<ServiceStatus>{S::Stopped, S::Stopped}));
    EXPECT_EQ(m.state, State::Stopped);
    StartNamedService(m, kServiceName);
    EXPECT_EQ(m.state, State::Running);
    try {
        StartNamedService(m, kServiceName);
        // Without this line a second start that raised nothing would skip the catch and pass
        // unnoticed.
        ADD_FAILURE() << "a second start should raise";
    } catch (const OsError& e) {
        EXPECT_EQ(e.code(), 1056u);
        EXPECT_EQ(e.kind(), OsFailure::AlreadyRunning);
    }
    EXPECT_EQ(m.state, State::Running);
    EXPECT_EQ(m.openCount(), 0u);
}

// A manager that fails a few looks while the service stops (Wine's does,
// when busy): the wait goes on and ends only when the service has stopped.
TEST(ServiceRoutines, LooksThatFailNowAndThenDoNotEndTheWait) {
    for (Routine routine : {Routine::Stop, Routine::Start}) {
        FakeServiceManager m;
        m.state = routine == Routine::Stop ? State::Running : State::Stopped;
        // The call only begins the change, so the routine has to keep looking until the service
        // has settled. The failing looks are set to fall into that wait.
        m.stopLeaves = State::Stopping;
        m.startLeaves = State::Starting;
        m.settleAfter = 6;
        m.failQueriesFrom = 2;
        m.failQueries = 3;
        std::vector<ServiceStatus> shown;
        const auto tell = [&](ServiceStatus st) { shown.push_back(st); };
        // The limit of ten seconds is far more than a few looks one millisecond apart need, so a
        // slow machine does not end the wait early.
        const ServiceWaits waits{std::chrono::milliseconds(10000), std::chrono::milliseconds(1)};
        if (routine == Routine::Stop) {
            StopNamedService(m, kServiceName, tell, waits);
            EXPECT_EQ(m.state, State::Stopped);
            // Exactly two reports for many looks: a state is told when it changes, and a look that
            // fails is not told as Unknown.
            EXPECT_EQ(shown, (std::vector<ServiceStatus>{S::Stopping, S::Stopped}));
        } else {
            StartNamedService(m, kServiceName, tell, waits);
            EXPECT_EQ(m.state, State::Running);
            EXPECT_EQ(shown, (std::vector<ServiceStatus>{S::Starting, S::Running}));
        }
        // More than 2 + 3 looks, the numbers set above for the failing ones, so the routine did go
        // on looking after them.
        EXPECT_GT(m.queries, 5);
        EXPECT_EQ(m.openCount(), 0u);
    }
}

// A manager that loses the handles it gave (Wine's, when the connection to
// it breaks under load): the wait opens both afresh and follows the stop to
// its end; every handle is closed once.
TEST(ServiceRoutines, AWaitWhoseHandlesAreLostOpensThemAfresh) {
    FakeServiceManager m;
    m.state = State::Running;
    m.stopLeaves = State::Stopping;
    m.settleAfter = 4;
    // The loss at 2 comes before the 4 of settleAfter, that is, while the stop is still under way.
    // Later than that the wait would be over and no second opening needed.
    m.loseHandlesAtQuery = 2;
    std::vector<ServiceStatus> shown;
    StopNamedService(m, kServiceName, [&](ServiceStatus st) { shown.push_back(st); },
                     ServiceWaits{std::chrono::milliseconds(10000), std::chrono::milliseconds(5)});
    EXPECT_EQ(m.state, State::Stopped);
    EXPECT_EQ(shown, (std::vector<ServiceStatus>{S::Stopping, S::Stopped}));
    // One opening at the start and one after the loss. A third would mean that handles still good
    // were thrown away.
    EXPECT_EQ(std::count(m.calls.begin(), m.calls.end(), "openManager"), 2);
    EXPECT_EQ(m.openCount(), 0u);
    EXPECT_TRUE(m.misuse.empty()) << ::testing::PrintToString(m.misuse);
}


// The same before the stop or the start is asked: the manager refuses the
// call with "invalid handle", and it is made again on handles opened afresh.
TEST(ServiceRoutines, ACallRefusedForALostHandleIsMadeAgainOnFreshOnes) {
    const ServiceWaits waits{std::chrono::milliseconds(10000), std::chrono::milliseconds(5)};
    for (const Routine r : {Routine::Stop, Routine::Start}) {
        SCOPED_TRACE(r == Routine::Stop ? "stop" : "start");
        FakeServiceManager m;
        // The routine begins from the state opposite to the one it should reach; otherwise the
        // call would be refused for another reason than the lost handle.
        m.state = r == Routine::Stop ? State::Running : State::Stopped;
        (r == Routine::Stop ? m.loseHandlesAtStop : m.loseHandlesAtStart) = true;
        std::vector<ServiceStatus> shown;
        auto tell = [&](ServiceStatus st) { shown.push_back(st); };
        if (r == Routine::Stop)
            EXPECT_NO_THROW(StopNamedService(m, kServiceName, tell, waits));
        else
            EXPECT_NO_THROW(StartNamedService(m, kServiceName, tell, waits));
        EXPECT_EQ(m.state, r == Routine::Stop ? State::Stopped : State::Running);
        // A single report: the refused first call leaves no trace for the user, neither a state
        // nor an error.
        EXPECT_EQ(shown, std::vector<ServiceStatus>{r == Routine::Stop ? S::Stopped : S::Running});
        // The refused call and its repetition. More would mean that a call already accepted was
        // made again.
        EXPECT_EQ(std::count(m.calls.begin(), m.calls.end(), r == Routine::Stop ? "stop" : "start"), 2);
        EXPECT_EQ(m.openCount(), 0u);
        EXPECT_TRUE(m.misuse.empty()) << ::testing::PrintToString(m.misuse);
    }
}

}  // namespace

namespace {

// A service in a transition: the routines follow it to its end, within their
// limit, and tell the transition as soon as they wait for it.
TEST(ServiceRoutines, Transitions) {
    // Rows with settleAfter = 1 << 30 are meant to reach the limit: 200 ms with a pause of 1 ms
    // allow some 200 looks, far from 1073741824.
    const ServiceWaits quick{std::chrono::milliseconds(200), std::chrono::milliseconds(1)};
    // Hides the Case above within this test. Errors are compared by code here, because the
    // routines raise some of their own, such as 1053 and 1067, whose text is checked separately.
    struct Case {
        const char* name;
        Routine routine;
        std::function<void(FakeServiceManager&)> arrange;
        std::uint32_t raised;  // 0: nothing raised
        OsFailure kind;
        std::vector<ServiceStatus> reported;
        // Separates errors that look alike: 1053 with 0 means that the service never stopped and
        // no start was made, 1053 with 1 that it was started and did not come up in time.
        int starts;  // starts the manager carried out
    } cases[] = {
        {"stop: slow, followed until stopped", Routine::Stop,
         [](auto& m) {
             m.state = State::Running;
             m.stopLeaves = State::Stopping;
         },
         0, OsFailure::Other, {S::Stopping, S::Stopped}, 0},
        {"stop: stopping for longer than the limit", Routine::Stop,
         [](auto& m) {
             m.state = State::Running;
             m.stopLeaves = State::Stopping;
             // Reaching the limit is no error for a stop. The last report, Stopping, is what the
             // caller is left with.
             m.settleAfter = 1 << 30;
         },
         0, OsFailure::Other, {S::Stopping}, 0},
        {"stop: already stopping, followed too", Routine::Stop, [](auto& m) { m.enter(State::Stopping); }, 0,
         OsFailure::Other, {S::Stopping, S::Stopped}, 0},
        {"stop: still starting, waited for and stopped", Routine::Stop, [](auto& m) { m.enter(State::Starting); }, 0,
         OsFailure::Other, {S::Starting, S::Stopped}, 0},
        {"stop: taken, and shown by the manager only some looks later", Routine::Stop,
         [](auto& m) {
             // The stop is accepted, but the next looks still show the service running. That must
             // be neither reported as Running nor taken for a refusal; the expected reports go
             // straight to Stopping.
             m.state = State::Running;
             m.stopLeaves = State::Stopping;
             m.runningLooksAfterStop = 4;
         },
         0, OsFailure::Other, {S::Stopping, S::Stopped}, 0},
        {"stop: taken while starting and not acted on, asked again once running", Routine::Stop,
         [](auto& m) {
             // Accepting the stop is not enough here: the service goes on to run, so the routine
             // has to see that and ask again. Starting is reported once, and Running, passed on
             // the way, is not.
             m.stopTakenWhileStarting = true;
             m.enter(State::Starting);
         },
         0, OsFailure::Other, {S::Starting, S::Stopped}, 0},
        {"stop: refused while starting, running by the look after", Routine::Stop,
         [](auto& m) {
             m.state = State::Running;
             int calls = 0;
             // The counter is captured by value and kept in the stored function, as `arrange` has
             // returned by the time it runs. The first stop sets 1061 and is refused; the second
             // clears it and is accepted, so only Stopped is reported.
             m.onStop = [calls](FakeServiceManager& f) mutable {
                 if (++calls == 1) f.stopError = ServiceCallError{1061, "cannot accept now", OsFailure::Other};
                 else f.stopError.reset();
             };
         },
         0, OsFailure::Other, {S::Stopped}, 0},
        {"stop: starting for longer than the limit", Routine::Stop,
         [](auto& m) {
             m.settleAfter = 1 << 30;
             m.enter(State::Starting);
         },
         0, OsFailure::Other, {S::Starting}, 0},
        {"stop: the manager cannot tell, the accepted stop is believed", Routine::Stop,
         [](auto& m) {
             m.state = State::Running;
             // With no state to look at, the answer to the call is all there is: an accepted stop
             // counts as Stopped. The next row has its stop refused, which proves no state, so
             // nothing is reported.
             m.queryUnsupported = true;
         },
         0, OsFailure::Other, {S::Stopped}, 0},
        {"stop: the manager cannot tell, a refused stop says nothing", Routine::Stop,
         [](auto& m) { m.queryUnsupported = true; }, 0, OsFailure::Other, {}, 0},
        {"start: still stopping, waited for and started", Routine::Start, [](auto& m) { m.enter(State::Stopping); }, 0,
         OsFailure::Other, {S::Stopping, S::Running}, 1},
        {"start: stopping for longer than the limit", Routine::Start,
         [](auto& m) {
             // Nothing can be started before the stop has ended, so the routine gives up with 1053
             // without having made a start that was carried out.
             m.settleAfter = 1 << 30;
             m.enter(State::Stopping);
         },
         1053, OsFailure::Other, {S::Stopping}, 0},
        {"start: still starting is running", Routine::Start,
         [](auto& m) {
             // A service that someone else is starting counts as running already: 1056 is raised
             // with Starting reported, and its end is not waited for.
             m.settleAfter = 1 << 30;
             m.enter(State::Starting);
         },
         1056, OsFailure::AlreadyRunning, {S::Starting}, 0},
        {"start: slow, followed until running", Routine::Start, [](auto& m) { m.startLeaves = State::Starting; }, 0,
         OsFailure::Other, {S::Starting, S::Running}, 1},
        {"start: ends again at once", Routine::Start,
         [](auto& m) {
             // The start is carried out and the service then falls back to Stopped. The routine
             // takes that as a failed start, 1067, instead of waiting until the limit.
             m.startLeaves = State::Starting;
             m.startingEnds = State::Stopped;
         },
         1067, OsFailure::Other, {S::Starting, S::Stopped}, 1},
        {"start: starting for longer than the limit", Routine::Start,
         [](auto& m) {
             m.startLeaves = State::Starting;
             m.settleAfter = 1 << 30;
         },
         1053, OsFailure::Other, {S::Starting}, 1},
        {"start: the manager cannot tell, 1056 is believed", Routine::Start,
         [](auto& m) {
             // The refusal itself tells the state here: 1056 means running, so Running is reported
             // although no look is possible.
             m.state = State::Running;
             m.queryUnsupported = true;
         },
         1056, OsFailure::AlreadyRunning, {S::Running}, 0},
        {"start: the manager cannot tell, a start is believed", Routine::Start,
         [](auto& m) { m.queryUnsupported = true; }, 0, OsFailure::Other, {S::Running}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServiceManager m;
        c.arrange(m);
        std::vector<ServiceStatus> reported;
        auto report = [&](ServiceStatus st) { reported.push_back(st); };
        std::uint32_t raised = 0;
        OsFailure kind = OsFailure::Other;
        try {
            if (c.routine == Routine::Stop)
                StopNamedService(m, kServiceName, report, quick);
            else
                StartNamedService(m, kServiceName, report, quick);
        } catch (const OsError& e) {
            raised = e.code();
            kind = e.kind();
            if (raised != 1056) {  // the routine's own errors carry the system's description
                // For 1053 the whole text is "System Error.  Code: 1053.\r\ndescription of 1053".
                // A 1056 is left out, since it carries the message of the refused call.
                EXPECT_EQ(std::string(e.what()), "System Error.  Code: " + std::to_string(raised) +
                                                     ".\r\ndescription of " + std::to_string(raised));
            }
        }
        EXPECT_EQ(raised, c.raised);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(reported, c.reported);
        EXPECT_EQ(m.starts, c.starts);
        EXPECT_EQ(m.openCount(), 0u);
        EXPECT_TRUE(m.misuse.empty());
    }
}

}  // namespace

namespace {

// The fake behind a lock: the follower asks it from a thread of its own and
// owns this manager; the test keeps the fake.
struct Locked {
    std::mutex mutex;
    FakeServiceManager fake;
    template <class F>
    auto with(F f) {
        // Held for the whole of `f`, so `f` must not call `with` again: the mutex is not
        // recursive. The plain `auto` return type hands out a copy, not a reference into the fake
        // that would be used without the lock.
        std::lock_guard<std::mutex> lock(mutex);
        return f(fake);
    }
};

// Passes each call and its handles on unchanged. The lock is taken per call, so a change made by
// the test may fall between two calls of the follower, as it can with a real service.
struct LockedManager : ServiceManager {
    explicit LockedManager(std::shared_ptr<Locked> l) : locked(std::move(l)) {}
    // Shared with the test: the follower destroys its manager when it ends, and the fake must
    // still be there to be asked for open handles.
    std::shared_ptr<Locked> locked;
    Handle openManager(ServiceCallError& err) override {
        return locked->with([&](auto& m) { return m.openManager(err); });
    }
    Handle openService(Handle h, const std::string& n, ServiceCallError& err) override {
        return locked->with([&](auto& m) { return m.openService(h, n, err); });
    }
    bool stop(Handle h, ServiceCallError& err) override {
        return locked->with([&](auto& m) { return m.stop(h, err); });
    }
    bool start(Handle h, ServiceCallError& err) override {
        return locked->with([&](auto& m) { return m.start(h, err); });
    }
    bool query(Handle h, ServiceState& s, ServiceCallError& err) override {
        return locked->with([&](auto& m) { return m.query(h, s, err); });
    }
    void close(Handle h) override {
        locked->with([&](auto& m) { m.close(h); });
    }
};

// What the follower told, and a wait for the next news (no timing: a test
// that gets no news fails at the bound instead of hanging).
struct News {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<ServiceStatus> told;
    // Runs on the follower's thread while the test waits on its own; `told` is therefore touched
    // only under the mutex.
    void add(ServiceStatus s) {
        std::lock_guard<std::mutex> lock(mutex);
        told.push_back(s);
        cv.notify_all();
    }
    bool waitFor(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is checked before sleeping and after each wake-up, so news that came
        // before the call counts and a wake-up without news does not. False means 30 seconds went
        // by with fewer than n.
        return cv.wait_for(lock, std::chrono::seconds(30), [&] { return told.size() >= n; });
    }
};

TEST(StatusFollower, TellsEachChangeMadeFromOutsideOnceAndClosesItsHandles) {
    auto m = std::make_shared<Locked>();
    m->fake.state = State::Running;
    // Declared before the follower and so destroyed after it, also when an ASSERT leaves the test
    // early: the callback refers to it.
    News news;
    {
        StatusFollower follower(std::make_unique<LockedManager>(m), kServiceName,
                                [&](ServiceStatus s, std::uint64_t) { news.add(s); }, std::chrono::milliseconds(1));
        // Each change waits for the news of the one before. Two changes in a row could both fall
        // between two looks, and the first would never be told.
        ASSERT_TRUE(news.waitFor(1));
        m->with([](auto& f) { return f.state = State::Stopped; });
        ASSERT_TRUE(news.waitFor(2));
        // Removing the service is told as Unknown, and the follower has to keep trying to open it,
        // or the Running set next would not be noticed.
        m->with([](auto& f) { return f.state = State::Missing; });
        ASSERT_TRUE(news.waitFor(3));
        m->with([](auto& f) { return f.state = State::Running; });
        ASSERT_TRUE(news.waitFor(4));
        // The same state asked again and again is told once.
        const int queries = m->with([](auto& f) { return f.queries; });
        while (m->with([](auto& f) { return f.queries; }) < queries + 5) std::this_thread::yield();
        // The follower is still running and could add to the list during the comparison. This lock
        // is released before the follower is destroyed, being declared after it, so ending the
        // follower cannot wait for a lock held here.
        std::lock_guard<std::mutex> lock(news.mutex);
        EXPECT_EQ(news.told, (std::vector<ServiceStatus>{S::Running, S::Stopped, S::Unknown, S::Running}));
    }
    // Asked only after the block has ended the follower, as it keeps its handles open while it
    // runs. The fake is read without the lock here, which relies on the follower's thread being
    // over.
    EXPECT_EQ(m->fake.openCount(), 0u) << "handles left open";
    EXPECT_TRUE(m->fake.misuse.empty());
}

}  // namespace
