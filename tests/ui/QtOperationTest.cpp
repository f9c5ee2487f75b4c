// The real Qt window (offscreen) while a server operation runs: the loop keeps
// turning, the log fills as the server writes, input is dropped, a close and
// a termination signal wait for the end of the operation.
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <csignal>

#include "platform/ui/qt/QtMainWindow.h"
#include "tests/ui/QtServerWindow.h"

using namespace dbtool;
using namespace dbtool::testing;

namespace {

class QtOperation : public QtServerWindow {};

// Paint events of the main window's widgets.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            auto* w = qobject_cast<QWidget*>(o);
            if (w && w->window() == QtServerWindow::window()) ++paints;
        }
        return false;
    }
};

}  // namespace

TEST_F(QtOperation, TheWindowLivesAndTheLogFillsWhileARestoreRuns) {
    addMarker();
    int ticks = 0, waitCursorTicks = 0, paintsDuring = 0;
    bool markerShownDuring = false;
    PaintCounter paints;
    qApp->installEventFilter(&paints);
    std::unique_ptr<QTimer> ticker;
    run([&] {
        ticker = every(50, [&] {
            if (!ui::Operation::running()) return;
            ++ticks;
            const QCursor* c = QGuiApplication::overrideCursor();
            if (c && c->shape() == Qt::WaitCursor) ++waitCursorTicks;
            markerShownDuring = markerShownDuring || shown("mBackup").contains(QString::fromUtf8(kRestoreStart));
            widget("SB")->update();
            paintsDuring = paints.paints;
        });
        paints.paints = 0;
        QTest::mouseClick(widget<QPushButton>("restoreBTN"), Qt::LeftButton);
        // The handler returns when the operation has ended.
        EXPECT_FALSE(ui::Operation::running());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        window()->close();
    });
    qApp->removeEventFilter(&paints);

    // A restore of several seconds: the test's timer kept firing all along.
    EXPECT_GE(ticks, 20);
    EXPECT_GE(waitCursorTicks, ticks - 1);
    EXPECT_GT(paintsDuring, 0);
    EXPECT_TRUE(markerShownDuring);
    EXPECT_TRUE(hasMarker(previous()));
    EXPECT_FALSE(hasMarker(database()));
}

TEST_F(QtOperation, StatisticsLinesReachTheLogWhileTheyAreRead) {
    std::filesystem::copy_file(kManyTables, database(), std::filesystem::copy_options::overwrite_existing);
    std::unique_ptr<QTimer> ticker;
    int firstShown = 0;
    std::vector<std::string> model;
    QStringList shownAtEnd;
    run([&] {
        ticker = every(20, [&] {
            if (ui::Operation::running() && firstShown == 0) firstShown = static_cast<int>(shown("mBackup").size());
        });
        QTest::mouseClick(widget<QPushButton>("InfoBTN"), Qt::LeftButton);
        QCoreApplication::processEvents();
        model = log();
        shownAtEnd = shown("mBackup");
        window()->close();
    });
    // Thousands of lines, read one at a time: some were on the screen while
    // the rest were still being read (how many depends on the machine's load).
    ASSERT_GT(model.size(), 5000u);
    EXPECT_GT(firstShown, 0);
    EXPECT_LT(firstShown, static_cast<int>(model.size()));
    // The same lines, in the same order, as the log holds.
    ASSERT_EQ(shownAtEnd.size(), static_cast<qsizetype>(model.size()));
    for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(shownAtEnd[static_cast<qsizetype>(i)].toStdString(), model[i]) << i;
}

