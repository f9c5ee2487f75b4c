// The Win32 window of the design in this process: what the model holds
// reaches the native controls and back, without a message loop of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "WinTest.h"
#include "app/IniVal.h"
#include "app/MainForm.h"
#include "platform/services/NullServiceManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/Operation.h"
#include "platform/ui/win32/Win32Backend.h"

using namespace dbtool;
namespace remote = dbtool::ui::remote;

namespace {

// Builds the main form on the real Win32 backend inside the test process and compares the model
// with the native controls. SetUp creates the form without a window, so a test can fill the model
// first; open() then creates the window and finds its handle. Tests change one side, through form
// or through remote, and read the other. Nothing pumps messages on its own, so a test calls
// processMessages() where posted input or memo lines have to be handled before it looks.
class Win32Window : public ::testing::Test {
protected:
    // The backend is installed in the Application before the form is created. No window exists
    // when this ends.
    void SetUp() override {
        backend = ui::makeWin32Backend();
        ui::Application.setBackend(backend.get());
        ui::Application.setTitle(kApplicationTitle);
        env.services = &services;
        env.iniFileName = wintest::str(dir.path() / "dbtool.ini");
        // This name differs from the one above only in case, so on Windows, where file names
        // ignore case, both lead to the same file in the scratch folder.
        env.appIniPath = wintest::str(dir.path() / "DBTOOL.INI");
        form = CreateMainForm(env);
    }
    // Takes things down in the reverse order of their making: the window while its form still
    // exists, then the form, then the settings. The Application lets go of the backend before the
    // backend is destroyed, so it never holds a dangling pointer.
    void TearDown() override {
        // window stays 0 in a test that never called open(), and then there is nothing to destroy.
        if (window) backend->destroyWindow(*form);
        form.reset();
        AppIni.reset();
        ui::Application.setBackend(nullptr);
        backend.reset();
    }
    void open() {
        backend->createWindow(*form);
        // Found by class and caption, the caption given as UTF-8 bytes.
        window = remote::find("TfrmMain", "\xD0\x92\xD0\xBE\xD1\x81\xD1\x81\xD1\x82\xD0\xB0\xD0\xBD\xD0\xBE\xD0\xB2\xD0\xBB"
                                          "\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5 \xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD1\x85 "
                                          "\xD0\xA4\xD1\x80\xD0\xBE\xD0\xBD\xD1\x82\xD0\xBE\xD0\xBB");
        ASSERT_NE(window, 0u);
    }
    // A control's window id is kControlIdBase plus its position in allControls(): the control at
    // position 4 has the id kControlIdBase + 4. An unknown name gives 0.
    remote::Window control(const std::string& name) {
        const auto& all = form->allControls();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i]->name() == name) return remote::child(window, ui::kControlIdBase + static_cast<int>(i));
        return 0;
    }

    // env keeps a pointer to this object, so it is declared before the form and outlives it.
    NullServiceManager services;
    wintest::ScratchDir dir{"window"};
    FormEnvironment env;
    std::unique_ptr<ui::UiBackend> backend;
    std::unique_ptr<TfrmMain> form;
    remote::Window window = 0;
};

}  // namespace

TEST_F(Win32Window, ShowsWhatTheModelHeldBeforeTheWindowExisted) {
    form->SB->panel(0).setText("\xD0\xB4\xD0\xBE");  // "до"
    form->mBackup->lines().add("first");
    form->mBackup->lines().add("second");
    form->DE->setText("C:\\Base");
    open();
    // Lets the window handle what is queued, such as memo lines, before the controls are read.
    backend->processMessages();
    EXPECT_EQ(remote::statusText(control("SB"), 0), "\xD0\xB4\xD0\xBE");
    // The test sets panel 0 only; this text comes from the form itself.
    EXPECT_EQ(remote::statusText(control("SB"), 1), "007");
    // Lines are joined by a break, with none after the last.
    EXPECT_EQ(remote::text(control("mBackup")), "first\r\nsecond");
    EXPECT_EQ(remote::text(control("DE")), "C:\\Base");
    EXPECT_EQ(remote::tabSelected(control("PG")), 0) << "the creation handler shows the first tab";
    EXPECT_TRUE(remote::visible(control("TabSheet1")));
    EXPECT_FALSE(remote::visible(control("TabSheet3")));
}

TEST_F(Win32Window, FieldTextsGoBothWays) {
    open();
    form->FE->setText("C:\\Base\\Arhiv\\21.12.2014 11_05_33.gbk");
    // Read without processMessages() in between: a text set in the model has to be in the control
    // at once.
    EXPECT_EQ(remote::text(control("FE")), "C:\\Base\\Arhiv\\21.12.2014 11_05_33.gbk");
    remote::setText(control("DE"), "D:\\\xD0\x91\xD0\xB0\xD0\xB7\xD0\xB0");  // typed: D:\База
    EXPECT_EQ(form->DE->text(), "D:\\\xD0\x91\xD0\xB0\xD0\xB7\xD0\xB0");
    // The other field keeps its own text, so the change went to the right control.
    EXPECT_EQ(form->FE->text(), "C:\\Base\\Arhiv\\21.12.2014 11_05_33.gbk");
}

