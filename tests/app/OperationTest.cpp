// The operation runner on the real window's components and the headless
// backend: what the work sends arrives in order, input made meanwhile is
// dropped, a close waits for the end, progress covers the first status panel.
#include <atomic>
#include <stdexcept>

#include "AppFixture.h"
#include "tests/Gate.h"
#include "frontol/ServiceControl.h"
#include "platform/Errors.h"
#include "platform/ui/Operation.h"

namespace dbtool::testing {
namespace {

using ui::Operation;

// Runs the real main form on the headless backend, with the test's thread as the window's thread.
// TearDown undoes SetUp in reverse: the window goes first, then the form, and last the base class
// unregisters the backend they use.
class OperationTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        form = CreateMainForm(env);
        ui.createWindow(*form);
        // Drops whatever creating the form and window recorded, so that a test counts only its own
        // events and boxes.
        ui.events.clear();
        ui.boxes.clear();
    }
    void TearDown() override {
        ui.destroyWindow(*form);
        form.reset();
        AppFixture::TearDown();
    }

    // The backup button runs `work` as an operation, as the window's buttons do.
    void onBackup(std::function<void()> work, std::function<ui::Progress()> probe = {}) {
        // Copies work and probe, since the handler outlives this call. The tests' own lambdas
        // capture locals by reference, which holds because click() returns only after the
        // operation has ended.
        form->BackupBTN->onClick = ui::NotifyEvent{[this, work, probe](ui::TComponent*) {
                                                       ++backupRuns;
                                                       Operation::run(work, probe);
                                                   },
                                                   this, "BackupBTNClick"};
    }
    void addLine(const std::string& line) {
        // The line is copied because the posted function runs later on the window's thread, when
        // the caller's string may be gone.
        Operation::post([m = form->mBackup, line] { m->lines().add(line); });
    }

    std::unique_ptr<TfrmMain> form;
    int backupRuns = 0;
};

