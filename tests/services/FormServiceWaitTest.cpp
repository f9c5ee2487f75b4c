// The service waits through the real main window and the operation runner:
// the window shown while the start-up stop is waited for, the buttons greyed,
// presses and closes made during any service wait kept back.
#include <gtest/gtest.h>

#include <algorithm>

#include "frontol/ServiceControl.h"
#include "tests/app/AppFixture.h"
#include "tests/Gate.h"
#include "tests/services/FakeServiceManager.h"
#include "tests/services/FormFixture.h"

using namespace dbtool;
using dbtool::testing::FakeServiceManager;
using State = FakeServiceManager::State;

namespace {

class ServiceWaits : public dbtool::testing::FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        env.services = &services;
    }
    FakeServiceManager services;
};

}  // namespace

namespace {

using dbtool::testing::Gate;
using dbtool::testing::anyButtonEnabled;

// The start-up stop of a service that takes its time: the window is shown
// while it is waited for, says so, keeps every press back (then and later)
// and holds a close until the stop has ended.
TEST_F(ServiceWaits, TheWindowShowsWhileTheStartUpStopIsWaitedFor) {
    services.state = State::Running;
    services.stopLeaves = State::Stopping;
    Gate hold;
    services.onQuery = [&](int n) {
        if (n == 3) hold.wait();  // the stop's own look and the wait's first have told "stopping"
    };
    bool shownWhileStopping = false, greyed = false;
    std::string panelWhileStopping, panelAfterClose;
    bool pressed = false;
    ui.duringOperation = [&](ui::TForm*) {
        if (pressed || frmMain->SB->panel(0).text() != frontol::kStoppingText) return;
        pressed = true;
        shownWhileStopping = ui.windowShown;
        panelWhileStopping = frmMain->SB->panel(0).text();
        greyed = !anyButtonEnabled(*frmMain);
        frmMain->StartBTN->click();
        frmMain->StopBTN->click();
        frmMain->BackupBTN->click();
        frmMain->closeQuery();
        panelAfterClose = frmMain->SB->panel(0).text();
        hold.open();
    };
    std::string panelAtLoop;
    bool enabledAtLoop = false;
    ui.whileRunning = [&](ui::TForm&) {
        panelAtLoop = frmMain->SB->panel(0).text();
        enabledAtLoop = anyButtonEnabled(*frmMain);
    };
    RunApplication(ui, env);

    EXPECT_TRUE(shownWhileStopping);
    EXPECT_EQ(panelWhileStopping, frontol::kStoppingText);
    EXPECT_TRUE(greyed);
    EXPECT_EQ(panelAfterClose, std::string(frontol::kStoppingText) + kCloseHeldNote);
    EXPECT_EQ(panelAtLoop, frontol::kStoppedText);
    EXPECT_TRUE(enabledAtLoop);
    EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "start"), 0) << "a press ran";
    EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "stop"), 1);
    EXPECT_EQ(ui.closeRequests, std::vector<bool>{false});
    EXPECT_EQ(services.openCount(), 0u);
}

// Each service button and the close wait off the window's thread: a press or
// a close made meanwhile is kept back; the status panel follows the wait.
TEST_F(ServiceWaits, ServiceWaitsKeepInputBack) {
    struct Case {
        const char* name;
        std::function<void(FakeServiceManager&)> arrange;
        std::function<void(TfrmMain&)> begin;
        const char* panelDuring;
        State after;
        // The look the wait is held at: the routine's looks before it have
        // told the transition (a stop looks once more before its wait).
        int heldLook = 2;
    } cases[] = {
        {"StopService",
         [](auto& s) {
             s.state = State::Running;
             s.stopLeaves = State::Stopping;
         },
         [](auto& f) { f.StopBTN->click(); }, frontol::kStoppingText, State::Stopped, 3},
        {"StartService", [](auto& s) { s.startLeaves = State::Starting; }, [](auto& f) { f.StartBTN->click(); },
         frontol::kStartingText, State::Running},
        {"the start at close", [](auto& s) { s.startLeaves = State::Starting; },
         [](auto& f) { EXPECT_TRUE(f.closeQuery()); }, frontol::kStartingText, State::Running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui = {};
        services = {};
        auto form = CreateMainForm(env);  // the service is stopped
        c.arrange(services);
        services.calls.clear();
        Gate hold;
        const int queriesBefore = services.queries;
        services.onQuery = [&](int n) {
            if (n == queriesBefore + c.heldLook) hold.wait();
        };
        bool greyed = false;
        std::string panel;
        bool pressed = false;
        ui.duringOperation = [&](ui::TForm*) {
            if (pressed || form->SB->panel(0).text() != c.panelDuring) return;
            pressed = true;
            panel = form->SB->panel(0).text();
            greyed = !anyButtonEnabled(*form);
            form->StartBTN->click();
            form->StopBTN->click();
            form->InfoBTN->click();
            EXPECT_FALSE(form->closeQuery());
            hold.open();
        };
        c.begin(*form);
        EXPECT_EQ(panel, c.panelDuring);
        EXPECT_TRUE(greyed);
        EXPECT_TRUE(anyButtonEnabled(*form));
        EXPECT_EQ(services.state, c.after);
        EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "stop") +
                      std::count(services.calls.begin(), services.calls.end(), "start"),
                  1)
            << "a press made during the wait ran";
        EXPECT_EQ(ui.closeRequests, std::vector<bool>{false});
        EXPECT_EQ(services.openCount(), 0u);
        form->doDestroy();
    }
}

}  // namespace
