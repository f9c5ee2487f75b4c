// Start-up, close and destruction in their order, on the headless window.
#include "AppFixture.h"
#include "frontol/ServiceControl.h"
#include "platform/ini/Profile.h"

using namespace dbtool;
using dbtool::testing::AppFixture;

namespace {
// Keeps the order of the events and drops the rest, so tests can address boxes and window steps by
// index. rfind with position 0 is a starts-with test.
std::vector<std::string> boxesAndWindow(const std::vector<std::string>& events) {
    std::vector<std::string> r;
    for (const auto& e : events)
        if (e.rfind("box ", 0) == 0 || e.rfind("window", 0) == 0) r.push_back(e);
    return r;
}
}  // namespace

using Startup = AppFixture;

TEST_F(Startup, FirstRunShowsDesignTextsAndSavesThemAtClose) {
    services.running = true;
    std::string panelAtShow;
    // The callback runs while the window is up, in place of a user. Whatever is needed after
    // RunApplication returns has to be copied out, as panelAtShow is.
    ui.whileRunning = [&](ui::TForm& f) {
        auto& form = static_cast<TfrmMain&>(f);
        EXPECT_EQ(form.DE->text(), "DE");
        EXPECT_EQ(form.FE->text(), "FE");
        EXPECT_EQ(form.PG->activePageIndex(), 0);
        EXPECT_EQ(form.SB->panel(1).text(), "007");
        EXPECT_TRUE(form.mBackup->lines().all().empty());
        panelAtShow = form.SB->panel(0).text();
        // The close check is what starts the service again; the running state tested after the run
        // depends on this call.
        EXPECT_TRUE(form.closeQuery());
    };
    RunApplication(ui, env);
    EXPECT_EQ(panelAtShow, frontol::kStoppedText);
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(services.running);  // started again at close
    // Stopping and starting both open handles on the fake service; zero means that each one was
    // closed again.
    EXPECT_EQ(services.openHandles, 0);
    EXPECT_EQ(readIni(), "[frmMain]\r\nDE=DE\r\nFE=FE\r\n");
}

TEST_F(Startup, CreationRunsInOrderAndLoadsRememberedFields) {
    // The file is written with bare LF line ends here, and both sections must still be read.
    writeIni("[setup]\nfadmin=/opt/pos/admin\n[frmMain]\nDE=/base\nFE=/base/Arhiv/1.gbk\n");
    ui.whileRunning = [&](ui::TForm& f) {
        auto& form = static_cast<TfrmMain&>(f);
        EXPECT_EQ(form.DE->text(), "/base");
        EXPECT_EQ(form.FE->text(), "/base/Arhiv/1.gbk");
        EXPECT_EQ(AdminProgramPath, "/opt/pos/admin");
        // Changed after loading and before the close, so the file must end up with "/other" while
        // the key in the setup section keeps its value.
        form.DE->setText("/other");
        EXPECT_TRUE(form.closeQuery());
    };
    RunApplication(ui, env);
    // The pause pumped messages before the service was stopped.
    EXPECT_GE(ui.processMessagesCalls, 1);
    EXPECT_EQ(services.calls.front(), "openManager");
    EXPECT_EQ(profile::readString(ini, "frmMain", "DE", ""), "/other");
    EXPECT_EQ(profile::readString(ini, "setup", "fadmin", ""), "/opt/pos/admin");
}

// The stop is waited for in the shown window: its error comes there, after
// the remembered values were loaded.
TEST_F(Startup, RefusedManagerShowsTheErrorInTheWindow) {
    writeIni("[setup]\nfadmin=/opt/pos/admin\n[frmMain]\nDE=/base\nFE=/base/x.gbk\n");
    // Refuses the service manager from the very start, so already the stop at start-up fails with
    // code 5.
    services.managerOpens = false;
    std::string de, fe;
    int page = -1;
    ui.whileRunning = [&](ui::TForm& f) {
        auto& form = static_cast<TfrmMain&>(f);
        de = form.DE->text();
        fe = form.FE->text();
        page = form.PG->activePageIndex();
        // The result is ignored: the manager still refuses, so this call fails as well and may add
        // a box. That is why the count below is a minimum.
        form.closeQuery();
    };
    RunApplication(ui, env);
    ASSERT_GE(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "Работа с базой");
    EXPECT_EQ(ui.boxes[0].text, "System Error.  Code: 5.\r\nAccess is denied.");
    EXPECT_EQ(boxesAndWindow(ui.events)[2].rfind("box ", 0), 0u);  // after "window created", "window shown"
    EXPECT_EQ(de, "/base");
    EXPECT_EQ(fe, "/base/x.gbk");
    EXPECT_EQ(page, 0);
    EXPECT_EQ(AdminProgramPath, "/opt/pos/admin");
}

