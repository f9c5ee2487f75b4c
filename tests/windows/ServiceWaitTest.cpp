// dbtool.exe while the POS service takes its time to stop or start (the test
// service registered as srvFrontol, held stopping until the test lets it go):
// the window answers the system throughout every kind of service wait, its
// work buttons are greyed, real clicks made meanwhile run nothing, then or
// later, and a close waits for the wait's end and then closes.
#include "BusyWindow.h"
#include "platform/services/win32/ServiceAdmin.h"

#include <windows.h>

using namespace dbtool;
using namespace dbtool::drivertest;
using serviceadmin::State;

namespace {

const char* const kWorkButtons[] = {"BackupBTN", "restoreBTN", "InfoBTN", "Button1", "StartBTN", "StopBTN", "BitBtn1"};
const std::string kStopping = "\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB8\xD1\x81 \xD0\xA4\xD0\xA0\xD0\x9E\xD0\x9D\xD0\xA2\xD0\x9E\xD0\x9B \xD0\xBE\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xB0\xD0\xB2\xD0\xBB\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xB5\xD1\x82\xD1\x81\xD1\x8F";  // Сервис ФРОНТОЛ останавливается

class ServiceWait : public BusyWindow {
protected:
    void SetUp() override {
        BusyWindow::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Plain letters only: the path travels on the service's command line.
        release = stdfs::temp_directory_path() / ("dbtool-service-may-stop-" + std::to_string(GetCurrentProcessId()));
        stdfs::remove(release);
    }
    void TearDown() override {
        // A service still held stopping would outlive the test.
        if (!release.empty()) letItStop();
        BusyWindow::TearDown();
        std::error_code ec;
        if (!release.empty()) stdfs::remove(release, ec);
    }
    // The service stops only once the test lets it (and starts in `startMs`).
    void holdStops(int startMs) {
        ASSERT_TRUE(serviceadmin::install(wintest::kService, wintest::str(wintest::testServiceExe()),
                                          "stop-ms=600000 start-ms=" + std::to_string(startMs) +
                                              " \"stop-until=" + wintest::str(release) + "\""));
        ASSERT_TRUE(serviceadmin::start(wintest::kService));
    }
    void letItStop() { wintest::writeFile(release, ""); }
    void holdNextStop() { stdfs::remove(release); }

    std::vector<std::string> greyed() {
        std::vector<std::string> r;
        for (const char* b : kWorkButtons)
            if (!remote::enabled(control(b))) r.push_back(b);
        return r;
    }
    bool waitUntilEnabled(int timeoutMs) {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            if (greyed().empty()) return true;
            pause(50);
        }
        return false;
    }
    std::string panel() { return remote::statusText(control("SB"), 0); }
    bool waitForPanel(const std::string& prefix, int timeoutMs) {
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            if (panel().rfind(prefix, 0) == 0) return true;
            pause(50);
        }
        return false;
    }
    // As BusyWindow::expectAlive, with the figure named after the wait.
    void expectAlive(const char* wait, const Probe& p, int atLeast = 6) {
        EXPECT_GE(p.asked, atLeast) << wait;
        EXPECT_EQ(p.unanswered, 0) << wait;
        EXPECT_EQ(p.slow, 0) << wait << ": answers over 100 ms; the longest took " << p.longestMs << " ms";
        EXPECT_EQ(p.hung, 0) << wait;
        std::printf("[ FIGURE   ] %s: %d probes 200 ms apart, the longest answer %d ms, the longest gap %d ms\n", wait,
                    p.asked, p.longestMs, p.longestGapMs);
    }
    std::vector<stdfs::path> archive() {
        std::vector<stdfs::path> out;
        std::error_code ec;
        for (const auto& e : stdfs::directory_iterator(wintest::u8path(database) / "Arhiv", ec)) out.push_back(e.path());
        return out;
    }

    stdfs::path release;
};

}  // namespace

