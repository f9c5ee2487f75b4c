// Real X input made while a restore runs (xdotool under Xvfb): the X server
// queues what a client does not read, so this is where input made during an
// operation could come back afterwards. Each row clicks or types during a
// restore; exactly one restore may run, and the database from before it must
// be main.gdb.before-restore (a row added before the first click is there).
#include <xcb/xcb.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWindow>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "tests/ui/QtServerWindow.h"
#include "tests/ui/XInput.h"

using namespace dbtool;
using namespace dbtool::testing;
using Clock = std::chrono::steady_clock;

namespace {

struct XCase {
    const char* name;
    // The xdotool arguments; the first input starts the restore unless `startByProgram`.
    std::function<std::string()> input;
    bool startByProgram = false;
};
void PrintTo(const XCase& c, std::ostream* os) { *os << c.name; }

QWidget* restoreButton() { return QtServerWindow::widget("restoreBTN"); }

}  // namespace

class QtXInput : public QtServerWindow, public ::testing::WithParamInterface<XCase> {};

TEST_P(QtXInput, InputMadeDuringARestoreIsNeverCarriedOut) {
    const XCase& c = GetParam();
    addMarker();
    pid_t tool = 0;
    bool sawRunning = false, dialogSeen = false, toolDone = false;
    int quietTurns = 0;
    std::vector<std::string> logAtEnd;
    std::unique_ptr<QTimer> ticker;
    run([&] {
        window()->activateWindow();
        if (c.startByProgram) widget<QLineEdit>("DE")->setFocus();
        else restoreButton()->setFocus();
        tool = xdotool(words(c.input()));
        ASSERT_GT(tool, 0) << "xdotool";
        ticker = every(100, [&] {
            if (QApplication::activeModalWidget()) dialogSeen = true;
            if (!toolDone && waitpid(tool, nullptr, WNOHANG) == tool) toolDone = true;
            if (ui::Operation::running()) {
                sawRunning = true;
                quietTurns = 0;
                return;
            }
            // Long enough after the restore for anything queued to have come back.
            if (sawRunning && toolDone && ++quietTurns == 15) {
                logAtEnd = log();
                window()->close();
            }
        });
        if (c.startByProgram) QTimer::singleShot(0, [] { frmMain->restoreBTN->click(); });
    });
    if (!toolDone && tool > 0) waitpid(tool, nullptr, 0);
    EXPECT_TRUE(sawRunning) << "the first input did not start the restore";
    EXPECT_EQ(count(logAtEnd, kRestoreStart), 1);
    EXPECT_EQ(count(logAtEnd, kRestoreEnd), 1);
    EXPECT_TRUE(hasMarker(previous())) << "the database from before the click is lost";
    EXPECT_FALSE(dialogSeen);
    const std::string saved = readIni();
    EXPECT_NE(saved.find("DE=" + dbDir() + "\n"), std::string::npos) << saved;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QtXInput,
    ::testing::Values(
        XCase{"DoubleClickOnRestore",
              [] { return "mousemove " + at(restoreButton()) + " click --repeat 2 --delay 300 1"; }},
        XCase{"TripleClickOnRestore",
              [] { return "mousemove " + at(restoreButton()) + " click --repeat 3 --delay 300 1"; }},
        XCase{"SpaceAndEnterOnTheFocusedButton",
              [] { return "mousemove " + at(restoreButton()) + " key --delay 300 space space Return space"; }},
        XCase{"TypingTabsBrowsingAndButtonsDuringARestore",
              [] {
                  auto* tabs = QtServerWindow::widget<QTabWidget>("PG")->tabBar();
                  // "type" takes every word after it as text: it comes last.
                  return "mousemove " + at(QtServerWindow::widget("DE")) + " sleep 0.5" +
                         " key Tab key ctrl+Tab mousemove " + at(tabs, tabs->tabRect(2).center()) +
                         " click 1 mousemove " + at(QtServerWindow::widget("DE.browse")) +
                         " click 1 mousemove " + at(QtServerWindow::widget("InfoBTN")) +
                         " click --repeat 2 --delay 200 1 mousemove " + at(restoreButton()) +
                         " click 1 type --delay 50 typed";
              },
              true}),
    [](const auto& info) { return std::string(info.param.name); });

