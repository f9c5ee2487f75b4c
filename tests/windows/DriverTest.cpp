// dbtool.exe under Wine, driven from outside as a user would: the window found by
// its caption, every control read back and compared with the design table,
// buttons clicked, message boxes read and dismissed, DBTOOL.INI written at close
// and read at the next start, the POS service stopped and started for real.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "WinTest.h"
#include "app/Design.h"
#include "frontol/Launcher.h"
#include "frontol/ServiceControl.h"
#include "platform/Text.h"
#include "platform/ini/Profile.h"
#include "platform/ui/win32/Win32Backend.h"

using namespace dbtool;
namespace remote = dbtool::ui::remote;
namespace stdfs = std::filesystem;
using serviceadmin::State;

namespace {

constexpr int kIdOk = 1, kIdCancel = 2;
const std::string kErrorCaption = "\xD0\xA0\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x82\xD0\xB0 \xD1\x81 \xD0\xB1\xD0\xB0\xD0\xB7\xD0\xBE\xD0\xB9";  // Работа с базой

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The DPI the tool runs at; the design's pixels are at 96.
int g_dpi = 0;
int scaled(int v) { return (v * (g_dpi ? g_dpi : remote::dpi()) + 48) / 96; }

const char* expectedClass(ui::ControlKind k) {
    using K = ui::ControlKind;
    switch (k) {
        case K::Label: return "dbtool.Label";
        case K::DirectoryEdit:
        case K::FilenameEdit:
        case K::Memo: return "Edit";
        case K::Button:
        case K::BitBtn:
        case K::GroupBox: return "Button";
        case K::PageControl: return "SysTabControl32";
        case K::TabSheet: return "dbtool.Page";
        case K::StatusBar: return "msctls_statusbar32";
        case K::Image: return "dbtool.Image";
        case K::Gradient: return "dbtool.Gradient";
    }
    return "";
}

class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(stdfs::exists(wintest::toolExe())) << wintest::str(wintest::toolExe());
        exe = dir.path() / "dbtool.exe";
        stdfs::copy_file(wintest::toolExe(), exe);
        ini = dir.path() / "DBTOOL.INI";
        ASSERT_TRUE(serviceadmin::install(wintest::kService, wintest::str(wintest::testServiceExe())));
        ASSERT_TRUE(serviceadmin::start(wintest::kService));
    }
    void TearDown() override {
        if (process.id && !remote::waitExit(process, 0)) {
            for (const auto& b : remote::boxes(process.id)) remote::command(b.window, kIdOk);
            remote::postClose(window);
            if (!remote::waitExit(process, 3000)) remote::kill(process);
        }
        remote::release(process);
        serviceadmin::remove(wintest::kService);
    }

    void launch() {
        process = remote::start(wintest::str(exe), dir.str());
        ASSERT_NE(process.id, 0u);
        window = remote::waitTopWindow(process.id, design().className, design().caption, 30000);
        ASSERT_NE(window, 0u) << "no window \"" << design().caption << "\"";
        ASSERT_TRUE(remote::sync(window));
    }
    // Closes the window and waits for the program's end.
    void closeAndWait() {
        remote::postClose(window);
        auto code = remote::waitExit(process, 15000);
        ASSERT_TRUE(code.has_value()) << "the program did not end";
        EXPECT_EQ(*code, 0u);
        remote::release(process);
        process = {};
        window = 0;
    }
    // Every control of the design table: kind, text, place (scaled from 96 dpi).
    void expectDesignLayout() {
        const auto client = remote::clientRect(window);
        EXPECT_EQ(client.width, scaled(674));
        EXPECT_EQ(client.height, scaled(276));
        for (std::size_t i = 0; i < design().controls.size(); ++i) {
            const ui::DesignRow& row = design().controls[i];
            SCOPED_TRACE(row.name);
            const auto w = remote::child(window, ui::kControlIdBase + static_cast<int>(i));
            ASSERT_NE(w, 0u);
            EXPECT_EQ(remote::className(w), expectedClass(row.kind));
            using K = ui::ControlKind;
            if (row.kind == K::Memo || row.kind == K::Gradient || row.kind == K::Image) {
                EXPECT_EQ(remote::text(w), "");
            } else if (row.kind != K::PageControl && row.kind != K::StatusBar) {
                EXPECT_EQ(remote::text(w), row.text);
            }
            remote::Rect want{scaled(row.left), scaled(row.top), scaled(row.left + row.width) - scaled(row.left),
                              scaled(row.top + row.height) - scaled(row.top)};
            remote::Rect got;
            for (const auto& c : remote::descendants(window))
                if (c.window == w) got = c.rect;
            if (row.kind == K::TabSheet) continue;  // the tab control's display area
            if (row.align == ui::Align::Client) {
                for (const auto& c : remote::descendants(window))
                    if (c.window == w) want = remote::Rect{0, 0, remote::clientRect(c.parent).width, remote::clientRect(c.parent).height};
            }
            EXPECT_EQ(got, want) << "at " << got.left << "," << got.top << " " << got.width << "x" << got.height;
        }
    }
    static const ui::FormDesign& design() { return mainFormDesign(); }
    static int indexOf(const std::string& name) {
        for (std::size_t i = 0; i < design().controls.size(); ++i)
            if (design().controls[i].name == name) return static_cast<int>(i);
        return -1;
    }
    remote::Window control(const std::string& name) {
        return remote::child(window, ui::kControlIdBase + indexOf(name));
    }
    remote::Window browseButton(const std::string& name) {
        return remote::child(window, ui::kBrowseButtonIdBase + indexOf(name));
    }
    void click(const std::string& name) {
        remote::postClick(control(name));
        remote::sync(window);
    }
    // The one box the click opened: its text; the box is dismissed.
    std::string takeBox(const std::string& caption) {
        auto box = remote::waitBox(process.id, caption, 10000);
        if (!box) {
            ADD_FAILURE() << "no box \"" << caption << "\"";
            return {};
        }
        remote::command(box->window, kIdOk);
        for (int i = 0; i < 100 && !remote::boxes(process.id).empty(); ++i) pause(50);
        EXPECT_TRUE(remote::boxes(process.id).empty()) << "the box did not close";
        return box->text;
    }
    void expectNoBox() {
        pause(500);
        remote::sync(window);
        auto b = remote::boxes(process.id);
        EXPECT_TRUE(b.empty()) << "unexpected box \"" << (b.empty() ? "" : b[0].caption + ": " + b[0].text) << "\"";
    }
    // The INI file is in the ANSI code page, as Windows reads it.
    void writeIni(const std::string& utf8) { wintest::writeFile(ini, text::toServer(utf8)); }
    std::string setting(const std::string& section, const std::string& key) {
        return profile::readString(wintest::str(ini), section, key, "<missing>");
    }
    void screenshot(const std::string& name) {
        const char* shots = std::getenv("DBTOOL_SHOTS");
        if (!shots || !*shots) return;
        // A Linux path from the test runner: Wine's drive Z: is the root.
        std::string path = std::string("Z:") + shots;
        for (char& c : path)
            if (c == '/') c = '\\';
        stdfs::create_directories(wintest::u8path(path));
        EXPECT_TRUE(remote::capture(window, path + "\\" + name + ".bmp"));
    }

    wintest::ScratchDir dir{"driver"};
    stdfs::path exe, ini;
    remote::Process process;
    remote::Window window = 0;
};

