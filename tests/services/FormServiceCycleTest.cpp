// The service cycle through the real main window: the stop at start-up, the
// start at close (with what the close does when the start fails), and the two
// service buttons.
#include <gtest/gtest.h>

#include "frontol/ServiceControl.h"
#include "tests/services/FakeServiceManager.h"
#include "tests/services/FormFixture.h"

using namespace dbtool;
using dbtool::testing::FakeServiceManager;
using State = FakeServiceManager::State;

namespace {

const std::string kIni =
    "[frmMain]\nDE=/srv/pos/db\nFE=/srv/pos/db/Arhiv/last.gbk\n[setup]\nfadmin=/opt/frontol/admin\n";
const std::string kNotInstalledBox =
    "box Работа с базой|System Error.  Code: 1060.\r\nThe specified service does not exist as an installed service.";
const std::string kAccessDeniedBox = "box Работа с базой|System Error.  Code: 5.\r\nAccess is denied.";
const std::string kAlreadyRunningBox =
    "box Работа с базой|System Error.  Code: 1056.\r\nAn instance of the service is already running.";
const std::string kDisabledBox =
    "box Работа с базой|System Error.  Code: 1058.\r\nThe service cannot be started, either because it is disabled.";

const ServiceCallError kAccessDenied{5, "Access is denied.", OsFailure::AccessDenied};
const ServiceCallError kDisabled{1058, "The service cannot be started, either because it is disabled.",
                                 OsFailure::Other};

class ServiceCycle : public dbtool::testing::FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        env.services = &services;
        writeIni(kIni);
    }

    std::vector<std::string> boxEvents() const {
        std::vector<std::string> r;
        for (const auto& e : ui.events)
            if (e.rfind("box ", 0) == 0) r.push_back(e);
        return r;
    }

    FakeServiceManager services;
};

TEST_F(ServiceCycle, StartUp) {
    struct Case {
        const char* name;
        State state;
        bool managerRefused;
        std::string panel, de, fe;
        std::vector<std::string> boxes;
        State after;
    } cases[] = {
        {"service running", State::Running, false, frontol::kStoppedText, "/srv/pos/db", "/srv/pos/db/Arhiv/last.gbk",
         {}, State::Stopped},
        {"service stopped", State::Stopped, false, "", "/srv/pos/db", "/srv/pos/db/Arhiv/last.gbk", {}, State::Stopped},
        {"service missing", State::Missing, false, "", "/srv/pos/db", "/srv/pos/db/Arhiv/last.gbk", {}, State::Missing},
        // The error comes from the creation handler, so the remembered values are not loaded.
        {"manager refused", State::Running, true, "", "DE", "FE", {kAccessDeniedBox}, State::Running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui = {};
        writeIni(kIni);
        services = {};
        services.state = c.state;
        if (c.managerRefused) services.managerError = kAccessDenied;

        std::string panel, de, fe;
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
            EXPECT_LT(eventIndex("box "), eventIndex("window created"));
        }
        EXPECT_EQ(services.state, c.after);
        // Read before the stop, whatever the stop did.
        EXPECT_EQ(AdminProgramPath, "/opt/frontol/admin");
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
    form->doDestroy();
}

TEST_F(ServiceCycle, Close) {
    struct Case {
        const char* name;
        std::function<void(FakeServiceManager&)> arrange;
        bool closes;
        std::vector<std::string> boxes;
        State after;
    } cases[] = {
        {"service stopped, starts", [](auto& s) { s.state = State::Stopped; }, true, {}, State::Running},
        // What the close wants is already true.
        {"service already runs", [](auto& s) { s.state = State::Running; }, true, {}, State::Running},
        // Nothing to restart: the error once, then the close.
        {"service not installed", [](auto& s) { s.state = State::Missing; }, true, {kNotInstalledBox}, State::Missing},
        {"service disabled", [](auto& s) { s.startError = kDisabled; }, false, {kDisabledBox}, State::Stopped},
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
        c.arrange(services);
        EXPECT_EQ(form->closeQuery(), c.closes);
        EXPECT_EQ(boxEvents(), c.boxes);
        EXPECT_EQ(services.state, c.after);
        EXPECT_EQ(services.openCount(), 0u);
        form->doDestroy();
    }
}

TEST_F(ServiceCycle, ARefusedCloseIsCheckedAgainAtEveryRequest) {
    services.startError = kDisabled;
    std::vector<bool> answers;
    ui.whileRunning = [&](ui::TForm& f) {
        frmMain->DE->setText("/typed/db");
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt == 2) services.startError.reset();  // the operator enabled the service
            bool closes = f.closeQuery();
            answers.push_back(closes);
            if (closes) return;
        }
    };
    RunApplication(ui, env);
    EXPECT_EQ(answers, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(boxEvents(), (std::vector<std::string>{kDisabledBox, kDisabledBox}));
    EXPECT_EQ(services.state, State::Running);
    EXPECT_NE(readIni().find("DE=/typed/db"), std::string::npos);
}

TEST_F(ServiceCycle, WithoutTheServiceTheWindowClosesAfterOneBoxAndSavesItsFields) {
    services.state = State::Missing;
    int attempts = 0;
    ui.whileRunning = [&](ui::TForm& f) {
        frmMain->DE->setText("/typed/db");
        frmMain->FE->setText("/typed/db/Arhiv/x.gbk");
        while (!f.closeQuery() && ++attempts < 3) {
        }
    };
    RunApplication(ui, env);
    EXPECT_EQ(attempts, 0);
    EXPECT_EQ(ui.events, (std::vector<std::string>{"window created", "window shown", kNotInstalledBox,
                                                   "window hidden"}));
    std::string saved = readIni();
    // The whole value, ended by the platform's line end.
    EXPECT_TRUE(saved.find("DE=/typed/db\n") != std::string::npos ||
                saved.find("DE=/typed/db\r\n") != std::string::npos)
        << saved;
    EXPECT_NE(saved.find("FE=/typed/db/Arhiv/x.gbk"), std::string::npos) << saved;
}

TEST_F(ServiceCycle, ButtonsReportEveryFailureEvenTheOnesTheCloseForgives) {
    services.state = State::Running;
    auto form = CreateMainForm(env);  // stops it: the status text is shown
    ASSERT_EQ(form->SB->panel(0).text(), frontol::kStoppedText);

    form->StopBTN->click();  // refused: already stopped
    EXPECT_TRUE(ui.boxes.empty());

    form->StartBTN->click();  // starts; nothing shown, the text stays
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(services.state, State::Running);
    EXPECT_EQ(form->SB->panel(0).text(), frontol::kStoppedText);

    form->StartBTN->click();  // already running
    EXPECT_EQ(boxEvents(), (std::vector<std::string>{kAlreadyRunningBox}));
    EXPECT_EQ(services.state, State::Running);

    services.state = State::Missing;
    form->StartBTN->click();
    EXPECT_EQ(boxEvents(), (std::vector<std::string>{kAlreadyRunningBox, kNotInstalledBox}));

    services.state = State::Running;
    form->SB->panel(0).setText("");
    form->StopBTN->click();
    EXPECT_EQ(form->SB->panel(0).text(), frontol::kStoppedText);
    EXPECT_EQ(services.openCount(), 0u);
    EXPECT_TRUE(services.misuse.empty());
    form->doDestroy();
}

}  // namespace
