// The Windows platform pieces against the real system (under Wine): the
// regional clock, the launcher, the code-page conversions, file tests.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <thread>

#include "WinTest.h"
#include "frontol/Launcher.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/pathcheck/PathKind.h"
#include "platform/Text.h"
#include "platform/clock/win32/Win32Clock.h"
#include "platform/process/win32/Win32Launcher.h"

using namespace dbtool;
namespace stdfs = std::filesystem;

TEST(RegionalClock, RussianShortDateAndLongTime) {
    // The test prefix is Russian: dd.MM.yyyy and H:mm:ss. Wine's Russian long
    // time has two-digit hours (HH:mm:ss); Windows' has H:mm:ss.
    const bool wine = ui::remote::underWine();
    Win32Clock clock;
    struct Case {
        LocalTime t;
        std::string date, time, wineTime;
    } cases[] = {
        {{2014, 12, 21, 9, 5, 3, 0, 0}, "21.12.2014", "9:05:03", "09:05:03"},
        {{2014, 12, 21, 11, 5, 33, 500, 0}, "21.12.2014", "11:05:33", "11:05:33"},
        {{2026, 1, 2, 0, 0, 0, 0, 5}, "02.01.2026", "0:00:00", "00:00:00"},
        {{1999, 7, 31, 23, 59, 59, 999, 6}, "31.07.1999", "23:59:59", "23:59:59"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clock.shortDate(c.t), c.date);
        EXPECT_EQ(clock.longTime(c.t), wine ? c.wineTime : c.time);
    }
}

// The long time is composed from the regional parts: a user's own pattern
// without seconds must not drop them from a backup's name.
TEST(RegionalClock, ALongTimePatternWithoutSecondsKeepsThem) {
    wchar_t saved[128] = {};
    ASSERT_GT(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, saved, 128), 0);
    ASSERT_TRUE(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, L"H:mm"));
    Win32Clock clock;
    const std::string time = clock.longTime({2014, 12, 21, 9, 5, 3, 0, 0});
    SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, saved);
    EXPECT_TRUE(time == "9:05:03" || time == "09:05:03") << time;
}

TEST(RegionalClock, NowIsAValidLocalTime) {
    Win32Clock clock;
    LocalTime t = clock.now();
    EXPECT_GE(t.year, 2020);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31);
    EXPECT_TRUE(t.hour < 24 && t.minute < 60 && t.second < 62 && t.millisecond < 1000 && t.weekday < 7);
    EXPECT_EQ(clock.shortDate(t).size(), 10u);  // dd.MM.yyyy
}

