// The real Qt window and real X input (xdotool under Xvfb) on a system bus
// whose systemd is the stand-in, holding the unit "deactivating" until the
// test lets it stop: clicks and keys made during StopService's wait run
// nothing, then or later, and the pressed button has the focus again.
#include "frontol/ServiceControl.h"
#include "platform/services/systemd/SystemdServiceManager.h"
#include "tests/services/PrivateSystemBus.h"
#include "tests/ui/QtServerWindow.h"
#include "tests/ui/XInput.h"

using namespace dbtool;
using namespace dbtool::testing;

namespace {

class QtWindowOnTheBus : public QtServerWindow, protected SystemBus {
protected:
    void SetUp() override {
        QtServerWindow::SetUp();
        if (HasFatalFailure()) return;
        setUpBus();
        if (HasFatalFailure()) return;
        mayStop = SystemBus::dir / "may-stop";
        startBus();
        startMock(R"({"srvFrontol.service": {"ActiveState": "inactive", "stopUntil": ")" + mayStop.string() + R"("}})");
        env.services = manager.get();
    }
    void TearDown() override {
        tearDownBus(HasFailure());
        QtServerWindow::TearDown();
    }
    std::filesystem::path mayStop;
    std::unique_ptr<ServiceManager> manager = makeSystemdServiceManager();
};

TEST_F(QtWindowOnTheBus, InputMadeWhileTheUnitStopsIsNeverCarriedOut) {
    addMarker();
    std::size_t startsAtEnd = 0;
    std::optional<ServiceState> stateAtEnd;
    const HeldStop r = pressStopAndClickMeanwhile(
        [] { ASSERT_TRUE(dbtool::testing::run(*makeSystemdServiceManager(), frontol::kServiceName, Op::Start).ok); },
        [] { return frmMain->SB->panel(0).text() == frontol::kStoppingText; },
        [&] { std::ofstream(mayStop).flush(); },
        [&] {
            startsAtEnd = callsStartingWith("StartUnit");
            stateAtEnd = stateOf(*manager, frontol::kServiceName);
        });
    EXPECT_GT(r.tool, 0) << "the stop was never seen held";
    EXPECT_TRUE(r.greyed);
    EXPECT_TRUE(r.focusBack);
    EXPECT_EQ(count(r.logAtEnd, kRestoreStart), 0);
    EXPECT_TRUE(hasMarker(database())) << "a restore ran";
    EXPECT_FALSE(std::filesystem::exists(previous()));
    EXPECT_EQ(stateAtEnd, ServiceState::Stopped) << "a press of StartService ran";
    EXPECT_EQ(startsAtEnd, 1u) << "only the one from outside";
    EXPECT_EQ(callsStartingWith("StopUnit"), 1u) << "only the press's";
}

}  // namespace
