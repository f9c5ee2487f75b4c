// The real Qt window: it opens with its design, types into a field, and a close
// request saves the fields.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "AppFixture.h"
#include "platform/ui/qt/QtBackend.h"

using namespace dbtool;

namespace {
int gArgc = 1;
char gArg0[] = "qt_window_tests";
char* gArgv[] = {gArg0, nullptr};

template <class T>
T* child(QWidget* top, const char* name) {
    return top->findChild<T*>(QString::fromUtf8(name));
}
}  // namespace

TEST(QtWindow, OpensWithItsDesignAndSavesTheFieldsAtClose) {
    auto dir = std::filesystem::temp_directory_path() / "dbtool-qt-window";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto backend = ui::makeQtBackend(gArgc, gArgv);
    ui::Application.setBackend(backend.get());
    ui::Application.setTitle(kApplicationTitle);
    dbtool::testing::FakeServices services;
    services.running = true;
    FormEnvironment env;
    env.services = &services;
    env.iniFileName = env.appIniPath = (dir / "dbtool.ini").string();

    bool checked = false;
    QTimer::singleShot(50, [&] {
        QWidget* top = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "frmMain") top = w;
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(top->windowTitle().toStdString(), "Восстановление данных Фронтол");
        EXPECT_EQ(top->size(), QSize(674, 276));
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
        EXPECT_EQ(child<QLabel>(top, "SB.0")->text().toStdString(), "Сервис ФРОНТОЛ остановлен");

        // The model mirrors what the user types; the widget mirrors the model.
        de->setFocus();
        de->selectAll();
        de->insert("/base dir");
        // Log lines reach the widget in order, empty ones included, once the loop runs.
        auto* log = child<QPlainTextEdit>(top, "mBackup");
        ASSERT_NE(log, nullptr);
        for (const char* line : {"first", "", "third"}) frmMain->mBackup->lines().add(line);
        QCoreApplication::processEvents();
        EXPECT_EQ(log->toPlainText().toStdString(), "first\n\nthird");
        frmMain->mBackup->lines().clear();
        frmMain->mBackup->lines().add("after clear");
        QCoreApplication::processEvents();
        EXPECT_EQ(log->toPlainText().toStdString(), "after clear");
        EXPECT_EQ(frmMain->mBackup->lines().count(), 1u);
        checked = true;
        top->close();
    });
    RunApplication(*backend, env);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(services.running);

    std::ifstream in(env.appIniPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("DE=/base dir"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("FE=FE"), std::string::npos) << text.str();
    ui::Application.setBackend(nullptr);
    std::filesystem::remove_all(dir);
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