namespace {
std::vector<std::string> launches(const stdfs::path& record) {
    std::vector<std::string> lines;
    std::string all = wintest::readFile(record);
    for (std::size_t start = 0, end; (end = all.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(all.substr(start, end - start));
    return lines;
}

std::vector<std::string> waitLaunches(const stdfs::path& record, std::size_t count) {
    for (int i = 0; i < 200; ++i) {
        auto l = launches(record);
        if (l.size() >= count) return l;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return launches(record);
}
}  // namespace

TEST(Launcher, WholePathIsTheProgramWithoutArgumentsShownNormally) {
    // A folder and a program name with blanks and Cyrillic: never split.
    wintest::ScratchDir dir("launch");
    const stdfs::path program = dir.path() / wintest::u8path("Frontol Admin \xD0\xB0.exe");
    stdfs::copy_file(wintest::launchProbeExe(), program);
    const stdfs::path cwd = stdfs::current_path();

    Win32Launcher launcher;
    ASSERT_TRUE(launcher.start(wintest::str(program)));
    ASSERT_TRUE(launcher.start(wintest::str(program)));  // two presses, two starts
    auto lines = waitLaunches(dir.path() / "launched.txt", 2);
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        auto bar1 = line.find('|'), bar2 = line.rfind('|');
        ASSERT_NE(bar1, bar2) << line;
        std::string commandLine = line.substr(0, bar1), dirGiven = line.substr(bar1 + 1, bar2 - bar1 - 1),
                    show = line.substr(bar2 + 1);
        // No command line of ours: the system uses the program's path, nothing after it.
        std::string unquoted = commandLine;
        if (unquoted.size() >= 2 && unquoted.front() == '"' && unquoted.back() == '"')
            unquoted = unquoted.substr(1, unquoted.size() - 2);
        EXPECT_EQ(unquoted, wintest::str(program));
        EXPECT_EQ(wintest::u8path(dirGiven), cwd) << "the current directory is inherited";
        EXPECT_EQ(show, "1") << "SW_SHOWNORMAL";
    }
}

TEST(Launcher, MissingProgramStartsNothing) {
    wintest::ScratchDir dir("launch");
    Win32Launcher launcher;
    EXPECT_FALSE(launcher.start(wintest::str(dir.path() / "missing.exe")));
    EXPECT_FALSE(launcher.start(dir.str()));  // a directory is no program
}

TEST(Text, ServerBytesAreTheAnsiCodePage) {
    // Code page 1251: one byte per Cyrillic letter.
    struct Case {
        std::string utf8, ansi;
    } cases[] = {
        {"\xD0\xA4\xD1\x80\xD0\xBE\xD0\xBD\xD1\x82\xD0\xBE\xD0\xBB", "\xD4\xF0\xEE\xED\xF2\xEE\xEB"},  // Фронтол
        {"\xD1\x91\xD0\x81", "\xB8\xA8"},                                                              // ёЁ
        {"C:\\Base\\main.gdb", "C:\\Base\\main.gdb"},
        {"", ""},
        {"\xE2\x84\x96", "\xB9"},  // №
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::toServer(c.utf8), c.ansi);
        EXPECT_EQ(text::fromServer(c.ansi), c.utf8);
    }
    // Zero bytes inside stay where they are.
    EXPECT_EQ(text::fromServer(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Text, WideRoundTrip) {
    for (std::string s : {"", "plain", "\xD0\x9F\xD1\x83\xD1\x82\xD1\x8C", "\xF0\x9F\x98\x80 four bytes"})
        EXPECT_EQ(text::fromWide(text::toWide(s)), s);
    EXPECT_EQ(text::toWide("\xD0\xAF").size(), 1u);
    EXPECT_EQ(text::toWide("\xF0\x9F\x98\x80").size(), 2u);  // a surrogate pair
}

TEST(FileSystem, DirectoryAndFileTestsOnUnicodePaths) {
    wintest::ScratchDir dir("fs");
    const std::string base = dir.str();
    const std::string sub = base + "\\\xD0\x90\xD1\x80\xD1\x85\xD0\xB8\xD0\xB2 1";  // "Архив 1"
    EXPECT_EQ(fs::createDirectory(sub), 0u);
    EXPECT_EQ(fs::createDirectory(sub), 183u) << "ERROR_ALREADY_EXISTS";
    EXPECT_EQ(fs::createDirectory(base + "\\missing\\child"), 3u) << "ERROR_PATH_NOT_FOUND";
    wintest::writeFile(wintest::u8path(sub + "\\main.gdb"), "x");

    struct Case {
        std::string path;
        bool directory, file;
    } cases[] = {
        {sub, true, false},
        {sub + "\\", true, false},
        {sub + "\\main.gdb", false, true},
        {sub + "\\main.gdb\\", false, false},
        {sub + "\\nothing", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fs::isDirectory(c.path), c.directory) << c.path;
        EXPECT_EQ(fs::isFile(c.path), c.file) << c.path;
    }
}

// What a backup path names, before the server is asked to read it: a device
// or a pipe would keep the server waiting.
TEST(FileSystem, KindsOfPaths) {
    wintest::ScratchDir dir("kinds");
    const std::string sub = dir.str() + "\\\xD0\x90\xD1\x80\xD1\x85\xD0\xB8\xD0\xB2";  // "Архив"
    ASSERT_EQ(fs::createDirectory(sub), 0u);
    wintest::writeFile(wintest::u8path(sub + "\\copy.gbk"), "x");
    const std::wstring pipeName = L"\\\\.\\pipe\\dbtool-kinds-" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 4, 0, 0, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    struct Case {
        std::string path;
        fs::PathKind kind;
    } cases[] = {
        {sub + "\\copy.gbk", fs::PathKind::RegularFile},
        {sub, fs::PathKind::Folder},
        {sub + "\\nothing.gbk", fs::PathKind::Missing},
        {"", fs::PathKind::Missing},
        {"NUL", fs::PathKind::Device},
        {text::fromWide(pipeName), fs::PathKind::Fifo},
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<int>(fs::kindOf(c.path)), static_cast<int>(c.kind)) << c.path;
    CloseHandle(pipe);
}
