// The real Qt window: it opens with its design, types into a field, and a close
// request saves the fields.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QListView>
#include <QMessageBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "AppFixture.h"
#include "platform/ui/qt/QtBackend.h"

using namespace dbtool;

namespace {
// Qt's application object keeps a reference to argc and uses argv for as long as it lives, so
// these need static storage and a closing null entry.
int gArgc = 1;
char gArg0[] = "qt_window_tests";
char* gArgv[] = {gArg0, nullptr};

// Looks through all descendants, not just direct children, and needs both the type and the object
// name to match; otherwise the result is null.
template <class T>
T* child(QWidget* top, const char* name) {
    return top->findChild<T*>(QString::fromUtf8(name));
}
}  // namespace

TEST(QtWindow, OpensWithItsDesignAndSavesTheFieldsAtClose) {
    // The process id keeps parallel runs out of each other's directory, and the removal below
    // clears what an earlier process with the same id may have left.
    auto dir = std::filesystem::temp_directory_path() / ("dbtool-qt-window-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto backend = ui::makeQtBackend(gArgc, gArgv);
    // Application only gets a raw pointer while this test owns the backend, so it has to be reset
    // to null before the backend goes out of scope at the end.
    ui::Application.setBackend(backend.get());
    ui::Application.setTitle(kApplicationTitle);
    dbtool::testing::FakeServices services;
    // The service starts out running, so start-up has something to stop and the close something to
    // start again.
    services.running = true;
    FormEnvironment env;
    env.services = &services;
    // Both settings paths name one file that does not exist yet, so the fields come up with their
    // design texts "DE" and "FE".
    env.iniFileName = env.appIniPath = (dir / "dbtool.ini").string();

    // A failed ASSERT inside the lambda leaves only the lambda, not the test. This flag is set
    // after the last check, so it tells whether all of them were reached.
    bool checked = false;
    // RunApplication blocks until the window closes, so the checks are queued beforehand and run
    // from inside its event loop. Capturing locals by reference works because they outlive that
    // loop.
    QTimer::singleShot(50, [&] {
        QWidget* top = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "frmMain") top = w;
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(top->windowTitle().toStdString(), "Восстановление данных Фронтол");
        EXPECT_EQ(top->size(), QSize(674, 276));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        EXPECT_EQ(top->minimumSize(), top->maximumSize());
        EXPECT_FALSE(top->windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(top->windowFlags() & Qt::WindowMinimizeButtonHint);

        auto* de = child<QLineEdit>(top, "DE");
        auto* fe = child<QLineEdit>(top, "FE");
        ASSERT_TRUE(de && fe);
        EXPECT_EQ(de->text(), "DE");
        EXPECT_EQ(fe->text(), "FE");
        EXPECT_TRUE(de->hasFocus());
        EXPECT_EQ(de->nextInFocusChain(), child<QPushButton>(top, "restoreBTN"));

        auto* backup = child<QPushButton>(top, "BackupBTN");
        ASSERT_NE(backup, nullptr);
        EXPECT_EQ(backup->text().toStdString(), "<<< backup");
        EXPECT_EQ(backup->geometry(), QRect(490, 15, 169, 25));
        auto* start = child<QPushButton>(top, "StartBTN");
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->geometry(), QRect(11, 29, 69, 25));

        auto* pg = child<QTabWidget>(top, "PG");
        ASSERT_NE(pg, nullptr);
        EXPECT_EQ(pg->count(), 3);
        EXPECT_EQ(pg->currentIndex(), 0);
        EXPECT_EQ(pg->tabText(0).toStdString(), "Инфо");
        EXPECT_EQ(pg->tabText(2).toStdString(), "Опрограмме");
        EXPECT_EQ(child<QLabel>(top, "SB.1")->text(), "007");
        // The fake service was running before the start, so this text shows that the window has
        // already stopped it.
        EXPECT_EQ(child<QLabel>(top, "SB.0")->text().toStdString(), "Сервис ФРОНТОЛ остановлен");

        // The model mirrors what the user types; the widget mirrors the model.
        de->setFocus();
        // With the whole text selected, insert replaces it instead of adding to it: "DE" becomes
        // "/base dir", the value looked for in the settings file at the end.
        de->selectAll();
        de->insert("/base dir");
        // Log lines reach the widget in order, empty ones included, once the loop runs.
        auto* log = child<QPlainTextEdit>(top, "mBackup");
        ASSERT_NE(log, nullptr);
        for (const char* line : {"first", "", "third"}) frmMain->mBackup->lines().add(line);
        QCoreApplication::processEvents();
        EXPECT_EQ(log->toPlainText().toStdString(), "first\n\nthird");
        // The clear and the add after it happen before events are processed again, so the widget
        // has to apply both in that order; the three older lines must not come back.
        frmMain->mBackup->lines().clear();
        frmMain->mBackup->lines().add("after clear");
        QCoreApplication::processEvents();
        EXPECT_EQ(log->toPlainText().toStdString(), "after clear");
        EXPECT_EQ(frmMain->mBackup->lines().count(), 1u);
        checked = true;
        // Closing the window ends the event loop, which lets RunApplication return and the checks
        // below it run.
        top->close();
    });
    RunApplication(*backend, env);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(services.running);

    std::ifstream in(env.appIniPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // DE has the typed text and FE, which nobody touched, its design text: both fields are
    // written, not just the changed one.
    EXPECT_NE(text.str().find("DE=/base dir"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("FE=FE"), std::string::npos) << text.str();
    ui::Application.setBackend(nullptr);
    std::filesystem::remove_all(dir);
}

// Windows' meanings of the window's texts: "*.*" is every file, a lone CR breaks a line.
TEST(QtWindow, TheOpenDialogShowsEveryFileUnderItsCaption) {
    auto dir = std::filesystem::temp_directory_path() / ("dbtool-qt-open-dialog-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Two of the four names contain no dot. Taken literally as a glob, "*.*" would leave them out.
    for (const char* name : {"main.gdb", "2014-12-21 09_05_03.gbk", "backup without a dot", "README"})
        std::ofstream(dir / name) << "x";
    auto backend = ui::makeQtBackend(gArgc, gArgv);
    QStringList listed;
    QString filterShown;
    QTimer poll;
    // openFileName blocks in its own modal loop, so the dialog can only be inspected from a timer.
    // Ticks that come before it is up find no modal file dialog and return.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        auto* view = d->findChild<QListView*>("listView");
        auto* combo = d->findChild<QComboBox*>("fileTypeCombo");
        ASSERT_TRUE(view && combo);
        filterShown = combo->currentText();
        // The file model fills in the background, so each tick reads the list afresh and the
        // dialog is rejected only once four entries are there.
        listed.clear();
        for (int i = 0; i < view->model()->rowCount(view->rootIndex()); ++i)
            listed << view->model()->index(i, 0, view->rootIndex()).data().toString();
        if (listed.size() >= 4) d->reject();
    });
    poll.start(50);
    // If the list never reaches four entries, this ends the modal loop after ten seconds and the
    // comparison below fails, instead of the test hanging.
    QTimer::singleShot(10000, [] {
        if (auto* d = QApplication::activeModalWidget()) d->close();
    });
    ui::OpenFileOptions o;
    o.title = "Список";
    o.filterName = "Все файлы (*.*)";
    o.filterPattern = "*.*";
    o.initialDir = dir.string();
    EXPECT_FALSE(backend->openFileName(o));
    // The sort is case-sensitive, which puts "README" before "backup without a dot".
    listed.sort();
    EXPECT_EQ(listed, QStringList({"2014-12-21 09_05_03.gbk", "README", "backup without a dot", "main.gdb"}));
    EXPECT_EQ(filterShown.toStdString(), "Все файлы (*.*)");
    std::filesystem::remove_all(dir);
}

TEST(QtWindow, ABoxBreaksItsLineAtEveryWindowsLineBreak) {
    auto backend = ui::makeQtBackend(gArgc, gArgv);
    // CR LF counts as one break, but LF CR as two, and so does CR CR: "one\n\rtwo" becomes
    // "one\n\ntwo". The last row has tags that must show as typed.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Не найден файл для БЕКАПА \r/srv/base/main.gdb", "Не найден файл для БЕКАПА \n/srv/base/main.gdb"},
        {"System Error.  Code: 5.\r\nAccess is denied.", "System Error.  Code: 5.\nAccess is denied."},
        {"one\n\rtwo\r\rthree", "one\n\ntwo\n\nthree"},
        {"no break <b>at all</b>", "no break <b>at all</b>"},
    };
    for (const auto& [given, shown] : cases) {
        QString text;
        // Starts as a value other than the expected one, so a box that was never seen cannot pass
        // the format check.
        Qt::TextFormat format = Qt::AutoText;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            text = box->text();
            format = box->textFormat();
            // Accepting the box ends its modal loop, and only then does messageBox return to the
            // checks. Text and format are copied first because the box may be gone afterwards.
            box->accept();
        });
        poll.start(20);
        backend->messageBox("Information", given, ui::BoxKind::Information);
        EXPECT_EQ(text.toStdString(), shown) << given;
        EXPECT_EQ(format, Qt::PlainText) << given;
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
