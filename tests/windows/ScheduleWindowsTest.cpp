// The scheduled backup through Wine's Task Scheduler (its COM API, served by
// the Schedule service) and the failure entry through the event-log API.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "WinTest.h"
#include "app/cli/ExitCodes.h"
#include "app/cli/Schedule.h"
#include "platform/eventlog/EventLog.h"
#include "platform/scheduler/Scheduler.h"

using namespace dbtool;
using namespace dbtool::scheduler;
namespace fs = std::filesystem;

namespace {

// A path with blanks and Cyrillic: "C:\Program Files\Касса 1\dbtool.exe".
const std::string kExe = "C:\\Program Files\\\xD0\x9A\xD0\xB0\xD1\x81\xD1\x81\xD0\xB0 1\\dbtool.exe";

// Where the Schedule service keeps the task's XML (the 64-bit system folder).
fs::path storedTask() {
    for (const char* dir : {"C:\\windows\\sysnative\\tasks", "C:\\windows\\system32\\tasks"}) {
        fs::path p = fs::path(dir) / "dbtool backup";
        std::error_code ec;
        if (fs::exists(fs::path(dir), ec)) return p;
    }
    return fs::path("C:\\windows\\system32\\tasks") / "dbtool backup";
}

// The stored XML (Wine writes UTF-8 with a byte-order mark).
std::string storedXml() { return wintest::readFile(storedTask()); }

class TaskSchedulerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A new prefix has the service stopped (schtasks then fails with 0x80041315).
        if (serviceadmin::state("Schedule") != serviceadmin::State::Running) serviceadmin::start("Schedule");
        serviceadmin::waitFor("Schedule", serviceadmin::State::Running, 20000);
    }
    void SetUp() override {
        ASSERT_EQ(serviceadmin::state("Schedule"), serviceadmin::State::Running);
        TearDown();
    }
    void TearDown() override {
        try {
            makeSystemScheduler()->remove();
        } catch (const SchedulerError&) {
        }
    }
};

bool has(const std::vector<std::string>& v, const std::string& s) {
    for (const auto& x : v)
        if (x == s) return true;
    return false;
}

}  // namespace

