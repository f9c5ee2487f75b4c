// The POS service cycle through Wine's real Service Control Manager: a service
// exe of ours registered as srvFrontol, stopped and started by the tool's
// routines and by the window's start-up and close, every handle closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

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
    bool query(Handle s, ServiceState& state, ServiceCallError& err) override { return real_.query(s, state, err); }
    std::string describe(std::uint32_t code) override { return real_.describe(code); }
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
    std::vector<frontol::ServiceStatus> reported;
    auto report = [&](frontol::ServiceStatus s) { reported.push_back(s); };
    frontol::StopNamedService(manager, frontol::kServiceName, report);
    EXPECT_EQ(serviceadmin::state(wintest::kService), State::Stopped) << "stopped when the routine returns";
    frontol::StopNamedService(manager, frontol::kServiceName, report);
    EXPECT_EQ(reported, (std::vector<frontol::ServiceStatus>{frontol::ServiceStatus::Stopped,
                                                             frontol::ServiceStatus::Stopped}));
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
    frontol::ServiceStatus reported = frontol::ServiceStatus::Running;
    EXPECT_NO_THROW(frontol::StopNamedService(manager, frontol::kServiceName, [&](auto s) { reported = s; }));
    EXPECT_EQ(reported, frontol::ServiceStatus::Unknown);
    expectOsError(1060, OsFailure::NotInstalled);
}

TEST_F(RealServiceManager, ServiceNamesAreFoundWithoutRegardToCase) {
    frontol::ServiceStatus reported = frontol::ServiceStatus::Unknown;
    frontol::StopNamedService(manager, "SRVFRONTOL", [&](auto s) { reported = s; });
    EXPECT_EQ(reported, frontol::ServiceStatus::Stopped);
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
    EXPECT_EQ(form->SB->panel(0).text(), frontol::kRunningText) << "the state after the press";
}

// The test service told to be slow or stubborn, through the window on the
// headless backend: what start-up, the buttons and the closes make of it.
class StubbornService : public ServiceCycle {
protected:
    // Registers the service anew with `arguments` and starts it unless told not to.
    void behave(const std::string& arguments, bool start = true) {
        ASSERT_TRUE(serviceadmin::install(wintest::kService, wintest::str(wintest::testServiceExe()), arguments));
        if (start) {
            ASSERT_TRUE(serviceadmin::start(wintest::kService));
        }
    }
    // The behaviours with which the service never gets to run.
    static bool canStart(const std::string& arguments) {
        return arguments != "end-after-start" && arguments != "exit-at-once";
    }
    static bool isOneOf(const std::vector<std::string>& got, const std::vector<std::vector<std::string>>& accepted) {
        return std::find(accepted.begin(), accepted.end(), got) != accepted.end();
    }
    using Accepts = std::function<bool(const std::vector<std::string>&)>;
    static Accepts exactly(std::vector<std::vector<std::string>> accepted) {
        return [accepted](const std::vector<std::string>& got) { return isOneOf(got, accepted); };
    }
    // Every close fails with one of `codes`, and the window goes at the
    // first failure that repeats the one before it.
    static Accepts untilAFailureRepeats(std::vector<std::string> codes) {
        return [codes](const std::vector<std::string>& got) {
            if (got.size() < 2 || got.back() != got[got.size() - 2]) return false;
            for (std::size_t i = 0; i < got.size(); ++i) {
                if (std::find(codes.begin(), codes.end(), got[i]) == codes.end()) return false;
                if (i > 0 && i + 1 < got.size() && got[i] == got[i - 1]) return false;
            }
            return true;
        };
    }
    std::vector<std::string> boxCodes() const {
        std::vector<std::string> r;
        for (const auto& b : backend.boxes) {
            auto at = b.text.find("Code: ");
            r.push_back(at == std::string::npos ? b.text : b.text.substr(at + 6, b.text.find('.', at) - at - 6));
        }
        return r;
    }
};

