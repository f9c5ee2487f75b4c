// The systemd service manager against a real dbus-daemon, with a stand-in for
// systemd's manager object on it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <algorithm>

#include "app/MainForm.h"
#include "frontol/ServiceControl.h"
#include "platform/services/systemd/SystemdServiceManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/headless/HeadlessBackend.h"
#include "tests/services/PrivateSystemBus.h"

using namespace dbtool;
using dbtool::testing::PrivateSystemBus;
using dbtool::testing::Op;
using dbtool::testing::Result;
using dbtool::testing::run;

namespace {

// Gives the text of the OsError that f raises, or an empty string when f returns normally, so a
// prefix check on the result also fails when nothing was raised. Other exception types pass
// through to the test.
std::string osMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const OsError& e) {
        return e.what();
    }
    return "";
}

using SystemdBackend = PrivateSystemBus;

TEST_F(SystemdBackend, StopOfARunningUnitIsAcceptedAndASecondIsRefused) {
    startBus();
    startMock(R"({"srvFrontol.service": {"ActiveState": "active"}})");
    auto m = makeSystemdServiceManager();

    Result first = run(*m, "srvFrontol", Op::Stop);
    EXPECT_TRUE(first.ok) << first.err.description;
    EXPECT_TRUE(called("StopUnit srvFrontol.service replace"));

    Result second = run(*m, "srvFrontol", Op::Stop);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.err.code, 1062u);
    EXPECT_EQ(second.err.kind, OsFailure::Other);
    // systemd would accept it: the refusal is ours, nothing is sent.
    std::size_t stops = 0;
    // rfind with position 0 can match only at the start of the string, which makes it a prefix
    // test; the bool then adds 0 or 1 to the count.
    for (const auto& c : calls()) stops += c.rfind("StopUnit", 0) == 0;
    EXPECT_EQ(stops, 1u);
}

// Start has a failure kind of its own for a repeated request, AlreadyRunning, where the repeated
// stop above gives only Other. Callers can tell the two apart without looking at the code.
TEST_F(SystemdBackend, StartOfAStoppedUnitWaitsForItsJobAndASecondIsRefused) {
    startBus();
    startMock(R"({"srvFrontol.service": {"ActiveState": "inactive"}})");
    auto m = makeSystemdServiceManager();

    Result first = run(*m, "srvFrontol", Op::Start);
    EXPECT_TRUE(first.ok) << first.err.description;
    // systemd sends its job signals only while some client is subscribed, so waiting for a job's
    // end depends on this call.
    EXPECT_TRUE(called("Subscribe"));
    EXPECT_TRUE(called("StartUnit srvFrontol.service replace"));

    Result second = run(*m, "srvFrontol", Op::Start);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.err.code, 1056u);
    EXPECT_EQ(second.err.kind, OsFailure::AlreadyRunning);
}

// Maps the unit states to what a request gets. A unit on its way up or reloading counts as
// running, and "failed" counts as stopped. "deactivating" refuses a stop with 1061 but accepts a
// start.
TEST_F(SystemdBackend, WhatEachUnitStateAnswers) {
    struct Case {
        const char* state;
        Op op;
        bool ok;
        std::uint32_t code;
        OsFailure kind;
    } cases[] = {
        {"active", Op::Stop, true, 0, OsFailure::Other},
        {"activating", Op::Stop, true, 0, OsFailure::Other},
        {"reloading", Op::Stop, true, 0, OsFailure::Other},
        {"inactive", Op::Stop, false, 1062, OsFailure::Other},
        {"failed", Op::Stop, false, 1062, OsFailure::Other},
        {"deactivating", Op::Stop, false, 1061, OsFailure::Other},
        {"active", Op::Start, false, 1056, OsFailure::AlreadyRunning},
        {"activating", Op::Start, false, 1056, OsFailure::AlreadyRunning},
        {"reloading", Op::Start, false, 1056, OsFailure::AlreadyRunning},
        {"inactive", Op::Start, true, 0, OsFailure::Other},
        {"failed", Op::Start, true, 0, OsFailure::Other},
        {"deactivating", Op::Start, true, 0, OsFailure::Other},
    };
    // One unit per case on one bus.
    auto unitOf = [](const Case& c) { return std::string(c.op == Op::Stop ? "stop-" : "start-") + c.state; };
    std::string units = "{";
    for (const auto& c : cases)
        units += (units.size() > 1 ? ", \"" : "\"") + unitOf(c) + ".service\": {\"ActiveState\": \"" + c.state + "\"}";
    units += "}";
    startBus();
    startMock(units);
    auto m = makeSystemdServiceManager();
    // The cases share one bus and each request may change its unit, so the "stop-" and "start-"
    // prefixes keep two cases with the same state from touching the same unit.
    for (const auto& c : cases) {
        SCOPED_TRACE(unitOf(c));
        Result r = run(*m, unitOf(c), c.op);
        EXPECT_EQ(r.ok, c.ok) << r.err.description;
        // The code and kind in the accepted rows are only fillers and are not compared.
        if (!c.ok) {
            EXPECT_EQ(r.err.code, c.code);
            EXPECT_EQ(r.err.kind, c.kind);
            EXPECT_NE(r.err.description.find(unitOf(c) + ".service"), std::string::npos) << r.err.description;
        }
    }
}

