// The scheduled backup through Wine's Task Scheduler (its COM API, served by
// the Schedule service) and the failure entry through the event-log API.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>

#include "WinTest.h"
#include "app/cli/ExitCodes.h"
#include "app/cli/Schedule.h"
#include "platform/eventlog/EventLog.h"
#include "platform/scheduler/Scheduler.h"
#include "platform/trust/Trust.h"

using namespace dbtool;
using namespace dbtool::scheduler;
using namespace dbtool::trust;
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
    EXPECT_EQ(r->command, kExe + " backup");
    EXPECT_TRUE(has(r->details, "Runs as: S-1-5-19 (service account), least privileges"));
    EXPECT_NE(xml.find("T02:30:00</StartBoundary>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<RunLevel>LeastPrivilege</RunLevel>"), std::string::npos) << xml;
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

// The rights of `path` for SID `sid`: the mask of its allowed entries.
DWORD allowedTo(const fs::path& path, const wchar_t* sid) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &sd) != ERROR_SUCCESS)
        return 0;
    PSID want = nullptr;
    ConvertStringSidToSidW(sid, &want);
    DWORD mask = 0;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (GetAce(dacl, i, reinterpret_cast<void**>(&ace)) && ace->AceType == ACCESS_ALLOWED_ACE_TYPE &&
            EqualSid(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, want))
            mask |= reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask;
    }
    LocalFree(want);
    LocalFree(sd);
    return mask;
}

// Owner Administrators; `sddl`'s access list, protected from the folder above.
void setRights(const fs::path& path, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr));
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    PSID admins = nullptr;
    ConvertStringSidToSidW(L"S-1-5-32-544", &admins);
    std::wstring w = path.wstring();
    EXPECT_EQ(SetNamedSecurityInfoW(w.data(), SE_FILE_OBJECT,
                                    OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                        PROTECTED_DACL_SECURITY_INFORMATION,
                                    admins, nullptr, dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    LocalFree(admins);
    LocalFree(sd);
}

// Ordinary users' groups hold a right to change `path`, as the system reports its access list.
bool ordinaryMayChange(const fs::path& path) {
    DWORD any = 0;
    for (const wchar_t* sid : {L"S-1-5-32-545", L"S-1-5-11", L"S-1-1-0", L"S-1-5-4"}) any |= allowedTo(path, sid);
    return (any & (FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER)) != 0;
}

TEST(Trust, AFolderUsersCanWriteIsRefusedAndOneOnlyAdministratorsCanIsNot) {
    wintest::ScratchDir scratch("trust");
    struct Case {
        const char* name;
        const wchar_t* sddl;
        bool ordinaryWrite;
    } cases[] = {
        {"admins only", L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;FRFX;;;BU)", false},
        {"users write", L"D:P(A;OICI;FA;;;BA)(A;OICI;FRFWFX;;;BU)", true},
        {"everyone full", L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)", true},
        {"authenticated delete", L"D:P(A;OICI;FA;;;BA)(A;;SD;;;AU)", true},
        {"interactive owner", L"D:P(A;OICI;FA;;;BA)(A;;WO;;;IU)", true},
        {"users inherit only", L"D:P(A;OICI;FA;;;BA)(A;OICIIO;FA;;;BU)", false},  // not the folder's own right
    };
    int refused = 0, passed = 0;
    for (const auto& c : cases) {
        const fs::path folder = scratch.path() / c.name;
        fs::create_directories(folder);
        setRights(folder, c.sddl);
        // Wine keeps of a list only what Unix mode bits hold: the verdict must
        // follow the list as the system gives it back, and Windows keeps it whole.
        const bool writable = ordinaryMayChange(folder);
        if (!ui::remote::underWine()) {
            EXPECT_EQ(writable, c.ordinaryWrite) << c.name;
        }
        const std::string why = othersCanChange(wintest::str(folder), TrustedPath::Program);
        // From the folder upwards: a refusal of a folder above it (Wine's own)
        // or of its owner (Wine's user) says its list passed.
        const bool named = why.rfind(wintest::str(folder) + " can be changed by ", 0) == 0;
        EXPECT_EQ(named, writable) << c.name << ": " << why;
        if (named) {
            EXPECT_NE(why.find("or install dbtool in C:\\Program Files\\dbtool"), std::string::npos) << why;
        }
        (named ? refused : passed) += 1;
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(passed, 0);
}

TEST_F(TaskSchedulerTest, TheCommandOpensTheArhivToLocalServiceAndRegisters) {
    wintest::ScratchDir scratch("schedule");
    const fs::path db = scratch.path() / "db", settings = scratch.path() / "DBTOOL.INI";
    fs::create_directories(db);
    wintest::writeFile(settings, "[setup]\r\nuser_name=SYSDBA\r\n");
    std::vector<std::string> lines, errors, examined;
    cli::Printer p{[&](const std::string& l) { lines.push_back(l); }, [&](const std::string& l) { errors.push_back(l); }};
    cli::ScheduleSystem sys;
    sys.exePath = kExe;
    sys.settingsFile = wintest::str(settings);
    sys.makeScheduler = [] { return makeSystemScheduler(); };
    // Wine's own folders are not an administrator's: that check has its own test above.
    sys.othersCanChange = [&](const std::string& path, TrustedPath, const std::string&) {
        examined.push_back(path);
        return std::string();
    };
    // Registered is registered: where Wine gives nothing back to read, a warning.
    EXPECT_EQ(cli::ScheduleCommand({"daily", "04:05", "--database-dir", wintest::str(db)}, sys, p), cli::kExitGood)
        << (errors.empty() ? "" : errors[0]);
    EXPECT_TRUE(has(lines, "Registered with the Task Scheduler task \\dbtool backup."));
    EXPECT_TRUE(has(examined, wintest::str(db / "Arhiv")));
    // The one folder the backup writes, opened to LOCAL SERVICE; the settings to
    // read. Wine keeps of an access list only what Unix mode bits can hold.
    if (!ui::remote::underWine()) {
        EXPECT_EQ(allowedTo(db / "Arhiv", L"S-1-5-19") & (FILE_ADD_FILE | DELETE), static_cast<DWORD>(FILE_ADD_FILE | DELETE));
        EXPECT_NE(allowedTo(settings, L"S-1-5-19") & FILE_READ_DATA, 0u);
        EXPECT_EQ(allowedTo(settings, L"S-1-5-19") & FILE_WRITE_DATA, 0u);
    }
    const int readBack = ui::remote::underWine() ? cli::kExitScheduleFailed : cli::kExitGood;
    if (ui::remote::underWine()) {
        EXPECT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors.at(0).rfind("Warning: registered, but not all of it could be read back: ", 0), 0u) << errors.at(0);
    }
    EXPECT_EQ(cli::ScheduleCommand({"show"}, sys, p), readBack);
    EXPECT_EQ(cli::ScheduleCommand({"remove"}, sys, p), cli::kExitGood);
    EXPECT_TRUE(has(lines, "Removed the scheduled backup (Task Scheduler task \\dbtool backup)."));
    EXPECT_EQ(cli::ScheduleCommand({"show"}, sys, p), cli::kExitGood);
    EXPECT_TRUE(has(lines, "No backup is scheduled (Task Scheduler task \\dbtool backup)."));
    if (!ui::remote::underWine()) {
        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_TRUE(has(lines, "Scheduled: daily at 04:05"));
        EXPECT_TRUE(has(lines, "Command: " + kExe + " backup"));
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
