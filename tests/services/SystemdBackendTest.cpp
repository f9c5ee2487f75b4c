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

namespace {

struct Result {
    bool ok = false;
    ServiceCallError err;
};

enum class Op { Open, Stop, Start };

// Opens the manager and the service, runs one call, closes both.
Result run(ServiceManager& m, const std::string& name, Op op) {
    Result r;
    auto mgr = m.openManager(r.err);
    if (!mgr) return r;
    auto svc = m.openService(mgr, name, r.err);
    if (svc) {
        r.ok = op == Op::Open ? true : op == Op::Stop ? m.stop(svc, r.err) : m.start(svc, r.err);
        m.close(svc);
    }
    m.close(mgr);
    return r;
}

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
    for (const auto& c : calls()) stops += c.rfind("StopUnit", 0) == 0;
    EXPECT_EQ(stops, 1u);
}

TEST_F(SystemdBackend, StartOfAStoppedUnitWaitsForItsJobAndASecondIsRefused) {
    startBus();
    startMock(R"({"srvFrontol.service": {"ActiveState": "inactive"}})");
    auto m = makeSystemdServiceManager();

    Result first = run(*m, "srvFrontol", Op::Start);
    EXPECT_TRUE(first.ok) << first.err.description;
    EXPECT_TRUE(called("Subscribe"));
    EXPECT_TRUE(called("StartUnit srvFrontol.service replace"));

    Result second = run(*m, "srvFrontol", Op::Start);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.err.code, 1056u);
    EXPECT_EQ(second.err.kind, OsFailure::AlreadyRunning);
}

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
    for (const auto& c : cases) {
        SCOPED_TRACE(unitOf(c));
        Result r = run(*m, unitOf(c), c.op);
        EXPECT_EQ(r.ok, c.ok) << r.err.description;
        if (!c.ok) {
            EXPECT_EQ(r.err.code, c.code);
            EXPECT_EQ(r.err.kind, c.kind);
            EXPECT_NE(r.err.description.find(unitOf(c) + ".service"), std::string::npos) << r.err.description;
        }
    }
}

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
        TearDown();
        SetUp();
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
        EXPECT_EQ(open.err.description.rfind(c.description, 0), 0u) << open.err.description;

        // Through the routines: the stop is silent, the start raises what the close forgives.
        EXPECT_NO_THROW(frontol::StopNamedService(*m, frontol::kServiceName, [](frontol::ServiceStatus s) {
            EXPECT_EQ(s, frontol::ServiceStatus::Unknown) << "nothing is shown";
        }));
        try {
            frontol::StartNamedService(*m, frontol::kServiceName);
            ADD_FAILURE() << "the start should raise";
        } catch (const OsError& e) {
            EXPECT_EQ(e.code(), 1060u);
            EXPECT_EQ(e.kind(), OsFailure::NotInstalled);
            EXPECT_EQ(std::string(e.what()).rfind("System Error.  Code: 1060.\r\n" + trimSystemDescription(c.description), 0), 0u)
                << e.what();
        }
    }
}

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
    startMock(R"({"srvFrontol.service": {"deny": "org.freedesktop.DBus.Error.AccessDenied"}})");
    auto m = makeSystemdServiceManager();
    Result start = run(*m, "srvFrontol", Op::Start);
    EXPECT_FALSE(start.ok);
    EXPECT_EQ(start.err.code, 5u);
    EXPECT_EQ(start.err.kind, OsFailure::AccessDenied);
}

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
        EXPECT_EQ(r.err.description, c.description);
    }
}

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

TEST_F(SystemdBackend, HandlesOutliveEachOtherInAnyOrder) {
    startBus();
    startMock(R"({"srvFrontol.service": {"ActiveState": "active"}})");
    auto m = makeSystemdServiceManager();
    ServiceCallError err;
    auto mgr = m->openManager(err);
    auto svc = m->openService(mgr, "srvFrontol", err);
    ASSERT_TRUE(svc) << err.description;
    m->close(mgr);  // the service keeps its own reference to the connection
    EXPECT_TRUE(m->stop(svc, err)) << err.description;
    m->close(svc);
    EXPECT_FALSE(m->stop(svc, err));  // closed: refused, not a crash
}

// The whole cycle through the window: stopped at start-up, started at close.
class SystemdWindow : public PrivateSystemBus {
protected:
    void SetUp() override {
        PrivateSystemBus::SetUp();
        ini = (dir / "dbtool.ini").string();
        std::ofstream(ini) << "[frmMain]\nDE=/srv/pos/db\n";
        env.iniFileName = env.appIniPath = ini;
        env.services = services.get();
        ui::Application.setBackend(&ui);
        ui::Application.setTitle(kApplicationTitle);
    }
    void TearDown() override {
        ui::Application.setBackend(nullptr);
        PrivateSystemBus::TearDown();
    }
    std::vector<std::string> boxes() const {
        std::vector<std::string> r;
        for (const auto& e : ui.events)
            if (e.rfind("box ", 0) == 0) r.push_back(e);
        return r;
    }

