// dbtool.exe under Wine, driven from outside as a user would: the window found by
// its caption, every control read back and compared with the design table,
// buttons clicked, message boxes read and dismissed, DBTOOL.INI written at close
// and read at the next start, the POS service stopped and started for real.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ToolFixture.h"
#include "frontol/Launcher.h"
#include "frontol/ServiceControl.h"

using namespace dbtool;
using namespace dbtool::drivertest;
using serviceadmin::State;

namespace {

bool near(std::uint32_t rgb, int r, int g, int b, int tolerance = 4) {
    return std::abs(static_cast<int>((rgb >> 16) & 0xFF) - r) <= tolerance &&
           std::abs(static_cast<int>((rgb >> 8) & 0xFF) - g) <= tolerance &&
           std::abs(static_cast<int>(rgb & 0xFF) - b) <= tolerance;
}

}  // namespace

TEST_F(Tool, FirstStartShowsTheDesignAndSavesTheFieldsAtClose) {
    ASSERT_FALSE(stdfs::exists(ini));
    launch();

    // The running service was stopped by the end of the start-up.
    const auto status = control("SB");
    EXPECT_EQ(remote::statusText(status, 0), frontol::kStoppedText);
    EXPECT_EQ(remote::statusText(status, 1), "007");
    EXPECT_TRUE(serviceadmin::waitFor(wintest::kService, State::Stopped, 10000));

    // The window: fixed frame with minimise and close, the design's client area, centred.
    const auto f = remote::frame(window);
    EXPECT_TRUE(f.caption && f.systemMenu && f.minimizeBox);
    EXPECT_FALSE(f.maximizeBox);
    EXPECT_FALSE(f.sizable);
    const auto frameRect = remote::windowRect(window), work = remote::workArea();
    EXPECT_LE(std::abs((frameRect.left + frameRect.width / 2) - (work.left + work.width / 2)), 1);
    EXPECT_LE(std::abs((frameRect.top + frameRect.height / 2) - (work.top + work.height / 2)), 1);
    EXPECT_EQ(remote::focus(window), control("DE")) << "DE has the focus";

    expectDesignLayout();

    // Keyboard order: the tab stops in the order of the window's sibling chain.
    std::vector<std::string> order;
    for (const auto& c : remote::descendants(window)) {
        if (!c.tabStop) continue;
        for (std::size_t i = 0; i < design().controls.size(); ++i)
            if (c.id == ui::kControlIdBase + static_cast<int>(i)) order.push_back(design().controls[i].name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"DE", "restoreBTN", "BackupBTN", "FE", "InfoBTN", "BitBtn1", "PG",
                                               "mBackup", "Memo1", "Button1", "StopBTN", "StartBTN"}));

    // The status bar's two panels, the tabs.
    EXPECT_EQ(remote::statusParts(status), (std::vector<int>{scaled(600), scaled(700)}));
    const auto pg = control("PG");
    EXPECT_EQ(remote::tabCount(pg), 3);
    EXPECT_EQ(remote::tabSelected(pg), 0) << "the first tab after start-up";
    EXPECT_TRUE(remote::visible(control("TabSheet1")));
    EXPECT_FALSE(remote::visible(control("TabSheet3")));
    EXPECT_TRUE(remote::visible(browseButton("DE")));
    EXPECT_TRUE(remote::visible(browseButton("FE")));
    screenshot("window");

    // The about page: its gradient runs from dark blue at the edges to grey at the centre.
    remote::tabFocus(pg, 2);
    remote::sync(window);
    EXPECT_EQ(remote::tabSelected(pg), 2);
    EXPECT_TRUE(remote::visible(control("TabSheet3")));
    EXPECT_FALSE(remote::visible(control("TabSheet1")));
    pause(300);
    const auto grad = remote::clientRect(control("SRGradient1"));
    const int x = grad.left + grad.width - 4;
    EXPECT_TRUE(near(remote::pixel(x, grad.top), 0, 21, 43, 8)) << std::hex << remote::pixel(x, grad.top);
    EXPECT_TRUE(near(remote::pixel(x, grad.top + grad.height - 1), 0, 21, 43, 8));
    EXPECT_TRUE(near(remote::pixel(x, grad.top + grad.height / 2), 187, 187, 187, 4))
        << std::hex << remote::pixel(x, grad.top + grad.height / 2);
    screenshot("about");

    // Close: the service is started again, the fields are saved beside the exe.
    closeAndWait();
    EXPECT_TRUE(serviceadmin::waitFor(wintest::kService, State::Running, 10000));
    ASSERT_TRUE(stdfs::exists(ini));
    EXPECT_EQ(setting("frmMain", "DE"), "DE");
    EXPECT_EQ(setting("frmMain", "FE"), "FE");
    EXPECT_EQ(setting("setup", "fadmin"), "<missing>") << "the program never writes [setup]";
}

