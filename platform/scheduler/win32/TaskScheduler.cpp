// The scheduled backup as a Task Scheduler 2.0 task "\dbtool backup", through
// its COM API (ITaskService, Vista and later): a daily trigger, one exec action
// "<dbtool.exe> backup", run as LOCAL SERVICE with least privileges (SYSTEM
// only where the Arhiv cannot be opened to it).
#include <windows.h>
#include <aclapi.h>
#include <oleauto.h>
#include <sddl.h>
#include <taskschd.h>

#include <cstdio>
#include <cwchar>

#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/scheduler/Scheduler.h"
#include "platform/scheduler/TaskXml.h"

namespace dbtool::scheduler {

namespace {

// Converted once, since the COM calls take UTF-16. ours() compares a task's author with kAuthor,
// so after a change of that value, tasks registered under the old one count as foreign.
const std::wstring kTaskName = text::toWide(taskxml::kTaskName);
const std::wstring kAuthor = text::toWide(taskxml::kAuthor);

// Gives `sid` the right to `mask` on `path` (and, for a folder, what is made
// in it), beside the rights already there. 0 or the system's error code.
DWORD grant(const std::string& path, const std::string& sid, DWORD mask, DWORD inheritance) {
    // The account must be in the string form of a SID. Any other name fails here, before anything
    // has been allocated.
    PSID who = nullptr;
    if (!ConvertStringSidToSidW(text::toWide(sid).c_str(), &who)) return GetLastError();
    std::wstring wide = text::toWide(path);
    PACL dacl = nullptr, merged = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // dacl points into the memory of sd, so sd has to stay allocated until the new list has been
    // merged from it.
    DWORD rc = GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                     nullptr, &sd);
    if (rc == ERROR_SUCCESS) {
        EXPLICIT_ACCESS_W ea{};
        ea.grfAccessPermissions = mask;
        // GRANT_ACCESS adds to what the account may already do; SET_ACCESS would replace its
        // earlier entries.
        ea.grfAccessMode = GRANT_ACCESS;
        ea.grfInheritance = inheritance;
        ea.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        ea.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        ea.Trustee.ptstrName = static_cast<LPWSTR>(who);
        rc = SetEntriesInAclW(1, &ea, dacl, &merged);
        if (rc == ERROR_SUCCESS)
            rc = SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, merged,
                                       nullptr);
    }
    // Both error and success paths end here. dacl is not freed by itself, as it is part of sd.
    if (merged) LocalFree(merged);
    if (sd) LocalFree(sd);
    LocalFree(who);
    return rc;
}

// What the backup writes and reads, opened to its account: the Arhiv to
// change (history, rotation), the settings to read. False: not possible here.
bool openTo(const std::string& account, const DailyJob& job) {
    // Enough to create, change, rename and delete files, but without WRITE_DAC or WRITE_OWNER: the
    // account gets no right here to alter the access list or take ownership.
    constexpr DWORD kModify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
    // An empty path is skipped and does not count as a failure. The folder's grant is inherited by
    // the files and folders in it, while the settings file gets a plain read right.
    if (!job.archiveDir.empty() &&
        grant(job.archiveDir, account, kModify, SUB_CONTAINERS_AND_OBJECTS_INHERIT) != ERROR_SUCCESS)
        return false;
    if (!job.settingsFile.empty() && grant(job.settingsFile, account, FILE_GENERIC_READ, NO_INHERITANCE) != ERROR_SUCCESS)
        return false;
    return true;
}

// Owns one COM reference and releases it on destruction. It can be moved but not copied, because a
// copy without AddRef would release the same reference twice.
template <class T>
struct Com {
    T* p = nullptr;
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    Com(Com&& o) noexcept : p(o.p) { o.p = nullptr; }
    ~Com() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
    // For calls that store a new reference. Use it only while p is null: the callee overwrites the
    // pointer, and a reference held before would never be released.
    T** out() { return &p; }
};

// Owns a BSTR. Lengths are passed explicitly in both directions, so the text does not depend on a
// terminating zero. As with Com, out() expects an empty holder; a null BSTR reads as an empty
// string.
struct Bstr {
    BSTR b = nullptr;
    Bstr() = default;
    explicit Bstr(const std::wstring& s) : b(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(b); }
    BSTR* out() { return &b; }
    std::string utf8() const { return b ? text::fromWide(std::wstring(b, SysStringLen(b))) : std::string(); }
};