    std::string ini;
    std::unique_ptr<ServiceManager> services = makeSystemdServiceManager();
    ui::HeadlessBackend ui;
    FormEnvironment env;
};

TEST_F(SystemdWindow, RunningServiceIsStoppedAtStartUpAndStartedAtClose) {
    startBus();
    startMock(R"({"srvFrontol.service": {"ActiveState": "active"}})");
    std::string panel;
    bool closed = false;
    ui.whileRunning = [&](ui::TForm& f) {
        panel = frmMain->SB->panel(0).text();
        closed = f.closeQuery();
    };
    RunApplication(ui, env);
    EXPECT_EQ(panel, frontol::kStoppedText);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(boxes().empty()) << boxes().front();
    std::vector<std::string> ops;
    for (const auto& c : calls())
        if (c.rfind("StopUnit", 0) == 0 || c.rfind("StartUnit", 0) == 0) ops.push_back(c);
    EXPECT_EQ(ops, (std::vector<std::string>{"StopUnit srvFrontol.service replace",
                                             "StartUnit srvFrontol.service replace"}));
}

// The bus turning our user away is the manager that cannot be opened: the
// error box before the window, and the remembered values are not loaded.
// The stop is waited for in the shown window: the error comes there.
TEST_F(SystemdWindow, ABusThatRefusesUsShowsTheErrorInTheWindow) {
    startBus("    <deny user=\"*\"/>\n");
    std::string de;
    ui.whileRunning = [&](ui::TForm&) { de = frmMain->DE->text(); };
    RunApplication(ui, env);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].rfind("box Работа с базой|System Error.  Code: 5.\r\nThe system bus refused the connection", 0),
              0u)
        << boxes()[0];
    EXPECT_GT(std::find(ui.events.begin(), ui.events.end(), boxes()[0]) - ui.events.begin(),
              std::find(ui.events.begin(), ui.events.end(), "window shown") - ui.events.begin());
}

// As on a machine without systemd: the window opens without a box and closes
// after one box saying that the service does not exist.
TEST_F(SystemdWindow, WithoutASystemBusTheWindowOpensQuietlyAndClosesAfterOneBox) {
    bool closed = false;
    std::vector<std::string> boxesAtShow;
    ui.whileRunning = [&](ui::TForm& f) {
        boxesAtShow = boxes();
        closed = f.closeQuery();
    };
    RunApplication(ui, env);
    EXPECT_TRUE(boxesAtShow.empty());
    EXPECT_TRUE(closed);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].rfind("box Работа с базой|System Error.  Code: 1060.\r\nUnit srvFrontol.service does not exist", 0),
              0u)
        << boxes()[0];
}

}  // namespace