TEST_F(Tool, TabGoesRoundEveryStopAndTheArrowsSwitchPages) {
    launch();
    const auto nameOf = [&](remote::Window w) -> std::string {
        for (const auto& row : design().controls)
            if (control(row.name) == w) return row.name;
        return w ? "(another window)" : "(nothing)";
    };
    const auto tab = [&] {
        remote::postKey(remote::focus(window), 0x09 /* VK_TAB */, false);
        remote::sync(window);
        return nameOf(remote::focus(window));
    };
    // From DE round the whole window and back; the log memo lets Tab go on.
    const std::vector<std::string> cycle{"restoreBTN", "BackupBTN", "FE",      "InfoBTN", "BitBtn1", "PG",
                                         "mBackup",    "Button1",   "StopBTN", "StartBTN", "DE"};
    ASSERT_EQ(nameOf(remote::focus(window)), "DE");
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < cycle.size(); ++i) seen.push_back(tab());
    EXPECT_EQ(seen, cycle);
    EXPECT_EQ(remote::text(control("mBackup")), "") << "no tab typed into the memo";

    // Shift+Tab on the real keyboard goes the other way round.
    remote::activate(window);
    std::vector<std::string> back;
    for (int i = 0; i < 5; ++i) {
        remote::keyPress(0x09 /* VK_TAB */, false, true);
        remote::sync(window);
        back.push_back(nameOf(remote::focus(window)));
    }
    EXPECT_EQ(back, (std::vector<std::string>{"StartBTN", "StopBTN", "Button1", "mBackup", "PG"}));
    for (int i = 0; i < 5; ++i) {
        remote::keyPress(0x09 /* VK_TAB */);
        remote::sync(window);
    }
    ASSERT_EQ(nameOf(remote::focus(window)), "DE") << "Tab on the real keyboard";

    // On the tab strip the arrow keys switch pages; Tab then enters the page shown.
    for (int i = 0; i < 6; ++i) tab();
    ASSERT_EQ(nameOf(remote::focus(window)), "PG");
    const auto pg = control("PG");
    remote::postKey(pg, 0x27 /* VK_RIGHT */, false);
    remote::sync(window);
    EXPECT_EQ(remote::tabSelected(pg), 1);
    EXPECT_TRUE(remote::visible(control("TabSheet2")));
    EXPECT_FALSE(remote::visible(control("TabSheet1")));
    EXPECT_EQ(nameOf(remote::focus(window)), "PG") << "the strip keeps the focus";
    EXPECT_EQ(tab(), "Memo1");
    EXPECT_EQ(tab(), "Button1");
    // The about page has no stop of its own: from the strip Tab goes on to Button1.
    for (int i = 0; i < 9; ++i) tab();
    ASSERT_EQ(nameOf(remote::focus(window)), "PG");
    remote::postKey(pg, 0x27 /* VK_RIGHT */, false);
    remote::sync(window);
    EXPECT_EQ(remote::tabSelected(pg), 2);
    EXPECT_EQ(tab(), "Button1");
    for (int i = 0; i < 9; ++i) tab();
    ASSERT_EQ(nameOf(remote::focus(window)), "PG");
    remote::postKey(pg, 0x25 /* VK_LEFT */, false);
    remote::postKey(pg, 0x25 /* VK_LEFT */, false);
    remote::sync(window);
    EXPECT_EQ(remote::tabSelected(pg), 0);
    EXPECT_EQ(tab(), "mBackup");
    closeAndWait();
}

TEST_F(Tool, TheLayoutScalesWithTheSystemDpi) {
    // 120 dpi (125 %) for the programs started from now on, the earlier setting back at the end.
    struct Dpi {
        int before = remote::setUserDpi(120);
        ~Dpi() {
            remote::setUserDpi(before);
            g_dpi = 0;
        }
    } dpi;
    g_dpi = 120;
    launch();
    expectDesignLayout();
    EXPECT_EQ(remote::statusParts(control("SB")), (std::vector<int>{scaled(600), scaled(700)}));
    screenshot("window-120dpi");
    closeAndWait();
}

