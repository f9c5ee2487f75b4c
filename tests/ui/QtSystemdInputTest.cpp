// The real Qt window and real X input (xdotool under Xvfb) on a system bus
// whose systemd is the stand-in, holding the unit "deactivating" until the
// test lets it stop: clicks and keys made during StopService's wait run
// nothing, then or later, and the pressed button has the focus again.
#include <spawn.h>
#include <sys/wait.h>

#include <QTest>
#include <sstream>

#include "frontol/ServiceControl.h"
#include "platform/services/systemd/SystemdServiceManager.h"
#include "tests/services/PrivateSystemBus.h"
#include "tests/ui/QtServerWindow.h"

using namespace dbtool;
using namespace dbtool::testing;

namespace {

pid_t xdotool(const std::string& line) {
    std::vector<std::string> args{"xdotool"};
    std::stringstream in(line);
    for (std::string w; in >> w;) args.push_back(w);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
}

std::string at(QWidget* w) {
    const QPoint p = w->mapToGlobal(w->rect().center());
    return std::to_string(p.x()) + " " + std::to_string(p.y());
}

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
    std::size_t callsOf(const std::string& prefix) const {
        const auto all = calls();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
    }

    std::filesystem::path mayStop;
    std::unique_ptr<ServiceManager> manager = makeSystemdServiceManager();
};

TEST_F(QtWindowOnTheBus, InputMadeWhileTheUnitStopsIsNeverCarriedOut) {
    addMarker();
    pid_t tool = 0;
    bool toolDone = false, greyed = false, focusBack = false;
    int quietTurns = 0;
    std::vector<std::string> logAtEnd;
    std::size_t startsAtEnd = 0;
    std::optional<ServiceState> stateAtEnd;
    std::unique_ptr<QTimer> ticker;
    run([&] {
        ASSERT_TRUE(dbtool::testing::run(*makeSystemdServiceManager(), frontol::kServiceName, Op::Start).ok);
        window()->activateWindow();
        widget("StopBTN")->setFocus();
        QTimer::singleShot(0, [] { frmMain->StopBTN->click(); });
        ticker = every(100, [&] {
            if (!tool) {
                if (frmMain->SB->panel(0).text() != frontol::kStoppingText) return;
                greyed = !widget("restoreBTN")->isEnabled() && !widget("StartBTN")->isEnabled() &&
                         !widget("StopBTN")->isEnabled();
                tool = xdotool("mousemove " + at(widget("restoreBTN")) + " click --repeat 2 --delay 200 1 mousemove " +
                               at(widget("BackupBTN")) + " click 1 mousemove " + at(widget("StartBTN")) +
                               " click 1 key --delay 200 space Return");
                return;
            }
            if (!toolDone) {
                if (waitpid(tool, nullptr, WNOHANG) != tool) return;
                toolDone = true;
                std::ofstream(mayStop).flush();
                return;
            }
            if (ui::Operation::running()) return;
            // Long enough after the wait for anything queued to have come back.
            if (++quietTurns == 15) {
                focusBack = QApplication::focusWidget() == widget("StopBTN");
                logAtEnd = log();
                startsAtEnd = callsOf("StartUnit");
                ServiceCallError err;
                auto mgr = manager->openManager(err);
                auto svc = mgr ? manager->openService(mgr, frontol::kServiceName, err) : 0;
                ServiceState s;
                if (svc && manager->query(svc, s, err)) stateAtEnd = s;
                if (svc) manager->close(svc);
                if (mgr) manager->close(mgr);
                window()->close();
            }
        });
    });
    EXPECT_GT(tool, 0) << "the stop was never seen held";
    EXPECT_TRUE(greyed);
    EXPECT_TRUE(focusBack);
    EXPECT_EQ(count(logAtEnd, kRestoreStart), 0);
    EXPECT_TRUE(hasMarker(database())) << "a restore ran";
    EXPECT_FALSE(std::filesystem::exists(previous()));
    EXPECT_EQ(stateAtEnd, ServiceState::Stopped) << "a press of StartService ran";
    EXPECT_EQ(startsAtEnd, 1u) << "only the one from outside";
    EXPECT_EQ(callsOf("StopUnit"), 1u) << "only the press's";
}

}  // namespace
