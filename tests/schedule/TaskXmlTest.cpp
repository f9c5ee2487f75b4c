// The task definition that the Windows backend registers, read back by an XML
// parser (Python's): the trigger, the account and run level, and the tool's
// path exactly as given, whatever signs it holds. Paths the Task Scheduler
// would read as more than a path are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/scheduler/TaskXml.h"

using namespace dbtool::scheduler;
namespace fs = std::filesystem;

namespace {

// UTF-16LE with a byte-order mark, as the Task Scheduler receives the text.
std::string utf16(const std::string& s) {
    // The two bytes FF FE are the byte-order mark of little-endian text.
    std::string out = "\xFF\xFE";
    auto unit = [&](unsigned u) {
        // Low byte first, then the high one. The callers pass values below 0x10000, so two bytes
        // hold them.
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The number of continuation bytes, told from the lead byte. The input must be well-formed
        // UTF-8, since nothing here checks it.
        int n = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        // Keeps the payload bits of the lead byte. For "№", E2 84 96, n is 2: E2 & 0F gives 2, and
        // the two following bytes make it 0x84 and then 0x2116.
        unsigned cp = n == 0 ? c : c & (0x3F >> n);
        for (int k = 1; k <= n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n + 1;
        if (cp >= 0x10000) {
            // Above the 16-bit range a character becomes a surrogate pair: 0x1F600 less 0x10000 is
            // 0xF600, which gives D83D and DE00.
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// Writes the XML to a file, lets the Python reader parse it, and returns its "key, tab, value"
// lines as a map. The reader's outcome is under "exit", and lines without a tab are gathered under
// "said" for the failure message.
std::map<std::string, std::string> parsed(const std::string& xml) {
    // The process number keeps test processes that run at the same time out of each other's
    // folder.
    const fs::path dir = fs::temp_directory_path() / ("dbtool-taskxml-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "task.xml", std::ios::binary) << utf16(xml);
    const std::string cmd = std::string(DBTOOL_SYSTEM_PYTHON) + " '" + DBTOOL_READ_TASK_XML + "' '" +
                            (dir / "task.xml").string() + "' > '" + (dir / "out").string() + "'";
    std::map<std::string, std::string> r;
    // The raw status of std::system, not a decoded exit code; the tests just compare it with "0".
    r["exit"] = std::to_string(std::system(cmd.c_str()));
    std::ifstream in(dir / "out");
    for (std::string line; std::getline(in, line);) {
        auto tab = line.find('\t');
        if (tab != std::string::npos) r[line.substr(0, tab)] = line.substr(tab + 1);
        else r["said"] += line;
    }
    fs::remove_all(dir);
    return r;
}

}  // namespace

TEST(TaskXml, TheParserReadsBackTheTriggerAccountAndTheToolsPathExactly) {
    const char* paths[] = {
        "C:\\Program Files\\dbtool\\dbtool.exe",
        "C:\\\xD0\x9A\xD0\xB0\xD1\x81\xD1\x81\xD0\xB0 \xE2\x84\x96 1\\dbtool.exe",  // "Касса № 1"
        "D:\\Tom & Jerry's <shop>\\dbtool.exe",
        "\\\\server\\share\\a;b,c=d(e)[f]{g}!#$^~`\\dbtool.exe",
        "C:/forward/slashes/dbtool.exe",
    };
    for (const char* exe : paths) {
        const std::string e = exe;
        auto r = parsed(taskxml::taskXml("2026-12-24", {2, 30}, e));
        ASSERT_EQ(r["exit"], "0") << e << ": " << r["said"];
        EXPECT_EQ(r["version"], "1.2");  // Windows 7's schema
        EXPECT_EQ(r["RegistrationInfo/Author"], "dbtool");
        EXPECT_EQ(r["triggers"], "1");
        EXPECT_EQ(r["Triggers/CalendarTrigger/StartBoundary"], "2026-12-24T02:30:00");
        EXPECT_EQ(r["Triggers/CalendarTrigger/ScheduleByDay/DaysInterval"], "1");
        // LOCAL SERVICE, never the elevated token.
        EXPECT_EQ(r["Principals/Principal/UserId"], "S-1-5-19");
        EXPECT_EQ(r["Principals/Principal/RunLevel"], "LeastPrivilege");
        EXPECT_EQ(r["Settings/StartWhenAvailable"], "true");
        EXPECT_EQ(r["actions"], "1");
        // The command is stored in quotes, so that blanks in the path do not split it.
        EXPECT_EQ(r["Actions/Exec/Command"], "\"" + e + "\"");
        EXPECT_EQ(r["Actions/Exec/Arguments"], "backup");
        // Cut at the last separator of either kind: C:/forward/slashes/dbtool.exe gives
        // C:/forward/slashes.
        EXPECT_EQ(r["Actions/Exec/WorkingDirectory"], e.substr(0, e.find_last_of("\\/")));
    }
}

TEST(TaskXml, SystemOnlyWhereTheSchedulerAsksForIt) {
    auto r = parsed(taskxml::taskXml("2026-12-24", {2, 30}, "C:\\Program Files\\dbtool\\dbtool.exe", taskxml::kSystemAccount));
    ASSERT_EQ(r["exit"], "0") << r["said"];
    EXPECT_EQ(r["Principals/Principal/UserId"], "S-1-5-18");
    // The stronger account does not raise the run level.
    EXPECT_EQ(r["Principals/Principal/RunLevel"], "LeastPrivilege");
}

TEST(TaskXml, PathsTheTaskSchedulerWouldReadOtherwiseAreRefused) {
    const char* refused[] = {
        "dbtool.exe", "C:dbtool.exe", "\\dbtool.exe", "", "C:\\100%\\dbtool.exe", "C:\\%WINDIR%\\dbtool.exe",
        "C:\\a\"b\\dbtool.exe", "C:\\new\nline\\dbtool.exe", "C:\\tab\there\\dbtool.exe", "1:\\dbtool.exe",
    };
    // The list covers paths that are not absolute (bare, relative to a drive, without a drive,
    // empty), a percent sign that could expand as a variable, a quote that would end the quoted
    // command, control characters, and a drive that is not a letter.
    for (const char* exe : refused) EXPECT_THROW(taskxml::taskXml("2026-12-24", {2, 30}, exe), SchedulerError) << exe;
}