// Five different causes, from a unit that is not there to a bus that is not there, must end in the
// same code and kind, because the callers decide by these and not by the text.
TEST_F(SystemdBackend, AMissingUnitIsAServiceThatDoesNotExist) {
    struct Case {
        const char* name;
        bool bus, mock, stub;
        const char* units;
        const char* description;  // the start of it
    } cases[] = {
        {"load state not-found", true, true, false, "{}", "Unit srvFrontol.service does not exist"},
        {"NoSuchUnit from LoadUnit", true, true, false, R"({"srvFrontol.service": {"noSuchUnit": true}})",
         "Unit srvFrontol.service not found."},
        {"a bus without systemd", true, false, false, "", "The name org.freedesktop.systemd1 was not provided"},
        // As Debian's systemd package leaves it for a bus that runs without systemd.
        {"systemd installed, not running", true, false, true, "", "Process org.freedesktop.systemd1 exited"},
        {"no bus at all", false, false, false, "",
         "Unit srvFrontol.service does not exist: the system bus cannot be reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // gtest runs this pair once per test, so the loop repeats it to give the case its own
        // folder and bus. The calls stay balanced: the first TearDown matches gtest's SetUp, and
        // gtest's last TearDown matches the loop's last SetUp.
        TearDown();
        SetUp();
        // The bus starts this program when someone calls the name, and /bin/false exits at once
        // without claiming it. The stream is a temporary, so the file is written and closed before
        // the bus starts.
        if (c.stub) {
            std::filesystem::create_directories(dir / "services");
            std::ofstream(dir / "services" / "org.freedesktop.systemd1.service")
                << "[D-BUS Service]\nName=org.freedesktop.systemd1\nExec=/bin/false\n";
        }
        if (c.bus) startBus("", c.stub ? "  <servicedir>" + (dir / "services").string() + "</servicedir>\n" : "");
        if (c.mock) startMock(c.units);
        auto m = makeSystemdServiceManager();

        Result open = run(*m, "srvFrontol", Op::Open);
        EXPECT_FALSE(open.ok);
        EXPECT_EQ(open.err.code, 1060u);
        EXPECT_EQ(open.err.kind, OsFailure::NotInstalled);
        // Only the beginning is compared, which leaves the rest of the message open.
        EXPECT_EQ(open.err.description.rfind(c.description, 0), 0u) << open.err.description;

        // Through the routines: the stop is silent, the start raises what the close forgives.
        EXPECT_NO_THROW(frontol::StopNamedService(*m, frontol::kServiceName, [](frontol::ServiceStatus s) {
            EXPECT_EQ(s, frontol::ServiceStatus::Unknown) << "nothing is shown";
        }));
        // Written out instead of EXPECT_THROW because the code, kind and text of the exception are
        // checked as well.
        try {
            frontol::StartNamedService(*m, frontol::kServiceName);
            ADD_FAILURE() << "the start should raise";
        } catch (const OsError& e) {
            EXPECT_EQ(e.code(), 1060u);
            EXPECT_EQ(e.kind(), OsFailure::NotInstalled);
            // The raised text is held to the trimmed description, while the result of the plain
            // open above is held to the untrimmed one.
            EXPECT_EQ(std::string(e.what()).rfind("System Error.  Code: 1060.\r\n" + trimSystemDescription(c.description), 0), 0u)
                << e.what();
        }
    }
}

// A refusal can come from the manager, as a D-Bus error named by "deny", or from the daemon's own
// policy before the manager sees the call. Both must give code 5 and AccessDenied.
TEST_F(SystemdBackend, AccessDenied) {
    struct Case {
        const char* name;
        std::string policy;  // rules of the bus itself
        const char* units;
        const char* description;  // a part of it
    } cases[] = {
        {"polkit refuses, no agent to ask", "",
         R"({"srvFrontol.service": {"ActiveState": "active", "deny": "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"}})",
         "Interactive authentication required"},
        {"polkit refuses after asking", "",
         R"({"srvFrontol.service": {"ActiveState": "active", "deny": "org.freedesktop.DBus.Error.AccessDenied"}})",
         "Access denied"},
        {"the bus refuses the call",
         "    <deny send_destination=\"org.freedesktop.systemd1\" send_interface=\"org.freedesktop.systemd1.Manager\" "
         "send_member=\"StopUnit\"/>\n"
         "    <deny send_destination=\"org.freedesktop.systemd1\" send_interface=\"org.freedesktop.systemd1.Manager\" "
         "send_member=\"StartUnit\"/>\n",
         R"({"srvFrontol.service": {"ActiveState": "active"}})", "Rejected send message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        startBus(c.policy);
        startMock(c.units);
        auto m = makeSystemdServiceManager();

        // The policy case denies only the StopUnit and StartUnit members, so looking the unit up
        // still works and the refusal meets the stop itself.
        Result stop = run(*m, "srvFrontol", Op::Stop);
        EXPECT_FALSE(stop.ok);
        EXPECT_EQ(stop.err.code, 5u);
        EXPECT_EQ(stop.err.kind, OsFailure::AccessDenied);
        EXPECT_NE(stop.err.description.find(c.description), std::string::npos) << stop.err.description;

        // A refused stop at start-up is reported: the service still runs.
        std::string raised = osMessage([&] { frontol::StopNamedService(*m, frontol::kServiceName, nullptr); });
        EXPECT_EQ(raised.rfind("System Error.  Code: 5.\r\n", 0), 0u) << raised;
    }
    // A start refused the same way: the unit must be stopped for the start to be tried.
    TearDown();
    SetUp();
    startBus();
    // No ActiveState is given, which leaves the unit startable. With "active" the start would be
    // refused with 1056 before the denial could show.
    startMock(R"({"srvFrontol.service": {"deny": "org.freedesktop.DBus.Error.AccessDenied"}})");
    auto m = makeSystemdServiceManager();
    Result start = run(*m, "srvFrontol", Op::Start);
    EXPECT_FALSE(start.ok);
    EXPECT_EQ(start.err.code, 5u);
    EXPECT_EQ(start.err.kind, OsFailure::AccessDenied);
}

// A start can be accepted and still fail through the result of its job, so success may be reported
// only after the job has ended. The results "failed", "dependency" and "timeout" each have their
// own code, and a masked unit has another.
TEST_F(SystemdBackend, StartsThatFail) {
    struct Case {
        const char* units;
        std::uint32_t code;
        const char* description;
    } cases[] = {
        {R"({"srvFrontol.service": {"result": "failed"}})", 1067,
         "Job for srvFrontol.service finished with result \"failed\""},
        {R"({"srvFrontol.service": {"result": "dependency"}})", 1068,
         "Job for srvFrontol.service finished with result \"dependency\""},
        {R"({"srvFrontol.service": {"result": "timeout"}})", 1053,
         "Job for srvFrontol.service finished with result \"timeout\""},
        {R"({"srvFrontol.service": {"LoadState": "masked"}})", 1058, "Unit srvFrontol.service is masked."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.units);
        TearDown();
        SetUp();
        startBus();
        startMock(c.units);
        auto m = makeSystemdServiceManager();
        Result r = run(*m, "srvFrontol", Op::Start);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err.code, c.code);
        EXPECT_EQ(r.err.kind, OsFailure::Other);
        // Compared whole, unlike the bus's own messages, so a change of wording here breaks the
        // test.
        EXPECT_EQ(r.err.description, c.description);
    }
}

// An empty name must not be mistaken for a missing unit: it gives 123 although the bus is up and
// would have given 1060 for an unknown name. The suffix is added only where it is lacking.
TEST_F(SystemdBackend, AnInvalidNameIsRefusedAsSuch) {
    startBus();
    startMock("{}");
    auto m = makeSystemdServiceManager();
    Result r = run(*m, "", Op::Open);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err.code, 123u);
    EXPECT_EQ(systemdUnitName("srvFrontol"), "srvFrontol.service");
    EXPECT_EQ(systemdUnitName("srvFrontol.service"), "srvFrontol.service");
}

// Closes the manager handle before the service handle, the reverse of the usual order, and then
// uses the service handle both before and after its own close.
TEST_F(SystemdBackend, HandlesOutliveEachOtherInAnyOrder) {
    startBus();
    startMock(R"({"srvFrontol.service": {"ActiveState": "active"}})");
    auto m = makeSystemdServiceManager();
    ServiceCallError err;
    auto mgr = m->openManager(err);
    auto svc = m->openService(mgr, "srvFrontol", err);
    // Stops the test here on failure, since the steps below need an open service.
    ASSERT_TRUE(svc) << err.description;
    m->close(mgr);  // the service keeps its own reference to the connection
    EXPECT_TRUE(m->stop(svc, err)) << err.description;
    m->close(svc);
    EXPECT_FALSE(m->stop(svc, err));  // closed: refused, not a crash
}

}  // namespace
