#pragma once
// The real Qt window with the real client library against the private server
// the CTest fixture started: main.gdb a small database with a marker row to
// come, FE a backup whose restore takes the server a few seconds.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "app/MainForm.h"
#include "platform/fbclient/ClientLibrary.h"
#include "platform/ui/Application.h"
#include "platform/ui/Operation.h"
#include "platform/ui/qt/QtBackend.h"
#include "tests/app/AppFixture.h"
#include "tests/integration/ServerFixture.h"
#include "tests/maintenance/FixedClock.h"
#include "tests/ui/XInput.h"

namespace dbtool::testing {

inline const char* kRestoreStart = "***********старт восстановления *************";
inline const char* kRestoreEnd = "*********** ЗАВЕРШЕНО *************";
inline const std::string kBigBackup = std::string(QT_LARGE_INPUTS) + "/big.gbk";
inline const std::string kManyTables = std::string(QT_LARGE_INPUTS) + "/tables.gdb";

class QtServerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(instanceDir().empty()) << "FIREBIRD is not set: run through ctest (the server fixture)";
        ASSERT_TRUE(std::filesystem::exists(kBigBackup)) << "run through ctest (the inputs' fixture)";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("dbtool-qt-") + info->name() + "-" + std::to_string(::getpid());
        std::replace(name.begin(), name.end(), '/', '_');
        dir = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "db");
        createDatabase(database(), 5);
        ini = (dir / "dbtool.ini").string();
        std::ofstream(ini, std::ios::binary) << "[setup]\nuser_name=SYSDBA\npassword=" << sysdbaPassword()
                                             << "\n[frmMain]\nDE=" << dbDir() << "\nFE=" << kBigBackup << "\n";
        services.running = true;  // the start-up stops it, the close starts it again
        clock.t = LocalTime{2014, 12, 21, 9, 5, 3, 0, 0};
        env.services = &services;
        env.library = library.get();
        env.clock = &clock;
        env.iniFileName = env.appIniPath = ini;
        setenv("QT_QPA_PLATFORM", QT_TEST_PLATFORM, 1);
        backend = ui::makeQtBackend(argc, argv);
    }
    void TearDown() override {
        backend.reset();
        ui::Application.setBackend(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string dbDir() const { return (dir / "db").string(); }
    std::string database() const { return dbDir() + "/main.gdb"; }
    std::string previous() const { return database() + ".before-restore"; }
    std::string readIni() const {
        std::ifstream in(ini, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // A row only the database from before the restore has.
    void addMarker() {
        ToolResult r = isql(database(), "insert into cashiers values (77, 'marker before the click');\ncommit;\n");
        ASSERT_EQ(r.status, 0) << r.out;
    }
    bool hasMarker(const std::string& path) {
        return isql(path, "set list on;\nselect name from cashiers where id = 77;\n").out.find("marker before") !=
               std::string::npos;
    }

public:
    static QWidget* window() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "frmMain") return w;
        return nullptr;
    }
    template <class T = QWidget>
    static T* widget(const char* name) {
        QWidget* top = window();
        return top ? top->findChild<T*>(QString::fromUtf8(name)) : nullptr;
    }
    static int count(const std::vector<std::string>& lines, const std::string& line) {
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    static std::vector<std::string> log() { return frmMain->mBackup->lines().all(); }
    // The log's lines as its widget shows them.
    static QStringList shown(const char* memo) {
        QString text = widget<QPlainTextEdit>(memo)->toPlainText();
        return text.isEmpty() ? QStringList{} : text.split('\n');
    }

protected:

    // Runs the program's start-up, message loop and close; `shown` runs once
    // the window is on the screen. A box nobody closes, or a run that does not
    // end, fails the test instead of hanging it.
    void run(std::function<void()> shown, int seconds = 120) {
        QTimer poll;
        bool started = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* w = window();
            // On the screen, and the start-up's service stop has ended.
            if (started || !w || !w->windowHandle() || !w->windowHandle()->isExposed() || ui::Operation::running())
                return;
            started = true;
            shown();
        });
        poll.start(20);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            ADD_FAILURE() << "the run did not end within " << seconds << " s" << whatTheWindowSays();
            if (QWidget* m = QApplication::activeModalWidget()) m->close();
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);  // TearDown does not run after _Exit
            std::_Exit(3);
        });
        watchdog.start(seconds * 1000);
        RunApplication(*backend, env);
    }

    // The open box and the ends of both logs, for a run that does not end.
    static std::string whatTheWindowSays() {
        std::string out;
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            out += "\na box is open: " + box->text().toStdString();
        if (!frmMain) return out;
        auto tail = [&](const char* name, const std::vector<std::string>& lines) {
            out += std::string("\n") + name + " ends with:";
            for (std::size_t i = lines.size() > 12 ? lines.size() - 12 : 0; i < lines.size(); ++i)
                out += "\n  " + lines[i];
        };
        tail("mBackup", frmMain->mBackup->lines().all());
        tail("Memo1", frmMain->Memo1->lines().all());
        return out;
    }

    // Calls `fn` every `ms` milliseconds on the window's thread while the run lasts.
    std::unique_ptr<QTimer> every(int ms, std::function<void()> fn) {
        auto t = std::make_unique<QTimer>();
        QObject::connect(t.get(), &QTimer::timeout, std::move(fn));
        t->start(ms);
        return t;
    }

    // What the real X input made of a held StopService.
    struct HeldStop {
        pid_t tool = 0;          // the xdotool run; 0: the stop was never seen held
        bool greyed = false;     // the work buttons, when the input began
        bool focusBack = false;  // StopBTN's, after the wait
        std::vector<std::string> logAtEnd;
    };
    // After the start-up (`before` then), presses StopService. Once `held`
    // says its stop is held, clicks restore twice, backup and StartService and
    // presses Space and Enter with xdotool; `release` lets the stop go when that
    // is done. Fifteen quiet turns after the wait, `atEnd` runs and the window closes.
    HeldStop pressStopAndClickMeanwhile(std::function<void()> before, std::function<bool()> held,
                                        std::function<void()> release, std::function<void()> atEnd = {}) {
        HeldStop r;
        bool toolDone = false;
        int quietTurns = 0;
        std::unique_ptr<QTimer> ticker;
        run([&] {
            before();
            window()->activateWindow();
            widget("StopBTN")->setFocus();
            QTimer::singleShot(0, [] { frmMain->StopBTN->click(); });
            ticker = every(100, [&] {
                if (!r.tool) {
                    if (!held()) return;
                    r.greyed = !widget("restoreBTN")->isEnabled() && !widget("StartBTN")->isEnabled() &&
                               !widget("StopBTN")->isEnabled();
                    r.tool = xdotool(words("mousemove " + at(widget("restoreBTN")) +
                                           " click --repeat 2 --delay 200 1 mousemove " + at(widget("BackupBTN")) +
                                           " click 1 mousemove " + at(widget("StartBTN")) +
                                           " click 1 key --delay 200 space Return"));
                    return;
                }
                if (!toolDone) {
                    if (waitpid(r.tool, nullptr, WNOHANG) != r.tool) return;
                    toolDone = true;
                    release();
                    return;
                }
                if (ui::Operation::running()) return;
                // Long enough after the wait for anything queued to have come back.
                if (++quietTurns == 15) {
                    r.focusBack = QApplication::focusWidget() == widget("StopBTN");
                    r.logAtEnd = log();
                    if (atEnd) atEnd();
                    window()->close();
                }
            });
        });
        return r;
    }

    static bool libraryLoaded() {
        void* h = dlopen(fb::kDefaultLibraryName, RTLD_NOW | RTLD_NOLOAD);
        if (h) dlclose(h);
        return h != nullptr;
    }

    int argc = 1;
    char arg0[16] = "qt_tests";
    char* argv[2] = {arg0, nullptr};
    std::filesystem::path dir;
    std::string ini;
    FakeServices services;
    std::unique_ptr<fb::ClientLibrary> library = fb::makeClientLibrary();
    FixedClock clock;
    FormEnvironment env;
    std::unique_ptr<ui::UiBackend> backend;
};

}  // namespace dbtool::testing