TEST_F(StubbornService, StartUp) {
    struct Case {
        const char* name;
        std::string arguments;
        bool missing;
        std::string panel;
        State after;  // when the window is created, without waiting
    } cases[] = {
        {"stops at once", "", false, frontol::kStoppedText, State::Stopped},
        {"stops in 1.5 s", "stop-ms=1500", false, frontol::kStoppedText, State::Stopped},
        {"refuses to stop", "refuse-stop", false, frontol::kRunningText, State::Running},
        // Still starting when the tool starts: stopped once it runs.
        {"still starting", "start-ms=1500", false, frontol::kStoppedText, State::Stopped},
        {"not installed", "", true, "", State::Missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool starting = c.arguments.rfind("start-ms=", 0) == 0;
        behave(c.arguments, !starting);
        if (starting) {
            ASSERT_TRUE(serviceadmin::requestStart(wintest::kService));
        }
        if (c.missing) {
            ASSERT_TRUE(serviceadmin::remove(wintest::kService));
        }
        backend.boxes.clear();
        form = CreateMainForm(env);
        EXPECT_EQ(serviceadmin::state(wintest::kService), c.after);
        EXPECT_EQ(form->SB->panel(0).text(), c.panel);
        EXPECT_TRUE(backend.boxes.empty());
        form->doDestroy();
        form.reset();
        AppIni.reset();
    }
}

// Wine answers a start of a service that ends at once with 1067, or with
// 1053 (no answer in time) when the process has ended before its status
// was read; which one depends on the load. Either is the system's reason.
const std::vector<std::string> kEndsAtOnce = {"1067", "1053"};

TEST_F(StubbornService, Buttons) {
    struct Case {
        const char* name;
        std::string arguments;
        std::function<void()> before;  // after the start-up's stop
        const char* button;
        std::vector<std::vector<std::string>> boxes;  // any of these
        std::string panel;
        State after;  // when the press has returned
    } cases[] = {
        {"stop of a slow service", "stop-ms=1500",
         [] { ASSERT_TRUE(serviceadmin::start(wintest::kService)); }, "StopBTN", {{}}, frontol::kStoppedText,
         State::Stopped},
        {"stop refused by the service", "refuse-stop", [] {}, "StopBTN", {{}}, frontol::kRunningText, State::Running},
        {"start while it still stops", "stop-ms=2000",
         [] {
             ASSERT_TRUE(serviceadmin::start(wintest::kService));
             ASSERT_TRUE(serviceadmin::requestStop(wintest::kService));
         },
         "StartBTN", {{}}, frontol::kRunningText, State::Running},
        // Already running as far as a start goes; the panel says what it is.
        {"start while it still starts", "start-ms=1500",
         [] { ASSERT_TRUE(serviceadmin::requestStart(wintest::kService)); }, "StartBTN", {{"1056"}},
         frontol::kStartingText, State::StartPending},
        {"start of a disabled service", "",
         [] { ASSERT_TRUE(serviceadmin::setDisabled(wintest::kService, true)); }, "StartBTN", {{"1058"}},
         frontol::kStoppedText, State::Stopped},
        {"start of a service that ends at once", "end-after-start", [] {}, "StartBTN", {{"1067"}, {"1053"}},
         frontol::kStoppedText, State::Stopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        behave(c.arguments, canStart(c.arguments));
        form = CreateMainForm(env);
        c.before();
        backend.boxes.clear();
        form->control(c.button)->click();
        EXPECT_TRUE(isOneOf(boxCodes(), c.boxes)) << "boxes " << testing::PrintToString(boxCodes());
        EXPECT_EQ(form->SB->panel(0).text(), c.panel);
        EXPECT_EQ(serviceadmin::state(wintest::kService), c.after);
        form->doDestroy();
        form.reset();
        AppIni.reset();
        serviceadmin::setDisabled(wintest::kService, false);
    }
}

// Closes by the user and session ends against the real manager. A user's
// close that fails shows its box and is refused, until the second in a row
// that fails with the same code.
TEST_F(StubbornService, Close) {
    struct Case {
        const char* name;
        std::string arguments;
        std::function<void()> before;
        ui::CloseReason reason;
        Accepts boxes;  // their codes, one per close made
        State after;
    } cases[] = {
        // The close comes while the service still stops: it ends running.
        {"close while it stops slowly", "stop-ms=2500",
         [] {
             ASSERT_TRUE(serviceadmin::start(wintest::kService));
             ASSERT_TRUE(serviceadmin::requestStop(wintest::kService));
         },
         ui::CloseReason::User, exactly({{}}), State::Running},
        {"disabled: two closes leave", "", [] { ASSERT_TRUE(serviceadmin::setDisabled(wintest::kService, true)); },
         ui::CloseReason::User, exactly({{"1058", "1058"}}), State::Stopped},
        {"ends at once: closes until a failure repeats", "end-after-start", [] {}, ui::CloseReason::User,
         untilAFailureRepeats(kEndsAtOnce), State::Stopped},
        // Wine answers 1053 (no answer in time) also for a process that has ended.
        {"exits before it connects: two closes leave", "exit-at-once", [] {}, ui::CloseReason::User,
         exactly({{"1053", "1053"}}), State::Stopped},
        {"session end while disabled", "",
         [] { ASSERT_TRUE(serviceadmin::setDisabled(wintest::kService, true)); }, ui::CloseReason::SessionEnd,
         exactly({{}}), State::Stopped},
        {"session end while it stops slowly", "stop-ms=2000",
         [] {
             ASSERT_TRUE(serviceadmin::start(wintest::kService));
             ASSERT_TRUE(serviceadmin::requestStop(wintest::kService));
         },
         ui::CloseReason::SessionEnd, exactly({{}}), State::Running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        behave(c.arguments, canStart(c.arguments));
        form = CreateMainForm(env);
        c.before();
        backend.boxes.clear();
        std::vector<bool> answers;
        for (int i = 0; i < 8; ++i) {
            answers.push_back(form->closeQuery(c.reason));
            if (answers.back()) break;
        }
        const auto boxes = boxCodes();
        EXPECT_TRUE(c.boxes(boxes)) << "boxes " << testing::PrintToString(boxes);
        // Every close but the last was refused; a close without a box closes.
        std::vector<bool> want(boxes.empty() ? 1 : boxes.size(), false);
        want.back() = true;
        EXPECT_EQ(answers, want);
        EXPECT_TRUE(serviceadmin::waitFor(wintest::kService, c.after, 5000))
            << "state " << static_cast<int>(serviceadmin::state(wintest::kService));
        form->doDestroy();
        form.reset();
        AppIni.reset();
        serviceadmin::setDisabled(wintest::kService, false);
    }
}

// The panel follows the service through a manager of its own, and holds no
// handle that would keep a deleted service from going (an update of the POS
// removes and makes it anew while the tool runs).
TEST_F(ServiceCycle, ThePanelFollowsTheServiceWhichCanBeRemovedAndMadeAnewMeanwhile) {
    env.newServiceManager = []() -> std::unique_ptr<ServiceManager> { return std::make_unique<Win32ServiceManager>(); };
    form = CreateMainForm(env);
    ASSERT_TRUE(serviceadmin::waitFor(wintest::kService, State::Stopped, 10000));
    auto panelBecomes = [&](const std::string& text) {
        for (int waited = 0; waited < 10000; waited += 10) {
            backend.processMessages();
            if (form->SB->panel(0).text() == text) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    EXPECT_TRUE(serviceadmin::remove(wintest::kService)) << "a handle of the tool keeps the service";
    EXPECT_TRUE(panelBecomes(""));
    ASSERT_TRUE(serviceadmin::install(wintest::kService, wintest::str(wintest::testServiceExe())));
    EXPECT_TRUE(panelBecomes(frontol::kStoppedText));
    ASSERT_TRUE(serviceadmin::start(wintest::kService));
    EXPECT_TRUE(panelBecomes(frontol::kRunningText)) << form->SB->panel(0).text();
    EXPECT_TRUE(form->closeQuery());
}
