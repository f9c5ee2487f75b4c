// The POS service cycle through Wine's real Service Control Manager: a service
// exe of ours registered as srvFrontol, stopped and started by the tool's
// routines and by the window's start-up and close, every handle closed.
#include <gtest/gtest.h>

#include <set>

#include "WinTest.h"
#include "app/IniVal.h"
#include "app/MainForm.h"
#include "frontol/ServiceControl.h"
#include "platform/services/win32/Win32ServiceManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/headless/HeadlessBackend.h"

using namespace dbtool;
using serviceadmin::State;

namespace {

// The real manager, with every handle it hands out accounted for.
class CountingManager : public ServiceManager {
public:
    Handle openManager(ServiceCallError& err) override { return track(real_.openManager(err)); }
    Handle openService(Handle m, const std::string& name, ServiceCallError& err) override {
        return track(real_.openService(m, name, err));
    }
    bool stop(Handle s, ServiceCallError& err) override { return real_.stop(s, err); }
    bool start(Handle s, ServiceCallError& err) override { return real_.start(s, err); }
    void close(Handle h) override {
        if (!open_.erase(h)) ++badCloses;
        real_.close(h);
    }
    std::size_t stillOpen() const { return open_.size(); }
    int opened = 0, badCloses = 0;

private:
    Handle track(Handle h) {
        if (h) {
            open_.insert(h);
            ++opened;
        }
        return h;
    }
    Win32ServiceManager real_;
    std::set<Handle> open_;
};

class RealServiceManager : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(serviceadmin::install(wintest::kService, wintest::str(wintest::testServiceExe())));
        ASSERT_TRUE(serviceadmin::start(wintest::kService));
    }
    void TearDown() override {
        EXPECT_EQ(manager.stillOpen(), 0u) << "a service or manager handle was left open";
        EXPECT_EQ(manager.badCloses, 0) << "a handle was closed twice or was never opened";
        serviceadmin::remove(wintest::kService);
    }
    void stopAndWait() {
        ASSERT_TRUE(serviceadmin::stop(wintest::kService));
        ASSERT_TRUE(serviceadmin::waitFor(wintest::kService, State::Stopped, 10000));
    }
    void expectOsError(std::uint32_t code, OsFailure kind) {
        try {
            frontol::StartNamedService(manager, frontol::kServiceName);
            ADD_FAILURE() << "no error for code " << code;
        } catch (const OsError& e) {
            EXPECT_EQ(e.code(), code);
            EXPECT_EQ(e.kind(), kind);
            const std::string head = "System Error.  Code: " + std::to_string(code) + ".\r\n";
            const std::string m = e.what();
            ASSERT_EQ(m.substr(0, head.size()), head);
            // The system's own description, cut of trailing blanks, controls and stops.
            const std::string description = m.substr(head.size());
            EXPECT_FALSE(description.empty());
            if (!description.empty()) {
                EXPECT_NE(description.back(), '.');
                EXPECT_GT(static_cast<unsigned char>(description.back()), ' ');
            }
        }
    }
    CountingManager manager;
};

}  // namespace

TEST_F(RealServiceManager, StopIsAcceptedOnceAndTheSecondIsQuiet) {
    int stopped = 0;
    frontol::StopNamedService(manager, frontol::kServiceName, [&] { ++stopped; });
    EXPECT_EQ(stopped, 1);
    EXPECT_TRUE(serviceadmin::waitFor(wintest::kService, State::Stopped, 10000));
    frontol::StopNamedService(manager, frontol::kServiceName, [&] { ++stopped; });
    EXPECT_EQ(stopped, 1) << "a refused stop shows nothing";
    EXPECT_EQ(manager.opened, 4);
}

TEST_F(RealServiceManager, StartWhileRunningGivesTheSystemErrorForARunningService) {
    expectOsError(1056, OsFailure::AlreadyRunning);
    EXPECT_EQ(serviceadmin::state(wintest::kService), State::Running);
}

TEST_F(RealServiceManager, StartAfterStopRunsTheServiceAgain) {
    stopAndWait();
    EXPECT_NO_THROW(frontol::StartNamedService(manager, frontol::kServiceName));
    EXPECT_TRUE(serviceadmin::waitFor(wintest::kService, State::Running, 10000));
}