TEST_F(OperationTest, LinesAndBoxesArriveInTheOrderTheWorkMadeThem) {
    std::vector<std::string> linesAtBox;
    // Takes a copy of the log at the moment the box appears, which shows what had arrived by then.
    ui.onBox = [&](const ui::HeadlessBackend::Box&) { linesAtBox = form->mBackup->lines().all(); };
    // Starts as true, so the check also fails if the call never runs.
    bool boxOnWorker = true;
    onBackup([&] {
        addLine("one");
        addLine("two");
        Operation::call([&] {
            boxOnWorker = Operation::onWorker();
            ui::ShowErrorDialog("failed");
        });
        addLine("three");
    });
    form->BackupBTN->click();
    // Lines posted before the call are in the log when the box shows, while "three" is sent only
    // after the box has been answered.
    EXPECT_EQ(linesAtBox, (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(boxOnWorker);
    EXPECT_EQ(form->mBackup->lines().all(), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(ui.boxTexts(), std::vector<std::string>{"failed"});
    EXPECT_FALSE(Operation::running());
}

// An exception that leaves the work is shown by the window's thread once the lines already posted
// are in the log. The default box adds a full stop, so "Connection lost" is expected as
// "Connection lost."
TEST_F(OperationTest, AnErrorOfTheWorkReachesTheDefaultErrorBoxAfterItsLines) {
    std::vector<std::string> linesAtBox;
    ui.onBox = [&](const ui::HeadlessBackend::Box&) { linesAtBox = form->mBackup->lines().all(); };
    onBackup([&] {
        addLine("read before the failure");
        throw Error("frmMain.fibStatistical:\r\nConnection lost");
    });
    form->BackupBTN->click();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, kApplicationTitle);
    EXPECT_EQ(ui.boxes[0].text, "frmMain.fibStatistical:\r\nConnection lost.");
    EXPECT_EQ(linesAtBox, std::vector<std::string>{"read before the failure"});
}

// call() carries the exception back to the worker and rethrows it there, so the work can handle it
// itself and no default box appears.
TEST_F(OperationTest, AnErrorOfACallOnTheWindowsThreadGoesBackToTheWork) {
    std::string caught;
    onBackup([&] {
        try {
            Operation::call([] { throw Error("no box"); });
        } catch (const Error& e) {
            caught = e.what();
        }
    });
    form->BackupBTN->click();
    EXPECT_EQ(caught, "no box");
    EXPECT_TRUE(ui.boxes.empty());
}

// Whatever a person does while the server works, nothing of it runs, now or later.
TEST_F(OperationTest, InputMadeDuringAnOperationIsDroppedAndNotReplayed) {
    Gate gate;
    int restoreRuns = 0;
    form->restoreBTN->onClick = ui::NotifyEvent{[&](ui::TComponent*) { ++restoreRuns; }, this, "restoreBTNClick"};
    onBackup([&] { gate.wait(); });
    // Answers lie ready for both dialogs, so a browse that got through would change the field and
    // leave a request behind.
    ui.directoryAnswers.push_back(std::string("/elsewhere"));
    ui.fileAnswers.push_back(std::string("/elsewhere/x.gbk"));
    const std::string de = form->DE->text();
    int turns = 0;
    ui.duringOperation = [&](ui::TForm*) {
        form->BackupBTN->click();
        form->BackupBTN->click();
        form->restoreBTN->click();
        form->DE->browse();
        form->FE->browse();
        // The worker is held until the third turn, so input is tried repeatedly while the
        // operation is certainly running.
        if (++turns == 3) gate.open();
    };
    form->BackupBTN->click();
    ui.duringOperation = nullptr;

    EXPECT_EQ(backupRuns, 1);
    EXPECT_EQ(restoreRuns, 0);
    EXPECT_EQ(form->DE->text(), de);
    EXPECT_TRUE(ui.directoryRequests.empty());
    EXPECT_TRUE(ui.fileRequests.empty());
    // Afterwards the window answers again.
    form->restoreBTN->click();
    // Exactly 1 proves two things: the button works again, and none of the earlier clicks was kept
    // and run late.
    EXPECT_EQ(restoreRuns, 1);
}

// One row of the close tests: the closes tried during an operation and the sessionEnd values that
// requestClose must get afterwards.
struct CloseCase {
    const char* name;
    std::vector<ui::CloseReason> closes;
    std::vector<bool> asked;  // what requestClose was told afterwards
};

class HeldCloseTest : public OperationTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(HeldCloseTest, ACloseDuringAnOperationWaitsForItsEnd) {
    const CloseCase& c = GetParam();
    Gate gate;
    bool closedEarly = false;
    std::atomic<bool> workEnded{false};
    onBackup([&] {
        gate.wait();
        workEnded = true;
    });
    ui.duringOperation = [&](ui::TForm*) {
        // closeQuery stands first in the expression so that it is called for every reason; the
        // other way round, a true closedEarly would skip the remaining closes.
        for (auto reason : c.closes) closedEarly = form->closeQuery(reason) || closedEarly;
        gate.open();
        ui.duringOperation = nullptr;
    };
    form->BackupBTN->click();
    EXPECT_FALSE(closedEarly);
    EXPECT_TRUE(workEnded);
    // Held closes merge into one request, and a session end outranks a user's close: User followed
    // by SessionEnd gives a single true.
    EXPECT_EQ(ui.closeRequests, c.asked);
}

// The last argument turns each name into a part of the test's name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Closes, HeldCloseTest,
                         ::testing::Values(CloseCase{"none", {}, {}},
                                           CloseCase{"user", {ui::CloseReason::User}, {false}},
                                           CloseCase{"twice", {ui::CloseReason::User, ui::CloseReason::User}, {false}},
                                           CloseCase{"session_end", {ui::CloseReason::SessionEnd}, {true}},
                                           CloseCase{"user_then_session_end",
                                                     {ui::CloseReason::User, ui::CloseReason::SessionEnd},
                                                     {true}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The probe supplies text and percentage while the work is held. The panel shows the progress for
// that time and must get its earlier text back at the end.
TEST_F(OperationTest, ProgressCoversTheFirstPanelAndGivesItsTextBack) {
    form->SB->panel(0).setText("Сервис ФРОНТОЛ остановлен");
    Gate gate;
    std::atomic<int> percent{10};
    std::vector<std::string> shown;
    onBackup([&] { gate.wait(); },
             [&] {
                 return ui::Progress{"Резервное копирование: " + std::to_string(percent.load()) + " %",
                                     percent.load()};
             });
    ui.duringOperation = [&](ui::TForm*) {
        shown.push_back(form->SB->panel(0).text());
        // Starting at 10, the value becomes 20, 30, 40 and then 50, so the fourth turn opens the
        // gate. Later turns open it again, which changes nothing.
        percent += 10;
        if (percent > 40) gate.open();
    };
    form->BackupBTN->click();
    ui.duringOperation = nullptr;

    ASSERT_FALSE(shown.empty());
    bool sawProgress = false;
    // rfind with position 0 tests for a prefix. One progress text among the samples is enough, so
    // the test does not depend on which turn shows it first.
    for (const auto& s : shown) sawProgress = sawProgress || s.rfind("Резервное копирование: ", 0) == 0;
    EXPECT_TRUE(sawProgress);
    EXPECT_EQ(form->SB->panel(0).text(), "Сервис ФРОНТОЛ остановлен");
    ASSERT_FALSE(ui.taskbarProgress.empty());
    // The final -1 takes the progress off the taskbar button; the values before it are
    // percentages.
    EXPECT_EQ(ui.taskbarProgress.back(), -1);
    EXPECT_GE(ui.taskbarProgress.front(), 10);
}

// Without a probe the taskbar is not touched at all, not even with the closing -1.
TEST_F(OperationTest, WithoutAProbeTheStatusPanelIsLeftAlone) {
    form->SB->panel(0).setText("kept");
    onBackup([&] { addLine("x"); });
    form->BackupBTN->click();
    EXPECT_EQ(form->SB->panel(0).text(), "kept");
    EXPECT_TRUE(ui.taskbarProgress.empty());
}

// The inner run() finds itself on the worker and simply executes its function there, so it neither
// starts a second operation nor waits for the window's thread.
TEST_F(OperationTest, AStepOfTheWorkThatIsItselfAnOperationRunsInPlace) {
    bool innerRan = false, innerOnWorker = false;
    onBackup([&] {
        Operation::run([&] {
            innerRan = true;
            innerOnWorker = Operation::onWorker();
        });
    });
    form->BackupBTN->click();
    EXPECT_TRUE(innerRan);
    EXPECT_TRUE(innerOnWorker);
}

// The wait loop itself fails (an error escaped an event handler) while the
// work waits for a box: the box is still shown and the work ends, so the
// window's thread is not left waiting for a worker that waits for it.
TEST_F(OperationTest, AWaitThatFailsWhileTheWorkWaitsForABoxStillEnds) {
    std::atomic<bool> asking{false};
    bool failed = false;
    onBackup([&] {
        // Set just before the call, so the hook throws only when the work has reached the point of
        // asking for its box.
        asking = true;
        Operation::call([] { ui::ShowErrorDialog("asked"); });
        addLine("after the box");
    });
    ui.duringOperation = [&](ui::TForm*) {
        // Throws a single time; turns before the work asks and turns after the failure pass
        // through.
        if (!asking || failed) return;
        failed = true;
        throw std::runtime_error("the loop failed");
    };
    form->BackupBTN->click();
    ui.duringOperation = nullptr;
    EXPECT_FALSE(Operation::running());
    // The box of the work comes first, and the loop's own error is reported after the operation
    // has ended, again with a full stop added.
    EXPECT_EQ(ui.boxTexts(), (std::vector<std::string>{"asked", "the loop failed."}));
    // The line posted after the box still arrives, so the work ran to its end despite the failed
    // loop.
    EXPECT_EQ(form->mBackup->lines().all(), std::vector<std::string>{"after the box"});
}

// While work runs, the buttons that start work look disabled and a held close
// says so in the first panel; afterwards everything is as it was.
TEST_F(OperationTest, TheButtonsLookDisabledAndAHeldCloseIsShown) {
    form->SB->panel(0).setText(frontol::kStoppedText);
    Gate gate;
    onBackup([&] { gate.wait(); });
    std::vector<std::string> stillEnabled;
    std::string panelAfterClose;
    bool looked = false;
    ui.duringOperation = [&](ui::TForm*) {
        // One look is enough; a later turn would call closeQuery again and overwrite the samples.
        if (looked) return;
        looked = true;
        stillEnabled = enabledButtons(*form);
        form->closeQuery();
        panelAfterClose = form->SB->panel(0).text();
        gate.open();
    };
    form->BackupBTN->click();
    // front() is evaluated only when the check fails, which means that the list is not empty.
    EXPECT_TRUE(stillEnabled.empty()) << stillEnabled.front();
    EXPECT_EQ(panelAfterClose, std::string(frontol::kStoppedText) + kCloseHeldNote);
    for (auto* c : form->allControls()) EXPECT_TRUE(c->enabled()) << c->name();
    EXPECT_EQ(form->SB->panel(0).text(), frontol::kStoppedText);
    // A close without a stated reason is passed on as no session end.
    EXPECT_EQ(ui.closeRequests, std::vector<bool>{false});
}

// Many lines cross one by one; none is lost or reordered.
TEST_F(OperationTest, ManyLinesKeepTheirOrder) {
    onBackup([&] {
        for (int i = 0; i < 20000; ++i) addLine(std::to_string(i));
    });
    form->BackupBTN->click();
    const auto& lines = form->mBackup->lines().all();
    ASSERT_EQ(lines.size(), 20000u);
    // Looks at every 997th line, 21 lines from 0 to 19940. Together with the size and the last
    // line this shows lost or shifted lines without 20000 separate checks.
    for (int i = 0; i < 20000; i += 997) EXPECT_EQ(lines[static_cast<std::size_t>(i)], std::to_string(i));
    EXPECT_EQ(lines.back(), "19999");
}

}  // namespace
}  // namespace dbtool::testing