TEST_F(TaskSchedulerTest, TheRegisteredTaskReadsBackWithItsTriggerCommandAndAccount) {
    makeSystemScheduler()->registerDaily(kExe, {2, 30});
    auto r = makeSystemScheduler()->read();
    ASSERT_TRUE(r);
    EXPECT_TRUE(has(r->details, "Task: \\dbtool backup"));
    const std::string xml = storedXml();
    // What the service stored, read past our own code.
    EXPECT_NE(xml.find("<Author>dbtool</Author>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<StartWhenAvailable>true</StartWhenAvailable>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("assword"), std::string::npos) << xml;
    if (ui::remote::underWine()) {
        // Wine 8 keeps the registration but writes no triggers, actions or
        // principal into the stored task ("<Triggers/>", "<Exec/>"): show says so.
        EXPECT_NE(xml.find("<Triggers/>"), std::string::npos) << xml;
        EXPECT_EQ(r->time, "");
        EXPECT_NE(r->problem.find("Triggers"), std::string::npos) << r->problem;
        return;
    }
    EXPECT_EQ(r->problem, "");
    EXPECT_EQ(r->time, "02:30");
    EXPECT_EQ(r->command, "\"" + kExe + "\" backup");
    EXPECT_TRUE(has(r->details, "Runs as: S-1-5-18 (service account), highest privileges"));
    EXPECT_NE(xml.find("T02:30:00</StartBoundary>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<RunLevel>HighestAvailable</RunLevel>"), std::string::npos) << xml;
}

TEST_F(TaskSchedulerTest, ANewTimeReplacesTheTaskAndRemoveDeletesIt) {
    makeSystemScheduler()->registerDaily(kExe, {2, 30});
    makeSystemScheduler()->registerDaily(kExe, {23, 59});
    auto r = makeSystemScheduler()->read();
    ASSERT_TRUE(r);
    if (!ui::remote::underWine()) {
        EXPECT_EQ(r->time, "23:59");  // Wine keeps no trigger
    }
    EXPECT_TRUE(makeSystemScheduler()->remove());
    EXPECT_FALSE(makeSystemScheduler()->read());
    EXPECT_FALSE(fs::exists(storedTask()));
    EXPECT_FALSE(makeSystemScheduler()->remove());
}

TEST_F(TaskSchedulerTest, PathsTheSchedulerWouldReadOtherwiseAreRefused) {
    for (const char* exe : {"dbtool.exe", "C:dbtool.exe", "C:\\100%\\dbtool.exe", "C:\\%WINDIR%\\dbtool.exe",
                            "C:\\a\"b\\dbtool.exe", "C:\\new\nline\\dbtool.exe", ""}) {
        EXPECT_THROW(makeSystemScheduler()->registerDaily(exe, {2, 30}), SchedulerError) << exe;
        EXPECT_FALSE(makeSystemScheduler()->read()) << exe;
    }
}

TEST_F(TaskSchedulerTest, TheCommandRegistersShowsAndRemoves) {
    std::vector<std::string> lines, errors;
    cli::Printer p{[&](const std::string& l) { lines.push_back(l); }, [&](const std::string& l) { errors.push_back(l); }};
    // Wine's store loses the trigger, so the read-back after registering fails there.
    const int readBack = ui::remote::underWine() ? cli::kExitScheduleFailed : cli::kExitGood;
    EXPECT_EQ(cli::ScheduleCommand({"daily", "04:05"}, kExe, p), readBack);
    EXPECT_TRUE(has(lines, "Registered with the Task Scheduler task \\dbtool backup."));
    EXPECT_EQ(cli::ScheduleCommand({"show"}, kExe, p), readBack);
    EXPECT_EQ(cli::ScheduleCommand({"remove"}, kExe, p), cli::kExitGood);
    EXPECT_TRUE(has(lines, "Removed the scheduled backup (Task Scheduler task \\dbtool backup)."));
    EXPECT_EQ(cli::ScheduleCommand({"show"}, kExe, p), cli::kExitGood);
    EXPECT_TRUE(has(lines, "No backup is scheduled (Task Scheduler task \\dbtool backup)."));
    if (!ui::remote::underWine()) {
        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_TRUE(has(lines, "Scheduled: daily at 04:05"));
        EXPECT_TRUE(has(lines, "Command: \"" + kExe + "\" backup"));
    }
}

TEST_F(TaskSchedulerTest, ATaskOfThatNameSomeoneElseRegisteredIsLeftAlone) {
    // Registered past our code, by Wine's own schtasks, with another author.
    wintest::ScratchDir scratch("task");
    const fs::path xml = scratch.path() / "task.xml";
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
                             "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
                             "<RegistrationInfo><Author>the shop</Author></RegistrationInfo>\n"
                             "<Actions><Exec><Command>C:\\shop\\own.exe</Command></Exec></Actions></Task>\n";
    std::string utf16 = "\xFF\xFE";  // schtasks takes UTF-16
    for (char c : text) utf16 += {c, '\0'};
    wintest::writeFile(xml, utf16);
    const std::string cmd = "schtasks /create /tn \"dbtool backup\" /xml \"" + wintest::str(xml) + "\" >nul 2>&1";
    ASSERT_EQ(_wsystem(wintest::u8path(cmd).c_str()), 0);
    EXPECT_THROW(makeSystemScheduler()->registerDaily(kExe, {2, 30}), SchedulerError);
    EXPECT_THROW(makeSystemScheduler()->remove(), SchedulerError);
    auto r = makeSystemScheduler()->read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->problem, "the task \\dbtool backup was not registered by dbtool");
    EXPECT_NE(storedXml().find("<Author>the shop</Author>"), std::string::npos);
    _wsystem(L"schtasks /delete /tn \"dbtool backup\" /f >nul 2>&1");
}

// Wine keeps no Application log: it traces the entry on its "eventlog"
// channel, which windows.<arch>.eventlog_trace reads (WINEDEBUG=err+eventlog).
TEST(EventLog, TheFailureEntryIsTaken) {
    EXPECT_TRUE(eventlog::WriteFailure("dbtool backup failed: \xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0 100% %1 %s"));
    eventlog::ReportFailure("");
}

// What the Event Viewer does with an entry: the source's message file from the
// registry, message 1 of its table, the entry's text inserted.
TEST(EventLog, TheEventViewerFindsTheMessageForTheEntry) {
    const wchar_t* key = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\dbtool";
    const std::string text = "dbtool backup failed: \xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0 100% %1 %s";
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    struct Case {
        const char* what;
        const wchar_t* before;  // the registered message file, or none
    } cases[] = {{"not registered yet", nullptr}, {"registered from where the exe was before", L"C:\\old\\dbtool.exe"}};
    for (const Case& c : cases) {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, key);
        if (c.before) {
            HKEY k = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
                      ERROR_SUCCESS);
            RegSetValueExW(k, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(c.before),
                           static_cast<DWORD>((wcslen(c.before) + 1) * sizeof(wchar_t)));
            RegCloseKey(k);
        }
        ASSERT_TRUE(eventlog::WriteFailure(text)) << c.what;

        wchar_t file[MAX_PATH] = {};
        DWORD bytes = sizeof file, type = 0;
        ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key, L"EventMessageFile", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                               &type, file, &bytes),
                  ERROR_SUCCESS)
            << c.what;
        EXPECT_EQ(std::wstring(file), std::wstring(self)) << c.what;
        DWORD types = 0;
        bytes = sizeof types;
        EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key, L"TypesSupported", RRF_RT_REG_DWORD, nullptr, &types, &bytes),
                  ERROR_SUCCESS);
        EXPECT_EQ(types, 7u) << c.what;

        HMODULE messages = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_TRUE(messages) << c.what;
        const std::wstring wide = wintest::u8path(text).wstring();
        DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(wide.c_str())};
        wchar_t* shown = nullptr;
        const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                           FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                       messages, 1, 0, reinterpret_cast<wchar_t*>(&shown), 0,
                                       reinterpret_cast<va_list*>(args));
        ASSERT_GT(n, 0u) << c.what << ": error " << GetLastError();
        std::wstring got(shown, n);
        LocalFree(shown);
        FreeLibrary(messages);
        while (!got.empty() && (got.back() == L'\n' || got.back() == L'\r')) got.pop_back();
        EXPECT_EQ(got, wide) << c.what;
    }
}
