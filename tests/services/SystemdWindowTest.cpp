// The whole service cycle through the window against a real dbus-daemon
// with a stand-in for systemd: stopped at start-up, started at close, the
// panel following the unit, stubborn units.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/MainForm.h"
#include "frontol/ServiceControl.h"
#include "tests/app/AppFixture.h"
#include "platform/services/systemd/SystemdServiceManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/headless/HeadlessBackend.h"
#include "tests/services/PrivateSystemBus.h"

using namespace dbtool;
using dbtool::testing::Op;
using dbtool::testing::PrivateSystemBus;
using dbtool::testing::run;

namespace {

// The whole cycle through the window: stopped at start-up, started at close.
class SystemdWindow : public PrivateSystemBus {
protected:
    // The base class goes first because it provides the folder the ini file is written to. The
    // table tests call this again for each case, so the file and the paths in env are renewed with
    // the folder.
    void SetUp() override {
        PrivateSystemBus::SetUp();
        ini = (dir / "dbtool.ini").string();
        std::ofstream(ini) << "[frmMain]\nDE=/srv/pos/db\n";
        env.iniFileName = env.appIniPath = ini;
        // env only borrows the manager. The fixture creates it before a bus runs and keeps the
        // same object through the buses of a table test, so it has to find the bus when it is used
        // and not when it is made.
        env.services = services.get();
        ui::Application.setBackend(&ui);
        ui::Application.setTitle(kApplicationTitle);
    }
    void TearDown() override {
        // Application is global and the backend is a member of the fixture, so the pointer must be
        // taken back before the fixture goes.
        ui::Application.setBackend(nullptr);
        PrivateSystemBus::TearDown();
    }
    // A table's case afresh: a new bus with `units`, and the window created on it.
    std::unique_ptr<TfrmMain> freshWindow(const char* units) {
        // Ends the previous case's bus, so the caller must have destroyed that case's form before
        // coming here.
        TearDown();
        SetUp();
        startBus();
        startMock(units);
        // Cleared before the window is created and not after, so that boxes() still shows what the
        // start-up itself raised.
        ui.events.clear();
        return CreateMainForm(env);
    }
    // The backend logs what happens as text lines, and a message box is logged as "box
    // title|text". The order of the log is kept.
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
    // Runs while the window is up. The panel has to be read before closeQuery, because closing
    // starts the unit again.
    ui.whileRunning = [&](ui::TForm& f) {
        panel = frmMain->SB->panel(0).text();
        closed = f.closeQuery();
    };
    RunApplication(ui, env);
    EXPECT_EQ(panel, frontol::kStoppedText);
    EXPECT_TRUE(closed);
    // gtest evaluates the streamed part only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(boxes().empty()) << boxes().front();
    std::vector<std::string> ops;
    for (const auto& c : calls())
        if (c.rfind("StopUnit", 0) == 0 || c.rfind("StartUnit", 0) == 0) ops.push_back(c);
    // Exactly one stop followed by one start. The filter above drops other calls such as
    // Subscribe, which do not matter here.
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
    // Compares positions in the event log. If "window shown" is missing, find returns the end and
    // the check fails as well.
    EXPECT_GT(std::find(ui.events.begin(), ui.events.end(), boxes()[0]) - ui.events.begin(),
              std::find(ui.events.begin(), ui.events.end(), "window shown") - ui.events.begin());
}

// As on a machine without systemd: the window opens without a box and closes
// after one box saying that the service does not exist.
TEST_F(SystemdWindow, WithoutASystemBusTheWindowOpensQuietlyAndClosesAfterOneBox) {
    // startBus is left out on purpose, so there is nothing to connect to.
    bool closed = false;
    std::vector<std::string> boxesAtShow;
    ui.whileRunning = [&](ui::TForm& f) {
        // Taken before the close, to tell boxes of the start-up from the one the close adds. A
        // missing service lets the window go at the first close, unlike a start that fails.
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
std::optional<ServiceState> unitState() { return dbtool::testing::stateOf(*makeSystemdServiceManager(), frontol::kServiceName); }

// A stop asked for by someone else, not waited for.
void stopWithoutWaiting() { run(*makeSystemdServiceManager(), frontol::kServiceName, Op::Stop); }

// Reduces each box to its error code so that the tables stay short. For "System Error.  Code:
// 1058." the digits begin 6 characters after "Code: " was found and run to the next period, giving
// "1058". A box without a code is kept whole, which makes an unexpected one readable in the
// failure.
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
    // The other tests here leave this factory unset. With it the window can make managers of its
    // own, separate from the shared one in env.services.
    env.newServiceManager = [] { return makeSystemdServiceManager(); };
    std::vector<std::string> seen;
    // Pumps messages while it waits, since the test occupies the window's thread and the panel
    // could not change otherwise. It gives up after 30 seconds, so a panel that stays behind fails
    // the test and does not hang it.
    auto waitForPanel = [&](const std::string& text) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (frmMain->SB->panel(0).text() != text && std::chrono::steady_clock::now() < give_up) {
            ui.processMessages();
            // Only changes are recorded, so a failure prints the sequence of texts and not one
            // entry for each 5 ms round.
            if (seen.empty() || seen.back() != frmMain->SB->panel(0).text()) seen.push_back(frmMain->SB->panel(0).text());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return frmMain->SB->panel(0).text() == text;
    };
    // Acts through a manager of its own, so the window learns of the change only from the bus and
    // not from its own request.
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
        // A failed ASSERT leaves only this lambda, not the test. The two flags then stay false and
        // are reported after RunApplication returns.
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

// The state is read right after the window is created, without a waiting loop, so creation itself
// must last until the stop has ended. In the one-second case an early return would show a unit
// that is still stopping. A unit that refuses to stop gives no box, only the running text.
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
        auto form = freshWindow(c.units);
        EXPECT_EQ(unitState(), c.after);
        EXPECT_EQ(form->SB->panel(0).text(), c.panel);
        EXPECT_TRUE(boxes().empty());
        // Must come before the next freshWindow, which takes the bus away from under the form.
        form->doDestroy();
    }
}

// A start that fails may hold the window back once but must not lock the user in: the first close
// shows the code and answers false, the second shows it again and answers true. At the end of a
// session there is no box and the first close goes through.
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
             // The start-up stop has already ended by now, so the unit is started again and then
             // asked to stop for 2 seconds. The close meets it half way down and must still leave
             // it running.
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
             // Returns once the stop is accepted, so the unit is still going down when the session
             // ends.
             stopWithoutWaiting();
         },
         ui::CloseReason::SessionEnd, {true}, {}, ServiceState::Running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto form = freshWindow(c.units);
        c.before();
        // Drops the boxes of the start-up and of the preparation, leaving only those raised by the
        // closes.
        ui.events.clear();
        std::vector<bool> answers;
        // Three tries are one more than the longest expected answer, {false, true}. A window that
        // refuses to go therefore shows up as a mismatch and not as an endless loop.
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