bool near(std::uint32_t rgb, int r, int g, int b, int tolerance = 4) {
    return std::abs(static_cast<int>((rgb >> 16) & 0xFF) - r) <= tolerance &&
           std::abs(static_cast<int>((rgb >> 8) & 0xFF) - g) <= tolerance &&
           std::abs(static_cast<int>(rgb & 0xFF) - b) <= tolerance;
}

}  // namespace

TEST_F(Tool, FirstStartShowsTheDesignAndSavesTheFieldsAtClose) {
    ASSERT_FALSE(stdfs::exists(ini));
    launch();

    // The running service was stopped before the window was shown.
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
    ASSERT_TRUE(serviceadmin::waitFor(wintest::kService, State::Stopped, 10000));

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

namespace {

// A Linux path given by the test runner, as Wine shows it: on drive C: inside
// the prefix's drive_c, on drive Z: (the root) elsewhere.
std::string fromLinux(const char* path) {
    std::string p = path;
    const char* prefix = std::getenv("WINEPREFIX");
    const std::string driveC = prefix ? std::string(prefix) + "/drive_c" : std::string();
    if (!driveC.empty() && p.rfind(driveC + "/", 0) == 0)
        p = "C:" + p.substr(driveC.size());
    else
        p = "Z:" + p;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

// dbtool.exe with the test bridge for gds32.dll beside it, against the private
// Firebird server (tests/windows/with-database.sh made the database).
class ToolWithServer : public Tool {
protected:
    void SetUp() override {
        const char* bridge = std::getenv("DBTOOL_GDS32");
        const char* db = std::getenv("DBTOOL_DB_DIR");
        const char* password = std::getenv("DBTOOL_FB_PASSWORD_FILE");
        if (!bridge || !db || !password) GTEST_SKIP() << "no gds32 bridge or private server in this run";
        Tool::SetUp();
        stdfs::copy_file(wintest::u8path(fromLinux(bridge)), dir.path() / "gds32.dll");
        database = fromLinux(db);
        std::string secret = wintest::readFile(wintest::u8path(fromLinux(password)));
        while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
        writeIni("[setup]\r\nuser_name=SYSDBA\r\npassword=" + secret + "\r\n[frmMain]\r\nDE=" + database + "\r\n");
    }
    // Presses a button whose operation blocks the window until the server is done.
    void run(const std::string& button) {
        remote::postClick(control(button));
        ASSERT_TRUE(remote::sync(window, 300000)) << button << " did not end";
        const bool failedBefore = HasFailure();
        expectNoBox();
        if (HasFailure() && !failedBefore) ADD_FAILURE() << "Memo1 after " << button << ":\n" << joined(lines("Memo1"));
    }
    // The memo's lines as its text holds them (wrapping aside).
    std::vector<std::string> lines(const std::string& memo) {
        std::vector<std::string> out;
        const std::string all = remote::text(control(memo));
        if (all.empty()) return out;
        std::size_t start = 0;
        for (std::size_t br; (br = all.find("\r\n", start)) != std::string::npos; start = br + 2)
            out.push_back(all.substr(start, br - start));
        out.push_back(all.substr(start));
        return out;
    }
    static std::string joined(const std::vector<std::string>& lines) {
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        return all;
    }
    static bool contains(const std::vector<std::string>& lines, const std::string& part) {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::string database;
};

}  // namespace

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