TEST_F(QtOperation, InputDuringARestoreRunsNothingAndACloseWaitsForItsEnd) {
    addMarker();
    std::unique_ptr<QTimer> ticker;
    bool poked = false, dialogSeen = false, closedEarly = false;
    int turns = 0;
    std::vector<std::string> logAtEnd, memoAtEnd;
    run([&] {
        ticker = every(100, [&] {
            if (QApplication::activeModalWidget()) dialogSeen = true;
            if (!ui::Operation::running() || poked || ++turns < 5) return;
            poked = true;
            auto* restore = widget<QPushButton>("restoreBTN");
            QTest::mouseClick(restore, Qt::LeftButton);
            QTest::mouseDClick(restore, Qt::LeftButton);
            QTest::mouseClick(widget<QPushButton>("InfoBTN"), Qt::LeftButton);
            QTest::mouseClick(widget<QPushButton>("BackupBTN"), Qt::LeftButton);
            restore->setFocus();
            for (auto key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(restore, key);
            auto* de = widget<QLineEdit>("DE");
            QTest::keyClicks(de, "typed meanwhile");
            QTest::keyClick(de, Qt::Key_Down, Qt::AltModifier);
            QTest::mouseClick(widget("FE.browse"), Qt::LeftButton);
            QTest::mouseClick(widget("DE.browse"), Qt::LeftButton);
            auto* tabs = widget<QTabWidget>("PG")->tabBar();
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
            QTest::keyClick(tabs, Qt::Key_Right);
            // Input the window system hands over later, as X11 does.
            for (int i = 0; i < 3; ++i) {
                const QPointF at(5, 5);
                QCoreApplication::postEvent(restore, new QMouseEvent(QEvent::MouseButtonPress, at, restore->mapToGlobal(at),
                                                                     Qt::LeftButton, Qt::LeftButton, {}));
                QCoreApplication::postEvent(restore, new QMouseEvent(QEvent::MouseButtonRelease, at,
                                                                     restore->mapToGlobal(at), Qt::LeftButton, {}, {}));
            }
            window()->close();
            window()->close();
            closedEarly = !window()->isVisible();
        });
        QTest::mouseClick(widget<QPushButton>("restoreBTN"), Qt::LeftButton);
        logAtEnd = log();
        memoAtEnd = frmMain->Memo1->lines().all();
        // Nothing more: the close held during the restore ends the run.
    });

    EXPECT_TRUE(poked);
    EXPECT_FALSE(closedEarly);
    EXPECT_FALSE(dialogSeen);
    EXPECT_EQ(count(logAtEnd, kRestoreStart), 1);
    EXPECT_EQ(count(logAtEnd, kRestoreEnd), 1);
    EXPECT_EQ(logAtEnd.front(), kRestoreStart);  // the statistics would have cleared the log
    EXPECT_TRUE(hasMarker(previous()));
    // The close check ran after the restore: the service runs, the fields are saved unchanged.
    EXPECT_TRUE(services.running);
    const std::string saved = readIni();
    EXPECT_NE(saved.find("DE=" + dbDir() + "\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("typed"), std::string::npos) << saved;
}

// SIGTERM, SIGINT and SIGHUP end the tool as a session end does, once the
// client library has installed its own handlers too, and during a restore
// only after the restore.
struct SignalCase {
    const char* name;
    int signal;
    enum When { AfterServerProperties, BeforeAnyOperation, DuringRestore, WhileABoxIsOpen } when;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class QtTermination : public QtServerWindow, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(QtTermination, EndsTheToolWithTheFieldsSavedAndTheServiceStarted) {
    const SignalCase& c = GetParam();
    addMarker();
    std::unique_ptr<QTimer> ticker;
    bool sent = false, boxSeen = false;
    int turns = 0;
    std::vector<std::string> logAtEnd;
    const std::string typed = (dir / "typed dir").string();
    auto type = [&] {
        auto* de = widget<QLineEdit>(c.when == SignalCase::DuringRestore ? "FE" : "DE");
        de->selectAll();
        QTest::keyClicks(de, QString::fromStdString(c.when == SignalCase::DuringRestore ? kBigBackup : typed));
    };
    auto send = [&] {
        sent = true;
        ::kill(::getpid(), c.signal);
    };
    run([&] {
        switch (c.when) {
            case SignalCase::AfterServerProperties:
                QTest::mouseClick(widget<QPushButton>("Button1"), Qt::LeftButton);
                EXPECT_TRUE(libraryLoaded());
                EXPECT_GT(frmMain->mBackup->lines().count(), 2u);
                type();
                send();
                break;
            case SignalCase::BeforeAnyOperation:
                type();
                send();
                break;
            case SignalCase::DuringRestore:
                type();
                ticker = every(50, [&] {
                    if (!sent && ui::Operation::running() && ++turns >= 6) send();
                });
                QTest::mouseClick(widget<QPushButton>("restoreBTN"), Qt::LeftButton);
                logAtEnd = log();
                break;
            case SignalCase::WhileABoxIsOpen:
                type();  // no main.gdb there: the backup shows its notice and waits for OK
                ticker = every(50, [&] {
                    if (sent || !QApplication::activeModalWidget()) return;
                    boxSeen = true;
                    send();
                });
                QTest::mouseClick(widget<QPushButton>("BackupBTN"), Qt::LeftButton);
                break;
        }
    });
    EXPECT_TRUE(sent);
    EXPECT_TRUE(services.running);
    const std::string saved = readIni();
    if (c.when == SignalCase::DuringRestore) {
        EXPECT_EQ(count(logAtEnd, kRestoreEnd), 1) << "the restore ran to its end";
        EXPECT_TRUE(hasMarker(previous()));
        EXPECT_NE(saved.find("FE=" + kBigBackup + "\n"), std::string::npos) << saved;
    } else {
        EXPECT_NE(saved.find("DE=" + typed + "\n"), std::string::npos) << saved;
    }
    if (c.when == SignalCase::WhileABoxIsOpen) {
        EXPECT_TRUE(boxSeen);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, QtTermination,
    ::testing::Values(SignalCase{"TermAfterServerProperties", SIGTERM, SignalCase::AfterServerProperties},
                      SignalCase{"IntAfterServerProperties", SIGINT, SignalCase::AfterServerProperties},
                      SignalCase{"HupAfterServerProperties", SIGHUP, SignalCase::AfterServerProperties},
                      SignalCase{"TermBeforeAnyOperation", SIGTERM, SignalCase::BeforeAnyOperation},
                      SignalCase{"TermDuringRestore", SIGTERM, SignalCase::DuringRestore},
                      SignalCase{"IntWhileABoxIsOpen", SIGINT, SignalCase::WhileABoxIsOpen}),
    [](const auto& info) { return std::string(info.param.name); });

// The session manager's request before the session ends (commitDataRequest):
// the close check runs as a session end and the answer is never a veto;
// during a restore the answer waits for the restore's end.
class QtSessionEnd : public QtServerWindow {
protected:
    static void sessionManagerAsks() {
        auto* w = dynamic_cast<ui::MainWindow*>(window());
        ASSERT_NE(w, nullptr);
        w->commitData();
    }
    int starts() const { return static_cast<int>(std::count(services.calls.begin(), services.calls.end(), "start")); }
};

TEST_F(QtSessionEnd, OutsideAnOperationTheCheckRunsOnceAndTheWindowWaitsForTheEnd) {
    bool stillOpen = false;
    int startsAtAnswer = 0;
    run([&] {
        sessionManagerAsks();
        startsAtAnswer = starts();
        QCoreApplication::processEvents();
        stillOpen = window()->isVisible();
        // The session manager ends the application: the window closes without a second check.
        window()->close();
    });
    EXPECT_EQ(startsAtAnswer, 1);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(starts(), 1);
    EXPECT_TRUE(services.running);
}

TEST_F(QtSessionEnd, DuringARestoreTheAnswerWaitsForItsEndAndTheWindowThenCloses) {
    addMarker();
    std::unique_ptr<QTimer> ticker;
    bool asked = false;
    std::vector<std::string> logAtAnswer;
    int turns = 0;
    run([&] {
        ticker = every(50, [&] {
            if (asked || !ui::Operation::running() || ++turns < 6) return;
            asked = true;
            sessionManagerAsks();
            logAtAnswer = log();
        });
        QTest::mouseClick(widget<QPushButton>("restoreBTN"), Qt::LeftButton);
        // Nothing more: the window closes by itself once the restore is over.
    });
    EXPECT_TRUE(asked);
    EXPECT_EQ(count(logAtAnswer, kRestoreEnd), 1) << "answered before the restore ended";
    EXPECT_TRUE(hasMarker(previous()));
    EXPECT_TRUE(services.running);
    EXPECT_EQ(starts(), 1);
}
