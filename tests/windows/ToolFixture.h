#pragma once
// dbtool.exe started from a test program, found by its caption and driven as
// a user would; with the server: the test bridge for gds32.dll beside it and
// the private Firebird server's database (tests/windows/with-database.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "WinTest.h"
#include "app/Design.h"
#include "platform/Text.h"
#include "platform/ini/Profile.h"
#include "platform/ui/win32/Win32Backend.h"

namespace dbtool::drivertest {

namespace remote = dbtool::ui::remote;
namespace stdfs = std::filesystem;


inline constexpr int kIdOk = 1, kIdCancel = 2;
inline const std::string kErrorCaption = "\xD0\xA0\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x82\xD0\xB0 \xD1\x81 \xD0\xB1\xD0\xB0\xD0\xB7\xD0\xBE\xD0\xB9";  // Работа с базой

inline void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The DPI the tool runs at; the design's pixels are at 96.
inline int g_dpi = 0;
inline int scaled(int v) { return (v * (g_dpi ? g_dpi : remote::dpi()) + 48) / 96; }

inline const char* expectedClass(ui::ControlKind k) {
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

    // Starts the tool and finds its window; unless told otherwise, waits
    // until the start-up's service stop has ended (the buttons take input again).
    void launch(bool untilStartedUp = true) {
        process = remote::start(wintest::str(exe), dir.str());
        ASSERT_NE(process.id, 0u);
        window = remote::waitTopWindow(process.id, design().className, design().caption, 30000);
        ASSERT_NE(window, 0u) << "no window \"" << design().caption << "\"";
        ASSERT_TRUE(remote::sync(window));
        if (!untilStartedUp) return;
        const remote::Window stop = control("StopBTN");
        for (int waited = 0; waited < 60000 && !remote::enabled(stop) && remote::exists(window); waited += 20) pause(20);
        ASSERT_TRUE(remote::enabled(stop)) << "the start-up's service stop did not end";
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


// A Linux path given by the test runner, as Wine shows it: on drive C: inside
// the prefix's drive_c, on drive Z: (the root) elsewhere.
inline std::string fromLinux(const char* path) {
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

}  // namespace dbtool::drivertest
