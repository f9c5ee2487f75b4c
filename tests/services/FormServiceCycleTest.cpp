// The service cycle through the real main window: the stop at start-up, the
// start at close (with what a close by the user and a session end do when the
// start fails), the status text, and the two service buttons.
#include <gtest/gtest.h>

#include "frontol/ServiceControl.h"
#include "tests/services/FakeServiceManager.h"
#include "tests/services/FormFixture.h"

using namespace dbtool;
using dbtool::testing::FakeServiceManager;
using State = FakeServiceManager::State;

namespace {

// DE and FE are expected back in the window's two fields, and fadmin in AdminProgramPath.
const std::string kIni =
    "[frmMain]\nDE=/srv/pos/db\nFE=/srv/pos/db/Arhiv/last.gbk\n[setup]\nfadmin=/opt/frontol/admin\n";
// Boxes are compared as whole event lines: the caption, a bar, then the code and the message on
// two lines.
const std::string kNotInstalledBox =
    "box Работа с базой|System Error.  Code: 1060.\r\nThe specified service does not exist as an installed service.";
const std::string kAccessDeniedBox = "box Работа с базой|System Error.  Code: 5.\r\nAccess is denied.";
const std::string kAlreadyRunningBox =
    "box Работа с базой|System Error.  Code: 1056.\r\nAn instance of the service is already running.";
const std::string kDisabledBox =
    "box Работа с базой|System Error.  Code: 1058.\r\nThe service cannot be started, either because it is disabled.";

// The code and message given here come back in the box constants, so a change to one needs the
// same change in the other.
const ServiceCallError kAccessDenied{5, "Access is denied.", OsFailure::AccessDenied};
const ServiceCallError kDisabled{1058, "The service cannot be started, either because it is disabled.",
                                 OsFailure::Other};
const ServiceCallError kAborted{1067, "The process terminated unexpectedly.", OsFailure::Other};
// It has no box constant: a refused stop is expected to stay quiet, at start-up and from the
// button alike.
const ServiceCallError kRefusesStop{1052, "The requested control is not valid for this service.", OsFailure::Other};
const std::string kAbortedBox = "box Работа с базой|System Error.  Code: 1067.\r\nThe process terminated unexpectedly.";

class ServiceCycle : public dbtool::testing::FormFixture {
protected:
    // The base goes first, because it makes the directory and the path that writeIni needs.
    void SetUp() override {
        FormFixture::SetUp();
        env.services = &services;
        writeIni(kIni);
    }

    // Leaves out the window events, so a case can compare its boxes, in order, without listing the
    // rest.
    std::vector<std::string> boxEvents() const {
        std::vector<std::string> r;
        for (const auto& e : ui.events)
            if (e.rfind("box ", 0) == 0) r.push_back(e);
        return r;
    }