TEST_F(Win32Window, MemoLinesAreAppendedAtTheEnd) {
    open();
    auto memo = control("mBackup");
    form->mBackup->lines().add("");
    form->mBackup->lines().add("after an empty line");
    backend->processMessages();
    // Two lines, not three: the last one leaves no break behind it.
    EXPECT_EQ(remote::editLineCount(memo), 2);
    EXPECT_EQ(remote::editLine(memo, 0), "");
    EXPECT_EQ(remote::editLine(memo, 1), "after an empty line");
    form->mBackup->lines().clear();
    EXPECT_EQ(remote::text(memo), "");
    // The user's typing reaches the model as lines.
    remote::type(memo, "typed\r\n\xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82");
    // An ASSERT, because the next check reads element 1 and needs it to exist.
    ASSERT_EQ(form->mBackup->lines().count(), 2u);
    EXPECT_EQ(form->mBackup->lines()[1], "\xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82");
    form->mBackup->lines().add("appended");
    backend->processMessages();
    EXPECT_EQ(remote::editLine(memo, 2), "appended");
    // Another memo and another tab are untouched; appending switches no tab.
    EXPECT_EQ(remote::text(control("Memo1")), "");
}

TEST_F(Win32Window, AHundredThousandLinesAllArrive) {
    open();
    form->PG->setActivePageIndex(1);  // Memo1's tab shown: the log is hidden, as during a restore
    auto memo = control("mBackup");
    // DBTOOL_MEMO_LINES replaces the default count. It has to be a positive number, since the
    // checks below read line n - 1.
    const int n = std::getenv("DBTOOL_MEMO_LINES") ? std::atoi(std::getenv("DBTOOL_MEMO_LINES")) : 100000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) form->mBackup->lines().add("line " + std::to_string(i));
    backend->processMessages();  // the window shows them once it handles its messages
    // The time covers both adding the lines and the window's handling of them. It is only printed;
    // no limit is checked.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    std::cout << "[ FIGURE   ] " << n << " lines appended in " << ms << " ms\n";
    // The count, the last line and the first line together show that nothing was cut off at either
    // end. With 100000 lines the text is about 1.2 million characters, breaks included.
    EXPECT_EQ(remote::editLineCount(memo), n);
    EXPECT_EQ(remote::editLine(memo, n - 1), "line " + std::to_string(n - 1));
    EXPECT_EQ(remote::editLine(memo, 0), "line 0");
}

TEST_F(Win32Window, PagesFollowTheModel) {
    open();
    // Page indexes start at 0, so 2 is the third tab, TabSheet3.
    form->PG->setActivePageIndex(2);
    EXPECT_EQ(remote::tabSelected(control("PG")), 2);
    EXPECT_TRUE(remote::visible(control("TabSheet3")));
    EXPECT_FALSE(remote::visible(control("TabSheet1")));
    EXPECT_EQ(remote::tabCount(control("PG")), 3);
}

TEST_F(Win32Window, BusyCursorIsOursAndDefaultIsTheArrow) {
    open();
    ui::SetScreenCursor(ui::crSQLWait);
    EXPECT_TRUE(remote::cursorIsSqlWait());
    // Also puts the cursor back for the tests that follow in this process.
    ui::SetScreenCursor(ui::crDefault);
    EXPECT_TRUE(remote::cursorIsArrow());
}

TEST_F(Win32Window, InputMadeDuringAnOperationIsDroppedAndACloseIsHeld) {
    open();
    int clicks = 0, closeChecks = 0;
    form->InfoBTN->onClick = ui::NotifyEvent{[&](ui::TComponent*) { ++clicks; }, this, "count"};
    form->onCloseQuery = [&](ui::TComponent*, bool& canClose) {
        // Counts the question and refuses, so the window is still there for the checks after the
        // operation and for TearDown.
        ++closeChecks;
        canClose = false;
    };
    const auto button = control("InfoBTN");
    // Outside an operation the same posted input presses the button: twice.
    remote::postMouseClick(button);
    remote::postKey(button, 0x20 /* VK_SPACE */, false);
    backend->processMessages();
    // The control run: without proof that such input does press the button, a count of 0 later
    // would show nothing.
    ASSERT_EQ(clicks, 2);

    clicks = 0;
    // Stays -1 if the call inside the operation never runs, which then fails the check for 0.
    int during = -1;
    const std::string fieldBefore = form->DE->text();
    ui::Operation::run([&] {
        remote::postKey(control("DE"), 0x58 /* X */, false);  // typing into a field
        remote::postMouseClick(button);
        remote::postKey(button, 0x20 /* VK_SPACE */, false);
        remote::postKey(button, 0x0D /* VK_RETURN */, false);
        remote::postClose(window);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the loop handles the window meanwhile
        // Packs both counters into one number: one click and one close check would give 101, and 0
        // means neither happened.
        ui::Operation::call([&] { during = clicks + 100 * closeChecks; });
        // Queued at the very end, still made during the operation.
        remote::postMouseClick(button);
        remote::postKey(button, 0x20 /* VK_SPACE */, false);
    });
    EXPECT_EQ(during, 0) << "no click and no close check while the operation ran";
    // Handles whatever is still queued, so input that was merely delayed would show up in the
    // counters now.
    backend->processMessages();
    EXPECT_EQ(clicks, 0) << "input made during the operation was carried out afterwards";
    EXPECT_EQ(closeChecks, 1) << "the held close is asked for once, after the operation";
    // The model and the native field are checked separately, as a key could have changed just one
    // of them.
    EXPECT_EQ(form->DE->text(), fieldBefore);
    EXPECT_EQ(remote::text(control("DE")), fieldBefore) << "a key reached the field";
}