// The panel must tell what the unit really does after the press, not what was asked for: a refused
// stop leaves the running text and a failed start the stopped one. Only the failed starts raise a
// box.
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
        auto form = freshWindow(c.units);
        ui.events.clear();
        // The checks follow directly, so the click must return only when the operation is over.
        // For the unit that takes a second to start, the panel already has to say running here.
        form->control(c.button)->click();
        EXPECT_EQ(codes(boxes()), c.boxes);
        EXPECT_EQ(form->SB->panel(0).text(), c.panel);
        EXPECT_EQ(unitState(), c.after);
        form->doDestroy();
    }
}

}  // namespace

namespace {

using dbtool::testing::anyButtonEnabled;

// A unit that stays "deactivating" until the test lets it stop: the window
// is there while the start-up stop lasts, greyed, keeps every press and the
// close back, and closes (starting the unit again) once the stop has ended.
TEST_F(SystemdWindow, AStopTheManagerHoldsKeepsTheWindowsInputBack) {
    // Outside the bus's folder: a case afresh makes a new one.
    const auto mayStop = std::filesystem::temp_directory_path() / ("dbtool-may-stop-" + std::to_string(getpid()));
    // A file left by an earlier process with the same id would let the stop end at once, and the
    // held state would never be seen.
    std::filesystem::remove(mayStop);
    // Puts the state and the path into the JSON, for instance {"srvFrontol.service":
    // {"ActiveState": "active", "stopUntil": "<the path>"}}. The stop then lasts until a file
    // exists at that path.
    auto units = [&](const char* state) {
        return std::string(R"({"srvFrontol.service": {"ActiveState": ")") + state + R"(", "stopUntil": ")" +
               mayStop.string() + R"("}})";
    };
    {
        SCOPED_TRACE("the start-up stop");
        startBus();
        startMock(units("active"));
        bool pressed = false, shown = false, greyed = false;
        std::string panelAfterClose;
        // Called again and again while the window waits for an operation. It acts only once, when
        // the panel first shows the stopping text; the flag is set before the clicks, because
        // these could lead back into the hook.
        ui.duringOperation = [&](ui::TForm*) {
            if (pressed || !frmMain || frmMain->SB->panel(0).text() != frontol::kStoppingText) return;
            pressed = true;
            shown = ui.windowShown;
            greyed = !anyButtonEnabled(*frmMain);
            frmMain->StartBTN->click();
            frmMain->InfoBTN->click();
            frmMain->closeQuery();
            panelAfterClose = frmMain->SB->panel(0).text();
            // Opening the stream creates the file, and that releases the stop. It comes last so
            // that the presses and the close all meet a stop that is still held.
            std::ofstream(mayStop).flush();
        };
        RunApplication(ui, env);
        EXPECT_TRUE(pressed) << "the stop was never seen held";
        EXPECT_TRUE(shown);
        EXPECT_TRUE(greyed);
        EXPECT_EQ(panelAfterClose, std::string(frontol::kStoppingText) + kCloseHeldNote);
        EXPECT_EQ(ui.closeRequests, std::vector<bool>{false});
        EXPECT_EQ(callsStartingWith("StopUnit"), 1u);
        // A second StartUnit would mean that the click on StartBTN was carried out, either at once
        // or after the stop.
        EXPECT_EQ(callsStartingWith("StartUnit"), 1u) << "only the close's start";
        EXPECT_EQ(unitState(), ServiceState::Running);
        EXPECT_TRUE(boxes().empty());
    }
    {
        SCOPED_TRACE("StopService");
        // The unit begins inactive so that the start-up has nothing to stop. With "active" the
        // window's creation would already wait on the file, before the press under test.
        auto form = freshWindow(units("inactive").c_str());
        ASSERT_TRUE(run(*makeSystemdServiceManager(), frontol::kServiceName, Op::Start).ok);
        // The first part left the file in place, and with it the stop below would not be held.
        std::filesystem::remove(mayStop);
        const auto stopsBefore = callsStartingWith("StopUnit");
        // The starting values are the failing ones, so a hook that never gets to act cannot pass
        // the checks.
        bool pressed = false, greyed = false, closed = true;
        ui.duringOperation = [&](ui::TForm*) {
            if (pressed || form->SB->panel(0).text() != frontol::kStoppingText) return;
            pressed = true;
            greyed = !anyButtonEnabled(*form);
            form->StartBTN->click();
            form->StopBTN->click();
            form->BackupBTN->click();
            closed = form->closeQuery();
            std::ofstream(mayStop).flush();
        };
        // The click lasts as long as the stop, and the hook runs inside it. The buttons must be
        // usable again once it returns.
        form->StopBTN->click();
        EXPECT_TRUE(pressed) << "the stop was never seen held";
        EXPECT_TRUE(greyed);
        EXPECT_FALSE(closed);
        EXPECT_TRUE(anyButtonEnabled(*form));
        EXPECT_EQ(form->SB->panel(0).text(), frontol::kStoppedText);
        // Presses made during the stop are dropped and not queued: a StartBTN click carried out
        // later would leave the unit running. The refused close leaves nothing behind either,
        // since the single StartUnit counted below came from outside.
        EXPECT_EQ(unitState(), ServiceState::Stopped) << "a press of StartService ran";
        EXPECT_EQ(callsStartingWith("StopUnit"), stopsBefore + 1) << "the press's";
        EXPECT_EQ(callsStartingWith("StartUnit"), 1u) << "the one from outside";
        EXPECT_TRUE(form->mBackup->lines().all().empty()) << "a backup ran";
        EXPECT_TRUE(boxes().empty());
        form->doDestroy();
    }
    // The file lies outside the fixture's folder, so it is removed here by hand.
    std::filesystem::remove(mayStop);
}

}  // namespace