TEST_F(Tool, ButtonsBoxesAndTheRememberedFields) {
    writeIni("[setup]\r\nfadmin=" + dir.str() + "\\missing.exe\r\n[frmMain]\r\nDE=C:\\Base\r\n"
                            "FE=\"C:\\Base\\Arhiv\\21.12.2014 11_05_33.gbk\"\r\n");
    launch();
    EXPECT_EQ(remote::text(control("DE")), "C:\\Base");
    EXPECT_EQ(remote::text(control("FE")), "C:\\Base\\Arhiv\\21.12.2014 11_05_33.gbk") << "quotes dropped";
    ASSERT_TRUE(serviceadmin::waitFor(wintest::kService, State::Stopped, 10000))
        << "the service " << static_cast<int>(serviceadmin::state(wintest::kService)) << ", the panel \""
        << remote::statusText(control("SB"), 0) << "\"";

    click("StopBTN");  // already stopped: refused, nothing shown
    expectNoBox();
    EXPECT_EQ(remote::statusText(control("SB"), 0), frontol::kStoppedText);

    click("StartBTN");
    expectNoBox();
    EXPECT_TRUE(serviceadmin::waitFor(wintest::kService, State::Running, 10000));
    EXPECT_EQ(remote::statusText(control("SB"), 0), frontol::kRunningText) << "the state after the press";

    click("StartBTN");  // running: the system's error, in the default error box
    std::string text = takeBox(kErrorCaption);
    EXPECT_EQ(text.rfind("System Error.  Code: 1056.\r\n", 0), 0u) << text;
    EXPECT_EQ(text.back(), '.');
    EXPECT_EQ(serviceadmin::state(wintest::kService), State::Running);
    // The box came while the press's work greyed the button; it has the focus again.
    for (int i = 0; i < 100 && !remote::enabled(control("StartBTN")); ++i) pause(50);
    remote::sync(window);
    EXPECT_EQ(remote::focus(window), control("StartBTN"));

    click("BitBtn1");  // the administration program is missing
    EXPECT_EQ(takeBox("Information"), frontol::kAdminMissingText);

    // Typed into DE; closing with the service running closes.
    const std::string typed = "D:\\\xD0\x94\xD1\x80\xD1\x83\xD0\xB3\xD0\xB0\xD1\x8F \xD0\xB1\xD0\xB0\xD0\xB7\xD0\xB0";
    remote::setText(control("DE"), typed);
    closeAndWait();
    EXPECT_EQ(setting("frmMain", "DE"), typed);
    EXPECT_EQ(setting("frmMain", "FE"), "C:\\Base\\Arhiv\\21.12.2014 11_05_33.gbk");
    EXPECT_NE(wintest::readFile(ini).find(text::toServer(typed)), std::string::npos) << "ANSI in the file";

    // The next start shows what was saved.
    launch();
    EXPECT_EQ(remote::text(control("DE")), typed);
    closeAndWait();
}

TEST_F(Tool, WithoutTheServiceTheCloseShowsOneBoxAndCloses) {
    ASSERT_TRUE(serviceadmin::remove(wintest::kService));
    launch();
    EXPECT_EQ(remote::statusText(control("SB"), 0), "") << "nothing to stop, nothing shown";
    expectNoBox();
    remote::postClose(window);
    std::string text = takeBox(kErrorCaption);
    EXPECT_EQ(text.rfind("System Error.  Code: 1060.\r\n", 0), 0u) << text;
    auto code = remote::waitExit(process, 15000);
    ASSERT_TRUE(code.has_value()) << "the window stayed open";
    EXPECT_TRUE(remote::boxes(process.id).empty());
    EXPECT_EQ(setting("frmMain", "DE"), "DE");
}

TEST_F(Tool, BeforeALogOffTheCloseCheckAnswers) {
    launch();
    ASSERT_TRUE(serviceadmin::waitFor(wintest::kService, State::Stopped, 10000));
    // The service can be started: the window agrees, and the service runs again.
    EXPECT_EQ(remote::queryEndSession(window, 20000), std::optional<bool>(true));
    EXPECT_TRUE(serviceadmin::waitFor(wintest::kService, State::Running, 10000));
    expectNoBox();

    // A disabled service cannot be started: the window still agrees, since a
    // session end is never refused on the service's account.
    ASSERT_TRUE(serviceadmin::stop(wintest::kService));
    ASSERT_TRUE(serviceadmin::setDisabled(wintest::kService, true));
    std::optional<bool> answer;
    std::atomic<bool> answered{false};
    std::thread ask([&] {
        answer = remote::queryEndSession(window, 30000);
        answered = true;
    });
    // Whether the close check shows a box at a session end is its own affair.
    for (int i = 0; i < 300 && !answered; ++i) {
        for (const auto& b : remote::boxes(process.id)) remote::command(b.window, kIdOk);
        pause(100);
    }
    ask.join();
    EXPECT_EQ(answer, std::optional<bool>(true));
    EXPECT_TRUE(remote::visible(window)) << "only the end of the session closes the window";
    ASSERT_TRUE(serviceadmin::setDisabled(wintest::kService, false));
    closeAndWait();
}

