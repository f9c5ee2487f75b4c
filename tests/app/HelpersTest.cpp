// The shared helpers of the window: the pause, the paths, the notice, the path fields.
#include <fstream>

#include "AppFixture.h"
#include "platform/filesystem/FileSystem.h"

using namespace dbtool;
using dbtool::testing::AppFixture;

// The pause notes one tick, then processes messages as long as the unsigned difference to a new
// read is below ms. In the last case the noted tick is 0xFFFFFFFA: the reads give differences of
// 5, 8 and 10, so messages are processed twice and the third read ends the wait. A signed or plain
// comparison of ticks would break at the wrap.
TEST(DelayWithMessages, CountsElapsedTicksModulo32Bits) {
    struct Case {
        const char* name;
        std::uint32_t ms;
        std::vector<std::uint32_t> ticks;  // successive reads; the first is the noted one
        int processed;
    } cases[] = {
        {"zero processes nothing", 0, {100}, 0},
        {"one waits for the tick to move", 1, {100, 100, 100, 101}, 2},
        {"wrap past the top", 1, {0xFFFFFFFFu, 0xFFFFFFFFu, 0}, 1},
        {"top bit set", 3, {0x80000000u, 0x80000001u, 0x80000002u, 0x80000003u}, 2},
        {"wrap inside a longer wait", 10, {0xFFFFFFFAu, 0xFFFFFFFFu, 2, 4}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::HeadlessBackend b;
        std::size_t next = 0;
        // Hands out the scripted ticks one by one and repeats the last one afterwards, so an extra
        // read does not run off the list.
        b.ticks = [&] { return c.ticks.at(std::min(next++, c.ticks.size() - 1)); };
        ui::Application.setBackend(&b);
        ui::DelayWithMessages(c.ms);
        EXPECT_EQ(b.processMessagesCalls, c.processed);
        // b ends with this pass of the loop, so Application must let go of it first.
        ui::Application.setBackend(nullptr);
    }
}

using Helpers = AppFixture;

// The path is the field's text, one separator and main.gdb, with no trimming or merging. A
// trailing separator is therefore doubled, blanks stay, and an empty field gives a path at the
// root.
TEST_F(Helpers, DatabasePathKeepsTheFieldTextUnchanged) {
    struct Case {
        std::string de, path;
    } cases[] = {
#ifdef _WIN32
        {"C:\\Base", "C:\\Base\\main.gdb"},
        {"C:\\Base\\", "C:\\Base\\\\main.gdb"},
        {"", "\\main.gdb"},
        {" C:\\with blank ", " C:\\with blank \\main.gdb"},
#else
        {"/base", "/base/main.gdb"},
        {"/base/", "/base//main.gdb"},
        {"", "/main.gdb"},
        {" /with blank ", " /with blank /main.gdb"},
        {"C:\\Base\\", "C:\\Base\\/main.gdb"},  // a backslash is an ordinary character here
#endif
    };
    auto form = CreateMainForm(env);
    for (const auto& c : cases) {
        form->DE->setText(c.de);
        EXPECT_EQ(form->DatabasePath(), c.path);
    }
    form->doDestroy();
}

// A trailing slash is accepted, while a plain file, a missing path and an empty string all count
// as no directory.
TEST_F(Helpers, IsDirectory) {
    std::ofstream((dir / "file").string()) << "x";
    EXPECT_TRUE(fs::isDirectory(dir.string()));
    EXPECT_TRUE(fs::isDirectory(dir.string() + "/"));
    EXPECT_FALSE(fs::isDirectory((dir / "file").string()));
    EXPECT_FALSE(fs::isDirectory((dir / "missing").string()));
    EXPECT_FALSE(fs::isDirectory(""));
}

TEST_F(Helpers, NoticeBeepsThenShowsTheInformationBox) {
    ui::ShowNotice("Не найден файл");
    // The beep and the box share one event list, so the two indexes below prove their order. The
    // size is asserted first because both entries are read.
    ASSERT_EQ(ui.events.size(), 2u);
    EXPECT_EQ(ui.events[0], "beep 48");
    EXPECT_EQ(ui.events[1], "box Information|Не найден файл");
    EXPECT_EQ(ui.boxes[0].kind, ui::BoxKind::Information);
}

// The steps build on each other: the third expects the directory chosen in the second. Answers are
// queued ahead of each browse, and nullopt stands for a cancelled dialog.
TEST_F(Helpers, DirectoryFieldBrowse) {
    auto form = CreateMainForm(env);
    auto& de = *form->DE;
    // An existing directory in the field: the dialog starts there.
    de.setText(dir.string());
    ui.directoryAnswers.push_back(std::nullopt);
    de.browse();
    EXPECT_EQ(ui.directoryRequests.back(), dir.string());
    EXPECT_EQ(de.text(), dir.string());  // cancel leaves the field
    // A chosen directory goes into the field.
    ui.directoryAnswers.push_back((dir / "chosen one").string());
    de.browse();
    EXPECT_EQ(de.text(), (dir / "chosen one").string());
    // An empty field starts where the last browse of this run ended.
    de.setText("");
    ui.directoryAnswers.push_back(std::nullopt);
    de.browse();
    // This directory was never created on disk, so the remembered place is used without asking
    // whether it exists.
    EXPECT_EQ(ui.directoryRequests.back(), (dir / "chosen one").string());
    // Anything else starts on the current drive.
    de.setText("/no/such/dir");
    de.browse();
    EXPECT_EQ(ui.directoryRequests.back(), "");
    form->doDestroy();
}

TEST_F(Helpers, FileFieldBrowse) {
    auto form = CreateMainForm(env);
    auto& fe = *form->FE;
    // The file itself does not exist, only its directory. The field's text is split into the
    // dialog's start directory and its suggested name.
    fe.setText((dir / "old backup.gbk").string());
    ui.fileAnswers.push_back((dir / "21.12.2014 9_05_03.gbk").string());
    fe.browse();
    ASSERT_EQ(ui.fileRequests.size(), 1u);
    const auto& r = ui.fileRequests[0];
    EXPECT_EQ(r.title, "Список");
    EXPECT_EQ(r.filterName, "Все файлы (*.*)");
    EXPECT_EQ(r.filterPattern, "*.*");
    EXPECT_EQ(r.initialDir, dir.string());
    EXPECT_EQ(r.fileName, "old backup.gbk");
    // The path with blanks goes in as plain text, no quotes.
    EXPECT_EQ(fe.text(), (dir / "21.12.2014 9_05_03.gbk").string());
    // With a missing directory the dialog gets an empty start directory. No answer is queued,
    // which the headless backend treats as a cancel, so the text stays.
    fe.setText("/no/such/dir/x.gbk");
    fe.browse();  // cancelled
    EXPECT_EQ(ui.fileRequests[1].initialDir, "");
    EXPECT_EQ(fe.text(), "/no/such/dir/x.gbk");
    form->doDestroy();
}

// The program starts only if the setting names an existing file. A directory, an empty setting and
// a missing path each lead to the notice and start nothing.
TEST_F(Helpers, AdminProgramButton) {
    // Records the path and reports success, so no process is started by the test.
    struct Launcher : ProcessLauncher {
        std::vector<std::string> started;
        bool start(const std::string& p) override {
            started.push_back(p);
            return true;
        }
    } launcher;
    env.launcher = &launcher;
    std::ofstream((dir / "Frontol Admin").string()) << "#!/bin/sh\n";
    struct Case {
        std::string setting;
        bool starts;
    } cases[] = {
        {(dir / "Frontol Admin").string(), true},
        {dir.string(), false},
        {"", false},
        {(dir / "missing").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // Written before the form is created, and the form is made anew for each case, so that
        // every form meets its own setting.
        writeIni("[setup]\r\nfadmin=" + c.setting + "\r\n");
        launcher.started.clear();
        ui.boxes.clear();
        auto form = CreateMainForm(env);
        form->BitBtn1->click();
        // The outcomes exclude each other: one start and no box, or no start and one box.
        EXPECT_EQ(launcher.started.size(), c.starts ? 1u : 0u);
        if (c.starts) { EXPECT_EQ(launcher.started[0], c.setting); }
        ASSERT_EQ(ui.boxes.size(), c.starts ? 0u : 1u);
        if (!c.starts) { EXPECT_EQ(ui.boxes[0].text, "Не найден файл фронтол админа..."); }
        form->doDestroy();
    }
}