    // env keeps the address of this object. The cases reset it by assignment, which leaves the
    // address valid; the same holds for ui, whose address the application object has.
    FakeServiceManager services;
};

// Each case is a whole run of the application. No case asks the window to close, so the state
// afterwards is still the one the start-up stop left.
TEST_F(ServiceCycle, StartUp) {
    struct Case {
        const char* name;
        std::function<void(FakeServiceManager&)> arrange;
        std::string panel, de, fe;
        std::vector<std::string> boxes;
        State after;
    } cases[] = {
        {"service running", [](auto& s) { s.state = State::Running; }, frontol::kStoppedText, "/srv/pos/db",
         "/srv/pos/db/Arhiv/last.gbk", {}, State::Stopped},
        {"service stopped", [](auto& s) { s.state = State::Stopped; }, frontol::kStoppedText, "/srv/pos/db",
         "/srv/pos/db/Arhiv/last.gbk", {}, State::Stopped},
        // Said only once it has stopped.
        {"service stops slowly",
         [](auto& s) {
             s.state = State::Running;
             // The stop call only gets the service as far as Stopping. Stopped at the end, with
             // the stopped text in the panel, shows that the start-up waits out the transition.
             s.stopLeaves = State::Stopping;
         },
         frontol::kStoppedText, "/srv/pos/db", "/srv/pos/db/Arhiv/last.gbk", {}, State::Stopped},
        {"service refuses to stop",
         [](auto& s) {
             s.state = State::Running;
             // The refusal is no error for the user: no box appears, and the panel tells what the
             // service still does.
             s.stopError = kRefusesStop;
         },
         frontol::kRunningText, "/srv/pos/db", "/srv/pos/db/Arhiv/last.gbk", {}, State::Running},
        {"service missing", [](auto& s) { s.state = State::Missing; }, "", "/srv/pos/db", "/srv/pos/db/Arhiv/last.gbk",
         {}, State::Missing},
        // The stop runs while the window shows: its error comes after the
        // remembered values were loaded, in the window.
        {"manager refused",
         [](auto& s) {
             s.state = State::Running;
             // Without the manager the state of the service cannot be read, so the panel stays
             // empty. This is the only case of the table with a box.
             s.managerError = kAccessDenied;
         },
         "", "/srv/pos/db", "/srv/pos/db/Arhiv/last.gbk", {kAccessDeniedBox}, State::Running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui = {};
        // The window saves its fields to this file when it goes, so each case gets the start
        // values afresh.
        writeIni(kIni);
        services = {};
        c.arrange(services);

        std::string panel, de, fe;
        // The texts are copied while the window is up, so the checks after the run do not need
        // frmMain.
        ui.whileRunning = [&](ui::TForm&) {
            panel = frmMain->SB->panel(0).text();
            de = frmMain->DE->text();
            fe = frmMain->FE->text();
        };
        RunApplication(ui, env);

        EXPECT_EQ(panel, c.panel);
        EXPECT_EQ(de, c.de);
        EXPECT_EQ(fe, c.fe);
        EXPECT_EQ(boxEvents(), c.boxes);
        if (!c.boxes.empty()) {
            // Events are numbered in the order they happened: with the window created at 0 and
            // shown at 1, the box can come at 2 at the earliest.
            EXPECT_GT(eventIndex("box "), eventIndex("window shown"));
        }
        EXPECT_EQ(services.state, c.after);
        // Read before the stop, whatever the stop did.
        EXPECT_EQ(AdminProgramPath, "/opt/frontol/admin");
        // This holds for the failing cases too: a refused stop or a refused manager must leave
        // nothing open.
        EXPECT_EQ(services.openCount(), 0u);
        EXPECT_TRUE(services.misuse.empty());
    }
}

TEST_F(ServiceCycle, TheStopAtStartUpReachesTheWindowBeingCreated) {
    services.state = State::Running;
    // The window object exists and its status bar takes the text before it is ever shown.
    auto form = CreateMainForm(env);
    EXPECT_EQ(form->SB->panel(0).text(), frontol::kStoppedText);
    EXPECT_EQ(form->SB->panel(1).text(), "007");
    EXPECT_FALSE(ui.windowCreated);
    // The form was made directly and not by RunApplication, so the test has to end it itself.
    form->doDestroy();
}

// One close by the user, from a window whose start-up stopped the service.
TEST_F(ServiceCycle, Close) {
    struct Case {
        const char* name;
        std::function<void(FakeServiceManager&)> arrange;
        // Goes together with the boxes: a failure shows its box and keeps the window open. Only
        // the service that is not installed shows a box and still lets the window close.
        bool closes;
        std::vector<std::string> boxes;
        State after;
    } cases[] = {
        {"service stopped, starts", [](auto& s) { s.state = State::Stopped; }, true, {}, State::Running},
        // What the close wants is already true.
        {"service already runs", [](auto& s) { s.state = State::Running; }, true, {}, State::Running},
        {"service still starting", [](auto& s) { s.settleAfter = 1 << 30, s.enter(State::Starting); }, true, {},
         State::Starting},
        // The manager says "already running" of it too: it is waited for and started.
        {"service still stopping", [](auto& s) { s.enter(State::Stopping); }, true, {}, State::Running},
        // Nothing to restart: the error once, then the close.
        {"service not installed", [](auto& s) { s.state = State::Missing; }, true, {kNotInstalledBox}, State::Missing},
        {"service disabled", [](auto& s) { s.startError = kDisabled; }, false, {kDisabledBox}, State::Stopped},
        {"service fails to start", [](auto& s) { s.startError = kAborted; }, false, {kAbortedBox}, State::Stopped},
        {"service ends again at once",
         [](auto& s) {
             // The start call itself succeeds, and the service falls back to Stopped while it is
             // waited for. That is why the expected text is "description of 1067." and not the
             // message of kAborted.
             s.startLeaves = State::Starting;
             s.startingEnds = State::Stopped;
         },
         false, {"box Работа с базой|System Error.  Code: 1067.\r\ndescription of 1067."}, State::Stopped},
        {"start refused for lack of rights", [](auto& s) { s.startError = kAccessDenied; }, false, {kAccessDeniedBox},
         State::Stopped},
        {"manager refused", [](auto& s) { s.managerError = kAccessDenied; }, false, {kAccessDeniedBox},
         State::Stopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui = {};
        services = {};
        auto form = CreateMainForm(env);
        ASSERT_TRUE(ui.events.empty());
        // Arranged only after the form exists, because the start-up stop uses the same fake: a
        // manager error set earlier would already show its box there.
        c.arrange(services);
        EXPECT_EQ(form->closeQuery(), c.closes);
        EXPECT_EQ(boxEvents(), c.boxes);
        EXPECT_EQ(services.state, c.after);
        EXPECT_EQ(services.openCount(), 0u);
        form->doDestroy();
    }
}

// Closes by the user one after the other: the box at each, and the second
// that fails as the one before lets the user leave.
TEST_F(ServiceCycle, ClosesInARow) {
    using Step = std::function<void(FakeServiceManager&, TfrmMain&)>;
    const Step disabled = [](auto& s, auto&) { s.startError = kDisabled; };
    const Step aborted = [](auto& s, auto&) { s.startError = kAborted; };
    const Step enabled = [](auto& s, auto&) { s.startError.reset(); };
    // The start error of the step before is still set, so the press fails as well and shows a box
    // of its own.
    const Step pressStart = [](auto&, auto& f) { f.StartBTN->click(); };
    struct Case {
        const char* name;
        // One step runs before each close, so the list is as long as the answers.
        std::vector<Step> beforeEachClose;
        std::vector<bool> answers;
        // Counts the boxes of the buttons too. With the press in between, the first close shows
        // one, the press one, and the two closes after it one each: 4 boxes for three answers. The
        // press makes the next failed close count as a first one again, so it is refused.
        std::size_t boxes;
        State after;
    } cases[] = {
        {"the same failure twice", {disabled, disabled}, {false, true}, 2, State::Stopped},
        {"another failure starts the count again", {disabled, aborted, aborted}, {false, false, true}, 3,
         State::Stopped},
        {"a press of StartService in between", {disabled, pressStart, disabled}, {false, false, true}, 4,
         State::Stopped},
        {"the operator enabled the service meanwhile", {disabled, enabled}, {false, true}, 1, State::Running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui = {};
        services = {};
        // The run before saved /typed/db here. Without the fresh text, the check for saved fields
        // could pass on what an earlier case wrote.
        writeIni(kIni);
        std::vector<bool> answers;
        ui.whileRunning = [&](ui::TForm& f) {
            frmMain->DE->setText("/typed/db");
            for (const auto& step : c.beforeEachClose) {
                step(services, *frmMain);
                bool closes = f.closeQuery();
                answers.push_back(closes);
                // No step runs after an accepted close, so a window that lets go too early shows
                // up as a shorter list of answers.
                if (closes) return;
            }
        };
        RunApplication(ui, env);
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(boxEvents().size(), c.boxes);
        EXPECT_EQ(services.state, c.after);
        EXPECT_NE(readIni().find("DE=/typed/db"), std::string::npos) << "the fields are saved when the window goes";
    }
}

// A session end: one try to start the service, no box, never refused, the
// fields saved; only an operation still running holds it (elsewhere).
TEST_F(ServiceCycle, ASessionEndIsNeverRefused) {
    struct Case {
        const char* name;
        std::function<void(FakeServiceManager&)> arrange;
        State after;
        // Start calls that reach the service. A service still stopping takes two: the first is
        // turned away, the second follows once it has stopped. A missing service or a refused
        // manager gets none, as the attempt ends before the call.
        int startCalls;
    } cases[] = {
        {"service stopped", [](auto& s) { s.state = State::Stopped; }, State::Running, 1},
        {"service already runs", [](auto& s) { s.state = State::Running; }, State::Running, 1},
        {"service still stopping", [](auto& s) { s.enter(State::Stopping); }, State::Running, 2},
        {"service disabled", [](auto& s) { s.startError = kDisabled; }, State::Stopped, 1},
        {"service fails to start", [](auto& s) { s.startError = kAborted; }, State::Stopped, 1},
        {"service not installed", [](auto& s) { s.state = State::Missing; }, State::Missing, 0},
        {"manager refused", [](auto& s) { s.managerError = kAccessDenied; }, State::Stopped, 0},
        {"the backend throws", [](auto& s) { s.startThrows = true; }, State::Stopped, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui = {};
        services = {};
        writeIni(kIni);
        // Starts as false, so the test also fails if the hook below never runs.
        bool closes = false;
        ui.whileRunning = [&](ui::TForm& f) {
            frmMain->DE->setText("/typed/db");
            frmMain->FE->setText("/typed/db/Arhiv/x.gbk");
            // Drops the calls of the start-up, so the count covers the session end alone. The
            // arranging waits until here for the same reason: the stop at start-up must not meet
            // it.
            services.calls.clear();
            c.arrange(services);
            // The reason makes the difference: closeQuery without an argument is the user's close,
            // which a disabled service refuses the first time.
            closes = f.closeQuery(ui::CloseReason::SessionEnd);
        };
        RunApplication(ui, env);
        EXPECT_TRUE(closes);
        // The message is only built when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(boxEvents().empty()) << boxEvents().front();
        EXPECT_EQ(services.state, c.after);
        EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "start"), c.startCalls);
        EXPECT_EQ(services.openCount(), 0u);
        std::string saved = readIni();
        EXPECT_NE(saved.find("DE=/typed/db"), std::string::npos) << saved;
        EXPECT_NE(saved.find("FE=/typed/db/Arhiv/x.gbk"), std::string::npos) << saved;
    }
}

TEST_F(ServiceCycle, WithoutTheServiceTheWindowClosesAfterOneBoxAndSavesItsFields) {
    services.state = State::Missing;
    int attempts = 0;
    ui.whileRunning = [&](ui::TForm& f) {
        frmMain->DE->setText("/typed/db");
        frmMain->FE->setText("/typed/db/Arhiv/x.gbk");
        // Counts the refused closes and gives up at the third, so a window that never lets go
        // cannot hang the test. 0 afterwards means the first close was accepted.
        while (!f.closeQuery() && ++attempts < 3) {
        }
    };
    RunApplication(ui, env);
    EXPECT_EQ(attempts, 0);
    // The whole list is compared, so the start-up stop, which meets the missing service as well,
    // must not add a box of its own.
    EXPECT_EQ(ui.events, (std::vector<std::string>{"window created", "window shown", kNotInstalledBox,
                                                   "window hidden"}));
    std::string saved = readIni();
    // The whole value, ended by the platform's line end.
    EXPECT_TRUE(saved.find("DE=/typed/db\n") != std::string::npos ||
                saved.find("DE=/typed/db\r\n") != std::string::npos)
        << saved;
    EXPECT_NE(saved.find("FE=/typed/db/Arhiv/x.gbk"), std::string::npos) << saved;
}

// The buttons report every failure, also the ones the close forgives, and
// the status panel shows the service's state after each press.
TEST_F(ServiceCycle, Buttons) {
    services.state = State::Running;
    auto form = CreateMainForm(env);  // stops it: the status text is shown
    ASSERT_EQ(form->SB->panel(0).text(), frontol::kStoppedText);
    // The cases share one window and one fake and run in this order. One that arranges no state
    // starts from what the case before left: "start while running" needs the "start" above it, and
    // "slow stop" needs the service that refused to stop and still runs. Moving or removing a row
    // changes what the next one tests.
    struct Case {
        const char* name;
        std::function<void(FakeServiceManager&)> arrange;
        // Points into the form made above, so the table can only be built once the form exists and
        // must not be used after doDestroy.
        ui::TButton* button;
        std::string box;  // empty: none
        std::string panel;
        State after;
    } cases[] = {
        {"stop while stopped: refused, quiet", [](auto&) {}, form->StopBTN, "", frontol::kStoppedText, State::Stopped},
        {"start", [](auto&) {}, form->StartBTN, "", frontol::kRunningText, State::Running},
        {"start while running", [](auto&) {}, form->StartBTN, kAlreadyRunningBox, frontol::kRunningText,
         State::Running},
        {"stop that the service refuses", [](auto& s) { s.stopError = kRefusesStop; }, form->StopBTN, "",
         frontol::kRunningText, State::Running},
        {"slow stop", [](auto& s) { s.stopLeaves = State::Stopping; }, form->StopBTN, "", frontol::kStoppedText,
         State::Stopped},
        {"start while stopping", [](auto& s) { s.state = State::Running, s.enter(State::Stopping); }, form->StartBTN,
         "", frontol::kRunningText, State::Running},
        {"start of a disabled service",
         [](auto& s) {
             s.state = State::Stopped;
             s.startError = kDisabled;
         },
         form->StartBTN, kDisabledBox, frontol::kStoppedText, State::Stopped},
        {"start without the service", [](auto& s) { s.state = State::Missing; }, form->StartBTN, kNotInstalledBox, "",
         State::Missing},
        {"stop without the service", [](auto& s) { s.state = State::Missing; }, form->StopBTN, "", "", State::Missing},
        {"stop of a running service", [](auto& s) { s.state = State::Running; }, form->StopBTN, "",
         frontol::kStoppedText, State::Stopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The form lives on through all cases, so only the recorded events are dropped and not the
        // whole backend.
        ui.events.clear();
        services.stopError.reset();
        services.startError.reset();
        // Together with the two resets above this undoes the settings a case may have changed. The
        // state of the service is left alone, since the next case may build on it.
        services.stopLeaves = State::Stopped;
        c.arrange(services);
        c.button->click();
        // An empty box text stands for no box at all, so it becomes an empty list and not a list
        // with one empty string.
        EXPECT_EQ(boxEvents(), c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box});
        // Once the service is missing the panel must be empty, so the stopped text from the case
        // before has to be cleared and not just left standing.
        EXPECT_EQ(form->SB->panel(0).text(), c.panel);
        EXPECT_EQ(services.state, c.after);
        EXPECT_EQ(services.openCount(), 0u);
        EXPECT_TRUE(services.misuse.empty());
    }
    form->doDestroy();
}

}  // namespace