TEST_F(Tool, TheAdministrationProgramIsStartedFromItsSetting) {
    const stdfs::path admin = dir.path() / "Frontol Admin.exe";
    stdfs::copy_file(wintest::launchProbeExe(), admin);
    writeIni("[setup]\r\nfadmin=" + wintest::str(admin) + "\r\n");
    launch();
    click("BitBtn1");
    expectNoBox();
    const stdfs::path record = dir.path() / "launched.txt";
    for (int i = 0; i < 100 && !stdfs::exists(record); ++i) pause(50);
    std::string line = wintest::readFile(record);
    EXPECT_NE(line.find(wintest::str(admin)), std::string::npos) << line;
    std::string tail = dir.str();  // the tool's directory, SW_SHOWNORMAL
    tail.insert(0, 1, '|');
    tail += "|1";
    EXPECT_NE(line.find(tail), std::string::npos) << line;

    // The file goes away: the next press tells so.
    std::error_code ec;
    for (int i = 0; i < 50 && !stdfs::remove(admin, ec); ++i) pause(100);
    click("BitBtn1");
    EXPECT_EQ(takeBox("Information"), frontol::kAdminMissingText);
    closeAndWait();
}

TEST_F(Tool, BrowseDialogs) {
    const stdfs::path archive = dir.path() / "Arhiv";
    stdfs::create_directories(archive);
    const stdfs::path backup = archive / "21.12.2014 11_05_33.gbk";
    wintest::writeFile(backup, "x");
    writeIni("[frmMain]\r\nDE=" + dir.str() + "\r\nFE=" + wintest::str(archive / "old.gbk") + "\r\n");
    launch();

    // DE: the folder dialog, from the button and from Alt+Down; Cancel keeps the text.
    remote::postClick(browseButton("DE"));
    auto folder = remote::waitBox(process.id, "Select Directory", 10000);
    ASSERT_TRUE(folder.has_value());
    remote::command(folder->window, kIdCancel);
    remote::sync(window);
    EXPECT_EQ(remote::text(control("DE")), dir.str());
    remote::postKey(control("DE"), 0x28 /* VK_DOWN */, true);
    folder = remote::waitBox(process.id, "Select Directory", 10000);
    ASSERT_TRUE(folder.has_value()) << "Alt+Down opens the same dialog";
    remote::command(folder->window, kIdCancel);
    remote::sync(window);

    // FE: the open dialog "Список" with its one filter and no read-only box.
    remote::postClick(browseButton("FE"));
    auto open = remote::waitBox(process.id, "\xD0\xA1\xD0\xBF\xD0\xB8\xD1\x81\xD0\xBE\xD0\xBA", 10000);  // Список
    ASSERT_TRUE(open.has_value());
    pause(300);
    const auto filter = remote::dialogItem(open->window, 0x470);  // cmb1
    EXPECT_EQ(remote::comboText(filter), "\xD0\x92\xD1\x81\xD0\xB5 \xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB\xD1\x8B (*.*)");
    const auto readOnly = remote::dialogItem(open->window, 0x410);  // chx1
    EXPECT_TRUE(readOnly == 0 || !remote::visible(readOnly));
    // A name with blanks, typed into the file name box and confirmed.
    remote::Window name = remote::dialogItem(open->window, 0x47C);  // cmb13, explorer style
    if (!name) name = remote::dialogItem(open->window, 0x480);      // edt1
    ASSERT_NE(name, 0u);
    remote::setText(name, wintest::str(backup));
    remote::command(open->window, kIdOk);
    for (int i = 0; i < 100 && !remote::boxes(process.id).empty(); ++i) pause(50);
    remote::sync(window);
    EXPECT_EQ(remote::text(control("FE")), wintest::str(backup)) << "no quotes around a path with blanks";
    closeAndWait();
}

TEST_F(ToolWithServer, BacksUpRestoresAndListsTheDatabase) {
    launch();
    ASSERT_EQ(remote::text(control("DE")), database);

    run("BackupBTN");
    std::vector<stdfs::path> backups;
    for (const auto& e : stdfs::directory_iterator(wintest::u8path(database) / "Arhiv"))
        if (e.path().extension() == ".gbk") backups.push_back(e.path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_GT(stdfs::file_size(backups[0]), 1000u);
    EXPECT_EQ(remote::text(control("FE")), wintest::str(backups[0])) << "the new backup, ready for a restore";
    auto log = lines("mBackup");
    EXPECT_GE(log.size(), 3u);
    screenshot("backup-log");

    run("restoreBTN");
    EXPECT_FALSE(lines("Memo1").empty()) << "the restore service's output";
    EXPECT_GT(lines("mBackup").size(), log.size()) << "the restore's markers";

    // The statistics of the restored database name its table.
    run("InfoBTN");
    auto stats = lines("mBackup");
    EXPECT_TRUE(contains(stats, "GOODS")) << joined(stats);

    run("Button1");
    EXPECT_TRUE(contains(lines("mBackup"), "Firebird")) << "the server's version and implementation:\n"
                                                        << joined(lines("mBackup"));
    remote::tabFocus(control("PG"), 0);
    remote::sync(window);
    closeAndWait();
}