namespace {

// The unit's state as a second client of the bus sees it.
std::optional<ServiceState> unitState() {
    auto m = makeSystemdServiceManager();
    ServiceCallError err;
    auto mgr = m->openManager(err);
    auto svc = mgr ? m->openService(mgr, frontol::kServiceName, err) : 0;
    std::optional<ServiceState> r;
    ServiceState s;
    if (svc && m->query(svc, s, err)) r = s;
    if (svc) m->close(svc);
    if (mgr) m->close(mgr);
    return r;
}

// A stop asked for by someone else, not waited for.
void stopWithoutWaiting() { run(*makeSystemdServiceManager(), frontol::kServiceName, Op::Stop); }

std::vector<std::string> codes(const std::vector<std::string>& boxes) {
    std::vector<std::string> r;
    for (const auto& b : boxes) {
        auto at = b.find("Code: ");
        r.push_back(at == std::string::npos ? b : b.substr(at + 6, b.find('.', at) - at - 6));
    }
    return r;
}

// A start and a stop made by another client of the bus (systemctl) reach the
// window's panel by themselves.
TEST_F(SystemdWindow, ThePanelFollowsAStateChangedFromOutside) {
    startBus();
    startMock(R"({"srvFrontol.service": {"ActiveState": "active", "stopSeconds": 0.3}})");
    env.newServiceManager = [] { return makeSystemdServiceManager(); };
    std::vector<std::string> seen;
    auto waitForPanel = [&](const std::string& text) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (frmMain->SB->panel(0).text() != text && std::chrono::steady_clock::now() < give_up) {
            ui.processMessages();
            if (seen.empty() || seen.back() != frmMain->SB->panel(0).text()) seen.push_back(frmMain->SB->panel(0).text());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return frmMain->SB->panel(0).text() == text;
    };
    auto outside = [](bool start) {
        auto m = makeSystemdServiceManager();
        ServiceCallError err;
        auto mgr = m->openManager(err);
        auto svc = m->openService(mgr, frontol::kServiceName, err);
        const bool ok = start ? m->start(svc, err) : m->stop(svc, err);
        m->close(svc);
        m->close(mgr);
        return ok;
    };
    bool started = false, stopped = false;
    ui.whileRunning = [&](ui::TForm& f) {
        ASSERT_EQ(frmMain->SB->panel(0).text(), frontol::kStoppedText);
        ASSERT_TRUE(outside(true));
        started = waitForPanel(frontol::kRunningText);
        ASSERT_TRUE(outside(false));
        stopped = waitForPanel(frontol::kStoppedText);
        f.closeQuery();
    };
    RunApplication(ui, env);
    EXPECT_TRUE(started) << ::testing::PrintToString(seen);
    EXPECT_TRUE(stopped) << ::testing::PrintToString(seen);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(SystemdWindow, StartUpWaitsForTheStopAndShowsTheState) {
    struct Case {
        const char* name;
        const char* units;
        std::string panel;
        std::optional<ServiceState> after;  // as soon as the window exists
    } cases[] = {
        {"stops at once", R"({"srvFrontol.service": {"ActiveState": "active"}})", frontol::kStoppedText,
         ServiceState::Stopped},
        {"stops in a second", R"({"srvFrontol.service": {"ActiveState": "active", "stopSeconds": 1}})",
         frontol::kStoppedText, ServiceState::Stopped},
        {"refuses to stop", R"({"srvFrontol.service": {"ActiveState": "active", "refuseStop": true}})",
         frontol::kRunningText, ServiceState::Running},
        {"already stopped", R"({"srvFrontol.service": {"ActiveState": "inactive"}})", frontol::kStoppedText,
         ServiceState::Stopped},
        {"not installed", "{}", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        startBus();
        startMock(c.units);
        ui.events.clear();
        auto form = CreateMainForm(env);
        EXPECT_EQ(unitState(), c.after);
        EXPECT_EQ(form->SB->panel(0).text(), c.panel);
        EXPECT_TRUE(boxes().empty());
        form->doDestroy();
    }
}

TEST_F(SystemdWindow, ClosesWithStubbornUnits) {
    struct Case {
        const char* name;
        const char* units;
        std::function<void()> before;  // after the start-up
        ui::CloseReason reason;
        std::vector<bool> answers;
        std::vector<std::string> boxes;
        ServiceState after;
    } cases[] = {
        {"close while the unit still stops",
         R"({"srvFrontol.service": {"ActiveState": "active", "stopSeconds": 2}})",
         [] {
             run(*makeSystemdServiceManager(), frontol::kServiceName, Op::Start);
             stopWithoutWaiting();
         },
         ui::CloseReason::User, {true}, {}, ServiceState::Running},
        {"masked: two closes leave", R"({"srvFrontol.service": {"LoadState": "masked"}})", [] {},
         ui::CloseReason::User, {false, true}, {"1058", "1058"}, ServiceState::Stopped},
        {"failing start: two closes leave", R"({"srvFrontol.service": {"result": "failed"}})", [] {},
         ui::CloseReason::User, {false, true}, {"1067", "1067"}, ServiceState::Stopped},
        {"session end while masked", R"({"srvFrontol.service": {"LoadState": "masked"}})", [] {},
         ui::CloseReason::SessionEnd, {true}, {}, ServiceState::Stopped},
        {"session end while the unit still stops",
         R"({"srvFrontol.service": {"ActiveState": "active", "stopSeconds": 2}})",
         [] {
             run(*makeSystemdServiceManager(), frontol::kServiceName, Op::Start);
             stopWithoutWaiting();
         },
         ui::CloseReason::SessionEnd, {true}, {}, ServiceState::Running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        startBus();
        startMock(c.units);
        auto form = CreateMainForm(env);
        c.before();
        ui.events.clear();
        std::vector<bool> answers;
        for (int i = 0; i < 3; ++i) {
            answers.push_back(form->closeQuery(c.reason));
            if (answers.back()) break;
        }
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(codes(boxes()), c.boxes);
        EXPECT_EQ(unitState(), c.after);
        form->doDestroy();
    }
}

TEST_F(SystemdWindow, ButtonsWithStubbornUnits) {
    struct Case {
        const char* name;
        const char* units;
        const char* button;
        std::vector<std::string> boxes;
        std::string panel;
        ServiceState after;
    } cases[] = {
        {"stop refused by the unit", R"({"srvFrontol.service": {"ActiveState": "active", "refuseStop": true}})",
         "StopBTN", {}, frontol::kRunningText, ServiceState::Running},
        {"start of a masked unit", R"({"srvFrontol.service": {"LoadState": "masked"}})", "StartBTN", {"1058"},
         frontol::kStoppedText, ServiceState::Stopped},
        {"start of a unit that fails", R"({"srvFrontol.service": {"result": "failed"}})", "StartBTN", {"1067"},
         frontol::kStoppedText, ServiceState::Stopped},
        {"start of a unit that takes a second", R"({"srvFrontol.service": {"startSeconds": 1}})", "StartBTN", {},
         frontol::kRunningText, ServiceState::Running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        startBus();
        startMock(c.units);
        auto form = CreateMainForm(env);
        ui.events.clear();
        form->control(c.button)->click();
        EXPECT_EQ(codes(boxes()), c.boxes);
        EXPECT_EQ(form->SB->panel(0).text(), c.panel);
        EXPECT_EQ(unitState(), c.after);
        form->doDestroy();
    }
}

}  // namespace