// Owns a VARIANT. The default one is VT_EMPTY, which the Task Scheduler calls below take as "not
// given"; the other owns a copy of the text, freed by VariantClear.
struct Variant {
    VARIANT v;
    Variant() { VariantInit(&v); }
    explicit Variant(const wchar_t* s) {
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(s);
    }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&v); }
};

// The code is shown in either case, so an error without any text can still be looked up: either
// "text (0x80070005)" or "error 0x80070005".
std::string hresultText(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    std::string said = trimSystemDescription(text::systemText(static_cast<DWORD>(hr)));
    // The Task Scheduler's own codes have no text in the system's table.
    if (said.empty() && hr == static_cast<HRESULT>(0x80041315)) said = "The Task Scheduler service is not running";
    return said.empty() ? std::string("error ") + code : said + " (" + code + ")";
}

[[noreturn]] void fail(const char* what, HRESULT hr) {
    throw SchedulerError(std::string("Task Scheduler: ") + what + " failed: " + hresultText(hr));
}

// Only failure codes throw; other success codes such as S_FALSE pass.
void check(HRESULT hr, const char* what) {
    if (FAILED(hr)) fail(what, hr);
}

// COM for this thread, for as long as the scheduler lives.
class ComSession {
public:
    ComSession() {
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // S_FALSE (COM was already initialized on this thread) counts as success and needs its own
        // CoUninitialize. With RPC_E_CHANGED_MODE the thread already has another apartment model:
        // COM is usable, but nothing was added that the destructor should undo.
        owns_ = SUCCEEDED(hr);
        if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) fail("CoInitializeEx", hr);
        // The service calls back into us at this level; a second call in the process is refused, harmlessly.
        hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY, RPC_C_IMP_LEVEL_IMPERSONATE,
                                  nullptr, 0, nullptr);
        if (FAILED(hr) && hr != RPC_E_TOO_LATE) fail("CoInitializeSecurity", hr);
    }
    ComSession(const ComSession&) = delete;
    ComSession& operator=(const ComSession&) = delete;
    ~ComSession() {
        if (owns_) CoUninitialize();
    }

private:
    bool owns_ = false;
};