TEST_F(ServiceWait, EveryServiceWaitLeavesTheWindowAnsweringAndRunsNoClickMadeMeanwhile) {
    holdStops(3000);
    const auto archived = archive();

    // The start-up stop: the window is there while the service still stops.
    {
        launch(false);
        Probe probe(window);
        EXPECT_EQ(serviceadmin::state(wintest::kService), State::StopPending) << "the window came after the stop";
        EXPECT_TRUE(waitForPanel(kStopping, 10000)) << panel();
        EXPECT_EQ(greyed().size(), std::size(kWorkButtons));
        pause(1500);
        letItStop();
        ASSERT_TRUE(serviceadmin::waitFor(wintest::kService, State::Stopped, 10000));
        EXPECT_TRUE(waitUntilEnabled(10000)) << "still greyed: " << testing::PrintToString(greyed());
        probe.stop();
        expectAlive("start-up stop", probe);
        holdNextStop();
    }
    // StartService: a start of three seconds.
    {
        Probe probe(window);
        remote::postClick(control("StartBTN"));
        ASSERT_TRUE(serviceadmin::waitFor(wintest::kService, State::Running, 15000));
        EXPECT_TRUE(waitUntilEnabled(10000));
        probe.stop();
        expectAlive("StartService", probe);
    }
    // StopService, and an impatient user with the real mouse and keyboard.
    {
        Probe probe(window);
        remote::activate(window);
        remote::mouseClick(remote::centre(control("StopBTN")));
        ASSERT_TRUE(waitForPanel(kStopping, 10000)) << "the press did not land: " << panel();
        for (int round = 0; round < 2; ++round) {
            for (const char* b : {"restoreBTN", "BackupBTN", "StartBTN", "StopBTN", "InfoBTN"}) {
                remote::mouseClick(remote::centre(control(b)));
                pause(100);
            }
            remote::keyPress(0x20);  // VK_SPACE
            remote::keyPress(0x0D);  // VK_RETURN
            pause(100);
        }
        ASSERT_EQ(serviceadmin::state(wintest::kService), State::StopPending) << "the stop ended before the clicks";
        EXPECT_EQ(greyed().size(), std::size(kWorkButtons)) << "the wait ended while the service still stops";
        letItStop();
        ASSERT_TRUE(serviceadmin::waitFor(wintest::kService, State::Stopped, 10000));
        EXPECT_TRUE(waitUntilEnabled(10000));
        // Greying took the focus off the pressed button; it has it again.
        EXPECT_EQ(remote::focus(window), control("StopBTN"));
        pause(1500);  // a click carried out late would show by now
        probe.stop();
        expectAlive("StopService", probe);
    }
    EXPECT_EQ(serviceadmin::state(wintest::kService), State::Stopped) << "a press of StartService ran afterwards";
    // No restore, backup, statistics or server properties ran: both logs are
    // empty, no database was kept from before a restore, Arhiv is as it was.
    // (main.gdb's bytes are no witness: the server that has just made it may
    // still write its header.)
    EXPECT_EQ(count(kRestoreStart), 0);
    EXPECT_EQ(count(kBackupStart), 0);
    EXPECT_TRUE(lines("mBackup").empty()) << joined(lines("mBackup"));
    EXPECT_TRUE(lines("Memo1").empty()) << joined(lines("Memo1"));
    EXPECT_TRUE(remote::boxes(process.id).empty());
    EXPECT_FALSE(stdfs::exists(wintest::u8path(database) / "main.gdb.before-restore"));
    EXPECT_EQ(archive(), archived) << "something was written into Arhiv";

    // The start at close: the window answers until it has gone.
    {
        Probe probe(window);
        remote::postClose(window);
        auto code = remote::waitExit(process, 30000);
        ASSERT_TRUE(code.has_value()) << "the program did not end";
        EXPECT_EQ(*code, 0u);
        probe.stop();
        // Wine may call the service running early, and the window goes then.
        expectAlive("the start at close", probe, 1);
    }
    remote::release(process);
    process = {};
    // Wine may call a service that it has just started running before the
    // service's own first report says it is still starting: wait for the end.
    EXPECT_TRUE(serviceadmin::waitFor(wintest::kService, State::Running, 10000));
}

// A service stuck stopping at start-up: the window appears and answers, a
// close is held (the status bar says so), and once the service has stopped
// the window starts it again and leaves.
TEST_F(ServiceWait, AServiceStuckStoppingAtStartUpLeavesAWindowThatClosesWhenAsked) {
    holdStops(0);
    launch(false);
    Probe probe(window);
    EXPECT_EQ(serviceadmin::state(wintest::kService), State::StopPending);
    ASSERT_TRUE(waitForPanel(kStopping, 10000)) << panel();
    remote::postClose(window);
    for (int waited = 0; waited < 10000 && panel().size() <= kStopping.size() && remote::exists(window); waited += 50)
        pause(50);
    if (!remote::exists(window)) {
        const auto code = remote::waitExit(process, 0);
        ADD_FAILURE() << "the window went at the close, the service " << static_cast<int>(serviceadmin::state(wintest::kService))
                      << ", the program " << (code ? "ended with " + std::to_string(*code) : std::string("still running"));
    }
    EXPECT_GT(panel().size(), kStopping.size()) << "the held close is not shown: " << panel();
    pause(1500);  // held for a while, as a person would wait
    EXPECT_TRUE(remote::exists(window)) << "the close cut the stop short";
    EXPECT_EQ(serviceadmin::state(wintest::kService), State::StopPending);
    letItStop();
    auto code = remote::waitExit(process, 30000);
    ASSERT_TRUE(code.has_value()) << "the held close was not made after the stop";
    EXPECT_EQ(*code, 0u);
    remote::release(process);
    process = {};
    probe.stop();
    expectAlive("a service stuck stopping", probe);
    EXPECT_TRUE(serviceadmin::waitFor(wintest::kService, State::Running, 10000));
}