TEST_F(RealServiceManager, WithoutTheServiceStopIsQuietAndStartGivesNotInstalled) {
    ASSERT_TRUE(serviceadmin::remove(wintest::kService));
    int stopped = 0;
    EXPECT_NO_THROW(frontol::StopNamedService(manager, frontol::kServiceName, [&] { ++stopped; }));
    EXPECT_EQ(stopped, 0);
    expectOsError(1060, OsFailure::NotInstalled);
}

TEST_F(RealServiceManager, ServiceNamesAreFoundWithoutRegardToCase) {
    int stopped = 0;
    frontol::StopNamedService(manager, "SRVFRONTOL", [&] { ++stopped; });
    EXPECT_EQ(stopped, 1);
}

// The window's start-up and close with the real manager (and the headless window).
class ServiceCycle : public RealServiceManager {
protected:
    void SetUp() override {
        RealServiceManager::SetUp();
        ui::Application.setBackend(&backend);
        ui::Application.setTitle(kApplicationTitle);
        env.services = &manager;
        env.iniFileName = wintest::str(dir.path() / "dbtool.ini");
        env.appIniPath = wintest::str(dir.path() / "DBTOOL.INI");
    }
    void TearDown() override {
        form.reset();
        AppIni.reset();
        ui::Application.setBackend(nullptr);
        RealServiceManager::TearDown();
    }
    ui::HeadlessBackend backend;
    wintest::ScratchDir dir{"cycle"};
    FormEnvironment env;
    std::unique_ptr<TfrmMain> form;
};

TEST_F(ServiceCycle, StartUpStopsTheServiceAndCloseStartsIt) {
    form = CreateMainForm(env);
    EXPECT_EQ(form->SB->panel(0).text(), frontol::kStoppedText);
    EXPECT_TRUE(backend.boxes.empty());
    ASSERT_TRUE(serviceadmin::waitFor(wintest::kService, State::Stopped, 10000));
    EXPECT_TRUE(form->closeQuery());
    EXPECT_TRUE(backend.boxes.empty());
    EXPECT_TRUE(serviceadmin::waitFor(wintest::kService, State::Running, 10000));
}

TEST_F(ServiceCycle, CloseWithTheServiceRunningCloses) {
    form = CreateMainForm(env);
    ASSERT_TRUE(serviceadmin::waitFor(wintest::kService, State::Stopped, 10000));
    ASSERT_TRUE(serviceadmin::start(wintest::kService));
    EXPECT_TRUE(form->closeQuery());
    EXPECT_TRUE(backend.boxes.empty());
    EXPECT_EQ(serviceadmin::state(wintest::kService), State::Running);
}

TEST_F(ServiceCycle, CloseWithTheServiceMissingShowsOneBoxThenCloses) {
    form = CreateMainForm(env);
    ASSERT_TRUE(serviceadmin::remove(wintest::kService));
    EXPECT_TRUE(form->closeQuery());
    ASSERT_EQ(backend.boxes.size(), 1u);
    EXPECT_EQ(backend.boxes[0].caption, kApplicationTitle);
    EXPECT_EQ(backend.boxes[0].text.rfind("System Error.  Code: 1060.\r\n", 0), 0u) << backend.boxes[0].text;
}

TEST_F(ServiceCycle, ButtonsReportWhatTheCloseForgives) {
    form = CreateMainForm(env);
    ASSERT_TRUE(serviceadmin::waitFor(wintest::kService, State::Stopped, 10000));
    form->StartBTN->click();
    EXPECT_TRUE(backend.boxes.empty());
    ASSERT_TRUE(serviceadmin::waitFor(wintest::kService, State::Running, 10000));
    form->StartBTN->click();
    ASSERT_EQ(backend.boxes.size(), 1u);
    EXPECT_EQ(backend.boxes[0].text.rfind("System Error.  Code: 1056.\r\n", 0), 0u) << backend.boxes[0].text;
    EXPECT_EQ(backend.boxes[0].text.back(), '.') << "the default box's final stop";
    EXPECT_EQ(form->SB->panel(0).text(), frontol::kStoppedText) << "a start leaves the status text";
}