// Real clicks and keys while StopService waits for a slow service: none of
// them runs, then or later; the buttons are greyed meanwhile and the focus
// comes back to the button that had it.
TEST_F(QtServerWindow, InputMadeDuringAServiceWaitIsNeverCarriedOut) {
    addMarker();
    std::mutex m;
    std::condition_variable cv;
    bool held = false, released = false;
    const HeldStop r = pressStopAndClickMeanwhile(
        [&] {
            services.running = true;  // started from outside after the start-up
            services.onStop = [&] {
                std::unique_lock<std::mutex> lock(m);
                held = true;
                cv.notify_all();
                cv.wait(lock, [&] { return released; });
            };
        },
        [&] {
            std::lock_guard<std::mutex> lock(m);
            return held;
        },
        [&] {
            std::lock_guard<std::mutex> lock(m);
            released = true;
            cv.notify_all();
        });
    EXPECT_GT(r.tool, 0) << "the stop was never held";
    EXPECT_TRUE(r.greyed);
    EXPECT_TRUE(r.focusBack);
    EXPECT_EQ(count(r.logAtEnd, kRestoreStart), 0);
    EXPECT_TRUE(hasMarker(database())) << "a restore ran";
    EXPECT_FALSE(std::filesystem::exists(previous()));
    // The start-up's stop, the press's stop and the close's start; nothing else.
    EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "start"), 1);
    EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), "stop"), 2);
}

// The window manager's ping: answered all through a restore, not after it.
TEST_F(QtServerWindow, AnswersTheWindowManagersPingDuringARestore) {
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0}, sent{0};
    int sentDuring = 0, answeredDuring = 0;
    std::thread pinger;
    run([&] {
        const xcb_window_t target = static_cast<xcb_window_t>(window()->winId());
        pinger = std::thread([&, target] {
            xcb_connection_t* x = xcb_connect(nullptr, nullptr);
            xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
            auto atom = [x](const char* name) {
                auto* r = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, strlen(name), name), nullptr);
                xcb_atom_t a = r ? r->atom : 0;
                free(r);
                return a;
            };
            const xcb_atom_t protocols = atom("WM_PROTOCOLS"), ping = atom("_NET_WM_PING");
            // Where Qt sends its answer, as a window manager would select it.
            const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
            auto next = Clock::now();
            while (!stop) {
                if (Clock::now() >= next) {
                    next += std::chrono::milliseconds(100);
                    xcb_client_message_event_t e{};
                    e.response_type = XCB_CLIENT_MESSAGE;
                    e.format = 32;
                    e.window = target;
                    e.type = protocols;
                    e.data.data32[0] = ping;
                    e.data.data32[1] = static_cast<uint32_t>(++sent);
                    e.data.data32[2] = target;
                    xcb_send_event(x, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
                    xcb_flush(x);
                }
                while (xcb_generic_event_t* ev = xcb_poll_for_event(x)) {
                    auto* m = reinterpret_cast<xcb_client_message_event_t*>(ev);
                    if ((ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE && m->data.data32[0] == ping) ++answered;
                    free(ev);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            xcb_disconnect(x);
        });
        QTest::mouseClick(widget<QPushButton>("restoreBTN"), Qt::LeftButton);
        // The restore has ended: what was answered by now was answered while it ran.
        sentDuring = sent;
        answeredDuring = answered;
        stop = true;
        pinger.join();
        window()->close();
    });
    if (pinger.joinable()) pinger.join();
    EXPECT_GE(sentDuring, 20);
    // The last one or two may still be on their way.
    EXPECT_GE(answeredDuring, sentDuring - 2);
}
