// The stop and start routines against every answer a service manager can give:
// what is raised, what is shown, and that every handle is closed, service first.
#include <gtest/gtest.h>

#include <functional>

#include "frontol/ServiceControl.h"
#include "tests/services/FakeServiceManager.h"

using namespace dbtool;
using namespace dbtool::frontol;
using dbtool::testing::FakeServiceManager;
using State = FakeServiceManager::State;

namespace {

const ServiceCallError kAccessDenied{5, "Access is denied.\r\n", OsFailure::AccessDenied};

enum class Routine { Stop, Start };

struct Case {
    const char* name;
    Routine routine;
    std::function<void(FakeServiceManager&)> arrange;
    // Empty: nothing raised.
    std::string raised;
    OsFailure kind = OsFailure::Other;
    bool stoppedShown = false;
    std::vector<std::string> calls;
};

const std::vector<std::string> kFullStop = {"openManager", "openService srvFrontol", "stop", "close service",
                                            "close manager"};
const std::vector<std::string> kFullStart = {"openManager", "openService srvFrontol", "start", "close service",
                                             "close manager"};
const std::vector<std::string> kNoService = {"openManager", "openService srvFrontol", "close manager"};

const Case kCases[] = {
    // Stop
    {"stop: manager refused", Routine::Stop, [](auto& m) { m.managerError = kAccessDenied; },
     "System Error.  Code: 5.\r\nAccess is denied", OsFailure::AccessDenied, false, {"openManager"}},
    {"stop: manager fails with code 0", Routine::Stop,
     [](auto& m) { m.managerError = ServiceCallError{0, "", OsFailure::Other}; }, "A call to an OS function failed",
     OsFailure::Other, false, {"openManager"}},
    {"stop: service not installed", Routine::Stop, [](auto& m) { m.state = State::Missing; }, "", OsFailure::Other,
     false, kNoService},
    {"stop: service open refused", Routine::Stop, [](auto& m) { m.serviceError = kAccessDenied; }, "",
     OsFailure::Other, false, kNoService},
    {"stop: service not running", Routine::Stop, [](auto& m) { m.state = State::Stopped; }, "", OsFailure::Other,
     false, kFullStop},
    {"stop: already stopping", Routine::Stop,
     [](auto& m) {
         m.state = State::Running;
         m.stopError = ServiceCallError{1061, "The service cannot accept control messages at this time.",
                                        OsFailure::Other};
     },
     "", OsFailure::Other, false, kFullStop},
    {"stop: accepted", Routine::Stop, [](auto& m) { m.state = State::Running; }, "", OsFailure::Other, true,
     kFullStop},
    {"stop: refused for lack of rights", Routine::Stop,
     [](auto& m) {
         m.state = State::Running;
         m.stopError = kAccessDenied;
     },
     "System Error.  Code: 5.\r\nAccess is denied", OsFailure::AccessDenied, false, kFullStop},
    {"stop: backend throws", Routine::Stop,
     [](auto& m) {
         m.state = State::Running;
         m.stopThrows = true;
     },
     "backend failed during stop", OsFailure::Other, false, kFullStop},
    // Start
    {"start: manager refused", Routine::Start, [](auto& m) { m.managerError = kAccessDenied; },
     "System Error.  Code: 5.\r\nAccess is denied", OsFailure::AccessDenied, false, {"openManager"}},
    {"start: service not installed", Routine::Start, [](auto& m) { m.state = State::Missing; },
     "System Error.  Code: 1060.\r\nThe specified service does not exist as an installed service",
     OsFailure::NotInstalled, false, kNoService},
    {"start: service open refused", Routine::Start, [](auto& m) { m.serviceError = kAccessDenied; },
     "System Error.  Code: 5.\r\nAccess is denied", OsFailure::AccessDenied, false, kNoService},
    {"start: already running", Routine::Start, [](auto& m) { m.state = State::Running; },
     "System Error.  Code: 1056.\r\nAn instance of the service is already running", OsFailure::AlreadyRunning, false,
     kFullStart},
    {"start: disabled", Routine::Start,
     [](auto& m) {
         m.startError = ServiceCallError{1058, "The service cannot be started, either because it is disabled... ",
                                         OsFailure::Other};
     },
     "System Error.  Code: 1058.\r\nThe service cannot be started, either because it is disabled", OsFailure::Other,
     false, kFullStart},
    {"start: fails with code 0", Routine::Start,
     [](auto& m) { m.startError = ServiceCallError{0, "ignored", OsFailure::Other}; },
     "A call to an OS function failed", OsFailure::Other, false, kFullStart},
    {"start: succeeds", Routine::Start, [](auto& m) { m.state = State::Stopped; }, "", OsFailure::Other, false,
     kFullStart},
    {"start: backend throws", Routine::Start, [](auto& m) { m.startThrows = true; }, "backend failed during start",
     OsFailure::Other, false, kFullStart},
};

TEST(ServiceRoutines, FailureTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeServiceManager m;
        c.arrange(m);
        int stoppedShown = 0;
        std::string raised;
        OsFailure kind = OsFailure::Other;
        try {
            if (c.routine == Routine::Stop)
                StopNamedService(m, kServiceName, [&] { ++stoppedShown; });
            else
                StartNamedService(m, kServiceName);
        } catch (const OsError& e) {
            raised = e.what();
            kind = e.kind();
        } catch (const std::exception& e) {
            raised = e.what();
        }
        EXPECT_EQ(raised, c.raised);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(stoppedShown, c.stoppedShown ? 1 : 0);
        EXPECT_EQ(m.calls, c.calls);
        EXPECT_EQ(m.openCount(), 0u) << "handles left open";
        EXPECT_TRUE(m.misuse.empty()) << m.misuse.front();
    }
}

TEST(ServiceRoutines, AnErrorOfTheStatusWriteStillClosesBothHandles) {
    FakeServiceManager m;
    m.state = State::Running;
    EXPECT_THROW(StopNamedService(m, kServiceName, [] { throw std::runtime_error("status bar gone"); }),
                 std::runtime_error);
    EXPECT_EQ(m.calls, kFullStop);
    EXPECT_EQ(m.openCount(), 0u);
}

TEST(ServiceRoutines, StopStartCycleFollowsTheService) {
    FakeServiceManager m;
    m.state = State::Running;
    int shown = 0;
    StopNamedService(m, kServiceName, [&] { ++shown; });
    StopNamedService(m, kServiceName, [&] { ++shown; });  // refused: already stopped
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(m.state, State::Stopped);
    StartNamedService(m, kServiceName);
    EXPECT_EQ(m.state, State::Running);
    try {
        StartNamedService(m, kServiceName);
        ADD_FAILURE() << "a second start should raise";
    } catch (const OsError& e) {
        EXPECT_EQ(e.code(), 1056u);
        EXPECT_EQ(e.kind(), OsFailure::AlreadyRunning);
    }
    EXPECT_EQ(m.state, State::Running);
    EXPECT_EQ(m.openCount(), 0u);
}

}  // namespace
