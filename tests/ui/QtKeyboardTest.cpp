// The window's keyboard and frame under real X input: Tab and Shift+Tab go
// round every stop of the design's order, the frame offers no maximise, and
// the standard dialogs speak the system's language.
#include <xcb/xcb.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QWindow>
#include <spawn.h>
#include <sys/wait.h>

#include "tests/ui/QtServerWindow.h"

using namespace dbtool;
using namespace dbtool::testing;

namespace {

// Runs xdotool with these arguments; true when it ended well.
bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    // The window's thread must go on reading X while the keys arrive.
    while (waitpid(pid, &status, WNOHANG) == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The name of the design's control that has the focus (a path field's line,
// the page control's tab bar and a memo's viewport count as their control).
std::string focusName() {
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        const std::string n = w->objectName().toStdString();
        if (!n.empty() && n != "qt_tabwidget_tabbar" && n != "qt_scrollarea_viewport") return n;
    }
    return "(none)";
}

// Each key press, one at a time, and where the focus went.
std::vector<std::string> walk(const char* key, int presses) {
    std::vector<std::string> seen;
    for (int i = 0; i < presses; ++i) {
        if (!xdotool({"key", key})) return {"xdotool failed"};
        QCoreApplication::processEvents();
        seen.push_back(focusName());
    }
    return seen;
}

std::vector<std::string> reversed(std::vector<std::string> v) { return {v.rbegin(), v.rend()}; }

// The design's order from DE: DE, restoreBTN, BackupBTN, FE, InfoBTN, BitBtn1,
// the page control and the memo of the tab shown, Button1, StopBTN, StartBTN.
const std::vector<std::string> kAfterDE = {"restoreBTN", "BackupBTN", "FE",      "InfoBTN", "BitBtn1", "PG",
                                           "mBackup",    "Button1",   "StopBTN", "StartBTN", "DE"};

}  // namespace

TEST_F(QtServerWindow, TabAndShiftTabGoRoundEveryStop) {
    std::vector<std::string> forward, backward, otherTab;
    run([&] {
        window()->activateWindow();
        widget<QLineEdit>("DE")->setFocus();
        QCoreApplication::processEvents();
        forward = walk("Tab", static_cast<int>(kAfterDE.size()));
        backward = walk("shift+Tab", static_cast<int>(kAfterDE.size()));
        // With the second tab shown its memo is the stop after the page control.
        widget<QTabWidget>("PG")->setCurrentIndex(1);
        widget<QLineEdit>("DE")->setFocus();
        otherTab = walk("Tab", 8);
        window()->close();
    });
    EXPECT_EQ(forward, kAfterDE);
    std::vector<std::string> back = reversed(kAfterDE);
    back.erase(back.begin());
    back.push_back("DE");
    EXPECT_EQ(backward, back);
    EXPECT_EQ(otherTab, (std::vector<std::string>{"restoreBTN", "BackupBTN", "FE", "InfoBTN", "BitBtn1", "PG",
                                                  "Memo1", "Button1"}));
    EXPECT_TRUE(frmMain == nullptr || frmMain->mBackup->lines().all().empty()) << "a Tab was typed into the log";
}

// What the window tells a window manager: a fixed size and, among the
// functions it allows, no maximise (the Motif hints that window managers read).
TEST_F(QtServerWindow, TheFrameOffersNoMaximise) {
    std::vector<std::uint32_t> motif;
    std::vector<std::int32_t> normal;
    run([&] {
        xcb_connection_t* x = xcb_connect(nullptr, nullptr);
        auto atom = [x](const char* name) {
            auto* r = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, strlen(name), name), nullptr);
            xcb_atom_t a = r ? r->atom : 0;
            free(r);
            return a;
        };
        const auto id = static_cast<xcb_window_t>(window()->winId());
        auto property = [&](xcb_atom_t name, xcb_atom_t type) {
            std::vector<std::uint32_t> out;
            auto* r = xcb_get_property_reply(x, xcb_get_property(x, 0, id, name, type, 0, 32), nullptr);
            if (r) {
                const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
                out.assign(v, v + xcb_get_property_value_length(r) / 4);
                free(r);
            }
            return out;
        };
        const xcb_atom_t hints = atom("_MOTIF_WM_HINTS");
        motif = property(hints, hints);
        for (std::uint32_t v : property(XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS))
            normal.push_back(static_cast<std::int32_t>(v));
        xcb_disconnect(x);
        window()->close();
    });
    // flags, functions, decorations: MWM_HINTS_FUNCTIONS 1, DECORATIONS 2;
    // MWM_FUNC_ALL 1, MAXIMIZE 16; MWM_DECOR_ALL 1, MAXIMIZE 64.
    ASSERT_GE(motif.size(), 3u) << "no Motif hints";
    EXPECT_TRUE(motif[0] & 1) << "the functions are given";
    EXPECT_FALSE(motif[1] & 1) << "not all functions";
    EXPECT_FALSE(motif[1] & 16) << "maximise among the functions";
    EXPECT_FALSE(motif[2] & 1) << "all decorations";
    EXPECT_FALSE(motif[2] & 64) << "a maximise button";
    // WM_NORMAL_HINTS: flags, x, y, w, h, min w, min h, max w, max h (PMinSize 16, PMaxSize 32).
    ASSERT_GE(normal.size(), 9u);
    EXPECT_TRUE((normal[0] & 48) == 48);
    EXPECT_EQ(normal[5], normal[7]);
    EXPECT_EQ(normal[6], normal[8]);
}

// Under ru_RU the standard dialogs speak Russian (Qt's own translations);
// under C they speak English. (A box's one button reads "OK" in both.)
TEST_F(QtServerWindow, TheStandardDialogsSpeakTheSystemsLanguage) {
    struct Seen {
        QString dialogCancel, labels;
    };
    auto look = [&](Seen& seen) {
        run([&] {
            QTimer::singleShot(0, [&] {
                // Closed from within, once it is up.
                QTimer::singleShot(200, [&] {
                    if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                        for (auto* l : d->findChildren<QLabel*>())
                            if (l->isVisible()) seen.labels += l->text() + "|";
                        for (auto* bb : d->findChildren<QDialogButtonBox*>())
                            if (auto* c = bb->button(QDialogButtonBox::Cancel)) seen.dialogCancel = c->text();
                        d->reject();
                    }
                });
                ui::Application.backend().selectDirectory(dbDir());
                window()->close();
            });
        });
    };
    Seen russian, english;
    setenv("LANG", "ru_RU.UTF-8", 1);
    setenv("LC_ALL", "ru_RU.UTF-8", 1);
    backend.reset();
    backend = ui::makeQtBackend(argc, argv);
    look(russian);
    EXPECT_EQ(russian.labels.toStdString(), "Перейти к:|Каталог:|Типы файлов:|");
    EXPECT_EQ(russian.dialogCancel.toStdString(), "Отмена");
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    backend.reset();
    backend = ui::makeQtBackend(argc, argv);
    look(english);
    EXPECT_EQ(english.labels.toStdString(), "Look in:|Directory:|Files of type:|");
    EXPECT_EQ(english.dialogCancel.toStdString(), "Cancel");
    unsetenv("LC_ALL");
}