// Keeps the last two decimal digits: 7 gives "07", 30 gives "30".
std::string twoDigits(int v) { return {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }

// Gives "YYYY-MM-DD HH:MM", or an empty string for a zero or unconvertible date, which callers
// take as "no such time".
std::string localTime(DATE date) {
    SYSTEMTIME t{};
    if (date == 0 || !VariantTimeToSystemTime(date, &t)) return {};
    return std::to_string(t.wYear) + "-" + twoDigits(t.wMonth) + "-" + twoDigits(t.wDay) + " " + twoDigits(t.wHour) +
           ":" + twoDigits(t.wMinute);
}

// The public calls share one pattern: rootFolder connects if needed, find looks the task up, and
// ours decides whether it may be touched. COM is set up for the constructing thread, so create,
// use and destroy the object on that thread.
class TaskScheduler : public Scheduler {
public:
    std::string describe() const override { return "Task Scheduler task \\dbtool backup"; }

    void registerDaily(const DailyJob& job) override {
        taskxml::checkToolPath(job.exePath);
        Com<ITaskFolder> folder;
        rootFolder(folder);
        // This has to come before openTo and RegisterTask: TASK_CREATE_OR_UPDATE would replace a
        // foreign task of the same name, and the access lists should not change when the
        // registration is refused.
        if (auto existing = find(folder); existing.p && !ours(existing.p))
            throw SchedulerError("A task \\dbtool backup that dbtool did not register is there: left as it is; "
                                 "delete or rename it in the Task Scheduler first");

        // LOCAL SERVICE where the Arhiv can be opened to it; SYSTEM otherwise
        // (a share or a file system without access lists).
        std::string account = job.account.empty() ? taskxml::kLocalServiceAccount : job.account;
        // The grants are tried before the XML is built because their outcome settles the account,
        // which then goes both into the XML and into RegisterTask.
        if (!openTo(account, job)) account = taskxml::kSystemAccount;

        SYSTEMTIME today{};
        GetLocalTime(&today);
        const std::string date = std::to_string(today.wYear) + "-" + twoDigits(today.wMonth) + "-" + twoDigits(today.wDay);
        const std::wstring xml = text::toWide(taskxml::taskXml(date, job.at, job.exePath, account));

        Com<IRegisteredTask> task;
        // The empty second variant stands in the password's place, as a service account has none.
        // The empty third leaves the task's own access list at its default.
        Variant user(text::toWide(account).c_str()), none, sddl;
        check(folder->RegisterTask(Bstr(kTaskName).b, Bstr(xml).b, TASK_CREATE_OR_UPDATE, user.v, none.v,
                                   TASK_LOGON_SERVICE_ACCOUNT, sddl.v, task.out()),
              "RegisterTask \\dbtool backup");
    }

    // Nothing is returned only when the task does not exist. A foreign or partly unreadable task
    // still gives a Registration, with the reason in problem.
    std::optional<Registration> read() override {
        Com<ITaskFolder> folder;
        rootFolder(folder);
        auto task = find(folder);
        if (!task.p) return std::nullopt;
        Registration r;
        r.details.push_back("Task: \\dbtool backup");
        if (!ours(task.p)) r.problem = "the task \\dbtool backup was not registered by dbtool";
        // Each part on its own: what can be read is shown even when another part cannot be.
        auto part = [&](auto&& read) {
            try {
                read();
            } catch (const SchedulerError& e) {
                if (r.problem.empty()) r.problem = e.message();
            }
        };
        Com<ITaskDefinition> def;
        part([&] { check(task->get_Definition(def.out()), "Definition"); });
        // Without a definition the three readers have nothing to work on; the run times below come
        // from the task itself and are still tried.
        if (def.p) {
            part([&] { readTrigger(def.p, r); });
            part([&] { readAction(def.p, r); });
            part([&] { readPrincipal(def.p, r); });
        }
        DATE next = 0;
        if (SUCCEEDED(task->get_NextRunTime(&next))) r.nextRun = localTime(next);
        VARIANT_BOOL enabled = VARIANT_FALSE;
        if (SUCCEEDED(task->get_Enabled(&enabled))) r.details.push_back(enabled ? "Enabled: yes" : "Enabled: no");
        DATE last = 0;
        LONG result = 0;
        // The exit code is shown only next to a real last run, since it would mean nothing for a
        // task without one.
        if (SUCCEEDED(task->get_LastRunTime(&last)) && !localTime(last).empty() &&
            SUCCEEDED(task->get_LastTaskResult(&result))) {
            char code[16];
            std::snprintf(code, sizeof code, "%ld", static_cast<long>(result));
            r.details.push_back("Last run: " + localTime(last) + ", exit code " + code);
        }
        return r;
    }

    // False means there was no task to delete. A foreign task throws instead, so the caller can
    // tell the two apart.
    bool remove() override {
        Com<ITaskFolder> folder;
        rootFolder(folder);
        auto task = find(folder);
        if (!task.p) return false;
        if (!ours(task.p))
            throw SchedulerError("The task \\dbtool backup was not registered by dbtool: left as it is; "
                                 "delete it in the Task Scheduler if it should go");
        check(folder->DeleteTask(Bstr(kTaskName).b, 0), "DeleteTask \\dbtool backup");
        return true;
    }

private:
    // Connects on first use and keeps service_ for later calls. The folder passed in must be
    // empty, as its pointer is overwritten.
    void rootFolder(Com<ITaskFolder>& folder) {
        if (!service_.p) {
            check(CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                   reinterpret_cast<void**>(service_.out())),
                  "CoCreateInstance");
            // Four empty values mean this computer and the current user's own token.
            Variant server, user, domain, password;
            HRESULT hr = service_->Connect(server.v, user.v, domain.v, password.v);
            // service_.p must go back to null before the throw. Otherwise the next call would take
            // the unconnected object for a ready one and skip Connect.
            if (FAILED(hr)) {
                service_.p->Release();
                service_.p = nullptr;
                fail("Connect", hr);
            }
        }
        check(service_->GetFolder(Bstr(L"\\").b, folder.out()), "GetFolder \\");
    }

    // The registered task, or none.
    static Com<IRegisteredTask> find(Com<ITaskFolder>& folder) {
        Com<IRegisteredTask> task;
        HRESULT hr = folder->GetTask(Bstr(kTaskName).b, task.out());
        // Only these two codes mean "no such task". Others, such as access denied, go on to
        // check() and throw, so that an unreadable task is not mistaken for a missing one.
        if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) {
            if (task.p) task.p->Release();
            task.p = nullptr;
            return task;
        }
        check(hr, "GetTask \\dbtool backup");
        return task;
    }

    // Any step that fails gives false, so a task whose author cannot be read counts as foreign and
    // is neither replaced nor deleted. The null test comes before the comparison because an empty
    // BSTR may be a null pointer.
    static bool ours(IRegisteredTask* task) {
        Com<ITaskDefinition> def;
        Com<IRegistrationInfo> info;
        Bstr author;
        return SUCCEEDED(task->get_Definition(def.out())) && SUCCEEDED(def->get_RegistrationInfo(info.out())) &&
               SUCCEEDED(info->get_Author(author.out())) && author.b && author.b == kAuthor;
    }

    static void readTrigger(ITaskDefinition* def, Registration& r) {
        Com<ITriggerCollection> triggers;
        check(def->get_Triggers(triggers.out()), "Triggers");
        LONG count = 0;
        check(triggers->get_Count(&count), "Triggers.Count");
        if (count != 1) r.problem = "the task has " + std::to_string(count) + " triggers, not one";
        // With several triggers the first is still read, so its time can be shown; with none there
        // is nothing to read.
        if (count < 1) return;
        Com<ITrigger> trigger;
        // Task Scheduler collections count from 1, not 0.
        check(triggers->get_Item(1, trigger.out()), "Trigger");
        TASK_TRIGGER_TYPE2 type = TASK_TRIGGER_EVENT;
        check(trigger->get_Type(&type), "Trigger.Type");
        Bstr start;
        check(trigger->get_StartBoundary(start.out()), "StartBoundary");
        const std::string s = start.utf8();  // YYYY-MM-DDTHH:MM:SS[zone]
        // In 2000-01-01T02:30:00 the T is at index 10, so the five characters from 11 give
        // "02:30". The date, the seconds and any zone are ignored.
        const auto t = s.find('T');
        auto time = t == std::string::npos ? std::nullopt : parseDailyTime(std::string_view(s).substr(t + 1, 5));
        if (type == TASK_TRIGGER_DAILY && time) r.time = formatDailyTime(*time);
        else r.problem = "the task's trigger is not a daily one at a time of day (" + s + ")";
    }

    // Reads the first action only, and leaves the command empty when there is none.
    static void readAction(ITaskDefinition* def, Registration& r) {
        Com<IActionCollection> actions;
        check(def->get_Actions(actions.out()), "Actions");
        LONG count = 0;
        check(actions->get_Count(&count), "Actions.Count");
        if (count < 1) return;
        Com<IAction> action;
        check(actions->get_Item(1, action.out()), "Action");
        Com<IExecAction> exec;
        // An action of another kind, such as sending a mail, has no IExecAction; the throw then
        // ends up in r.problem through part().
        check(action->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(exec.out())), "IExecAction");
        Bstr path, args;
        check(exec->get_Path(path.out()), "Path");
        check(exec->get_Arguments(args.out()), "Arguments");
        // As the user gave it: the quotes are ours.
        r.command = path.utf8();
        // "C:\Tools\dbtool.exe" loses its outer quotes and, with its argument, reads
        // C:\Tools\dbtool.exe backup. The size test keeps a lone quote from counting as both the
        // opening and the closing one.
        if (r.command.size() >= 2 && r.command.front() == '"' && r.command.back() == '"')
            r.command = r.command.substr(1, r.command.size() - 2);
        if (const std::string a = args.utf8(); !a.empty()) r.command.append(" ").append(a);
    }

    static void readPrincipal(ITaskDefinition* def, Registration& r) {
        Com<IPrincipal> principal;
        check(def->get_Principal(principal.out()), "Principal");
        Bstr user;
        TASK_RUNLEVEL_TYPE level = TASK_RUNLEVEL_LUA;
        TASK_LOGON_TYPE logon = TASK_LOGON_NONE;
        check(principal->get_UserId(user.out()), "UserId");
        // A run level that cannot be read is left out of the text; reporting the initial value
        // would claim least privileges without knowing.
        const bool levelKnown = SUCCEEDED(principal->get_RunLevel(&level));
        if (FAILED(principal->get_LogonType(&logon))) logon = TASK_LOGON_NONE;  // not told: not said
        r.details.push_back("Runs as: " + user.utf8() + (logon == TASK_LOGON_SERVICE_ACCOUNT ? " (service account)" : "") +
                            (!levelKnown                       ? ""
                             : level == TASK_RUNLEVEL_HIGHEST ? ", highest privileges"
                                                              : ", least privileges"));
    }

    // Must stay declared before service_: members are destroyed in reverse order, so the service
    // is released while COM is still initialized.
    ComSession com_;
    Com<ITaskService> service_;
};

}  // namespace

// Sets up COM at once and throws SchedulerError if that fails. The Task Scheduler service itself
// is first contacted by registerDaily, read or remove.
std::unique_ptr<Scheduler> makeSystemScheduler() { return std::make_unique<TaskScheduler>(); }

}  // namespace dbtool::scheduler