TEST_F(Startup, StoppedOrMissingServiceShowsNothing) {
    for (bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "stopped" : "missing");
        // Resets the fake for each round, since the previous round's close has changed its state.
        services = {};
        services.installed = installed;
        ui.boxes.clear();
        // A value the panel never has, so the empty text expected below can only come from the
        // window itself.
        std::string panel = "?";
        ui.whileRunning = [&](ui::TForm& f) {
            panel = static_cast<TfrmMain&>(f).SB->panel(0).text();
            services.installed = true;  // lets the close go ahead
            f.closeQuery();
        };
        RunApplication(ui, env);
        EXPECT_EQ(panel, "");
        EXPECT_TRUE(ui.boxes.empty());
    }
}

TEST_F(Startup, CloseCheckKeepsTheWindowOpenOnOtherFailures) {
    ui.whileRunning = [&](ui::TForm& f) {
        // Refused only from here on, after start-up has dealt with the service, so both boxes
        // counted below come from the two close checks.
        services.managerOpens = false;
        EXPECT_FALSE(f.closeQuery());
        // The same failure again: the user has been told and may leave.
        EXPECT_TRUE(f.closeQuery());
    };
    RunApplication(ui, env);
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[0].caption, "Работа с базой");
    EXPECT_NE(ui.boxes[0].text.find("Code: 5."), std::string::npos);
    // The fields are saved even though the service could not be started.
    EXPECT_NE(readIni().find("[frmMain]"), std::string::npos);
}

TEST_F(Startup, CloseGoesAheadWhenTheServiceAlreadyRunsOrIsMissing) {
    struct Case {
        const char* name;
        bool running, installed;
        // Boxes expected from the close check. A service that already runs is passed over
        // silently, a missing one is reported once, and neither keeps the window open.
        std::size_t boxes;
    } cases[] = {
        {"already running", true, true, 0},
        {"not installed", false, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.boxes.clear();
        services = {};
        ui.whileRunning = [&](ui::TForm& f) {
            // Set inside the callback because start-up has already tried to stop the service by
            // then; the state here is what the close check meets.
            services.running = c.running;
            services.installed = c.installed;
            EXPECT_TRUE(f.closeQuery());
        };
        RunApplication(ui, env);
        EXPECT_EQ(ui.boxes.size(), c.boxes);
        if (c.boxes) { EXPECT_NE(ui.boxes[0].text.find("Code: 1060."), std::string::npos); }
    }
}

TEST_F(Startup, ServiceButtonsKeepTheirOwnBehaviour) {
    ui.whileRunning = [&](ui::TForm& f) {
        auto& form = static_cast<TfrmMain&>(f);
        // Unlike the close check, the Start button does report a service that already runs, with
        // code 1056.
        services.running = true;
        form.StartBTN->click();  // already running: the error box
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_NE(ui.boxes[0].text.find("Code: 1056."), std::string::npos);
        form.StopBTN->click();
        form.StopBTN->click();  // refused: silent
        EXPECT_EQ(ui.boxes.size(), 1u);
        form.StartBTN->click();
        EXPECT_EQ(form.SB->panel(0).text(), frontol::kRunningText);
        services.installed = false;
        form.StartBTN->click();
        ASSERT_EQ(ui.boxes.size(), 2u);
        EXPECT_NE(ui.boxes[1].text.find("Code: 1060."), std::string::npos);
        // Put back so that the close check finds a service to work with and adds no box of its
        // own.
        services.installed = true;
        f.closeQuery();
    };
    RunApplication(ui, env);
    EXPECT_EQ(services.openHandles, 0);
}

TEST_F(Startup, DestroyingSavesThenFreesTheSettingsObject) {
    auto form = CreateMainForm(env);
    ASSERT_NE(AppIni, nullptr);
    EXPECT_EQ(frmMain, form.get());
    // Two separate steps: doDestroy saves the fields and frees AppIni, while the global frmMain
    // becomes null only when the form object itself is deleted.
    form->doDestroy();
    EXPECT_EQ(AppIni, nullptr);
    form.reset();
    EXPECT_EQ(frmMain, nullptr);
    EXPECT_EQ(readIni(), "[frmMain]\r\nDE=DE\r\nFE=FE\r\n");
}
