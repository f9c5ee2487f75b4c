/*
 * Turns the words after "schedule" into one action on the operating system's scheduler: register
 * the daily backup, show it or remove it. Arguments are judged first, then the need for an
 * administrator, and only then is a scheduler made. Registering also settles the database folder,
 * the run's account and its Arhiv, and refuses paths that others can change, before the job is
 * handed over. What depends on the machine arrives in a ScheduleSystem, which the second
 * ScheduleCommand fills from the running process. Exceptions on the way end as
 * kExitScheduleFailed.
 */
#include "app/cli/Schedule.h"

#include <algorithm>

#include "app/cli/ExitCodes.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/SettingsPath.h"
#include "platform/elevation/Elevation.h"
#include "platform/ini/IniFile.h"
#include "platform/secrets/Secrets.h"

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace dbtool::cli {

namespace {

const char* const kHelp[] = {
    "Usage: dbtool schedule daily HH:MM [--database-dir DIR] [--user NAME] | show | remove",
    "  daily HH:MM  run \"dbtool backup\" every day at HH:MM, local time, 24-hour clock",
    "               (e.g. 02:30); replaces an earlier schedule. DIR: the folder of main.gdb",
    "               (default: the one last chosen in the window)",
    "  show         what the system's scheduler holds: time, command, next run",
    "  remove       removes the schedule that \"schedule daily\" registered",
    "It refuses when the program, its folders, the settings file or DIR/Arhiv can be",
    "changed by ordinary users: install dbtool in C:\\Program Files\\dbtool, /usr/bin or",
    "/usr/local/bin.",
    "Windows: the Task Scheduler task \"\\dbtool backup\", run as LOCAL SERVICE with least",
    "privileges whether or not anyone is logged on (given the right to write DIR\\Arhiv);",
    "a missed run starts when the computer is on again. daily and remove need a command",
    "prompt started with \"Run as administrator\".",
    "Linux: the systemd units dbtool-backup.timer and dbtool-backup.service. As root,",
    "system units whose backup runs as NAME (default: the owner of DIR), confined to",
    "writing DIR/Arhiv; otherwise the user's own units. Persistent=true, so a missed run",
    "happens at the next start.",
    "Exit codes: 0 done, 3 bad usage or a place others can change, 4 the scheduler",
    "refused or could not be reached.",
};

// Shared by "show" and by the read-back after registering. A field the scheduler could not give is
// empty and is printed as such, not dropped.
void printRegistration(const scheduler::Registration& r, const Printer& out) {
    out.line("Scheduled: daily at " + (r.time.empty() ? std::string("(unreadable)") : r.time));
    out.line("Command: " + (r.command.empty() ? std::string("(unreadable)") : r.command));
    out.line("Next run: " + (r.nextRun.empty() ? std::string("not known") : r.nextRun));
    for (const auto& d : r.details) out.line(d);
}

// Returns the exit code, so that a caller can print the reason and leave in one statement.
int usage(const Printer& out, const std::string& why) {
    out.error(why);
    out.error("Usage: dbtool schedule daily HH:MM [--database-dir DIR] [--user NAME] | show | remove "
              "(dbtool schedule --help)");
    return kExitBadUsage;
}

// The run's account and its Arhiv, ready; "" or what stands in the way.
std::string prepareJob(const ScheduleSystem& sys, const std::string& user, scheduler::DailyJob& job) {
#ifdef _WIN32
    (void)sys;
    (void)user;  // the scheduler's least account
#else
    // Besides proving that the folder exists, this gives its owner, from which the default account
    // is taken below.
    struct stat st {};
    if (::stat(job.databaseDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "schedule daily: " + job.databaseDir + " is not a folder: give the folder of main.gdb";
    // Without root the run belongs to whoever calls. With root --user comes first, then the
    // folder's owner unless that is root: a folder owned by firebird gives the account firebird,
    // while one owned by uid 0 needs --user.
    if (!sys.systemWide) {
        job.account = sys.userName;
    } else if (!user.empty()) {
        job.account = user;
    } else if (const passwd* pw = getpwuid(st.st_uid); pw && st.st_uid != 0) {
        // The name is copied out at once, because getpwnam below may reuse the storage that
        // getpwuid returned.
        job.account = pw->pw_name;
    } else {
        return "schedule daily: " + job.databaseDir +
               " belongs to root; name the account the backup runs as: --user NAME (e.g. firebird)";
    }
    // Looked up for system units only. `pw` stays null for a user's own units, which also skips
    // the chown below.
    const passwd* pw = sys.systemWide ? getpwnam(job.account.c_str()) : nullptr;
    if (sys.systemWide && !pw)
        return "schedule daily: there is no account \"" + job.account + "\": give one that exists with --user";
#endif
    // An Arhiv that is already there keeps its owner and mode; whether they will do is decided
    // later by the othersCanChange check in daily().
    if (!fs::isDirectory(job.archiveDir)) {
        if (const std::uint32_t code = fs::createDirectoryLikeParent(job.archiveDir, job.databaseDir))
            return "schedule daily: cannot create " + job.archiveDir + ": " + "system error " + std::to_string(code);
#ifndef _WIN32
        // A group of -1 tells chown to leave the group as it is, so only the owner changes.
        if (pw) (void)::chown(job.archiveDir.c_str(), pw->pw_uid, static_cast<gid_t>(-1));
#endif
    }
    return {};
}

// Registers the job in a fixed order: folder, account and Arhiv, checks of who can change what,
// warnings, registration, read-back. Any refusal returns before registerDaily is called, though
// Arhiv may have been created by then.
int daily(const ScheduleSystem& sys, scheduler::DailyTime at, const std::string& databaseDir, const std::string& user,
          const Printer& out) {
    scheduler::DailyJob job{sys.exePath, at, {}, {}, {}, {}, {}};
    const IniFile ini(sys.settingsFile);
    std::string dir = databaseDir.empty() ? ini.readString("frmMain", "DE", "") : databaseDir;
    if (dir.empty())
        return usage(out, "schedule daily: no database folder: give --database-dir DIR, or choose it in the window");
    // A scheduled run has its own working directory, so a relative path would lead elsewhere.
    // Trailing separators go before "Arhiv" is added: "/data/db//" becomes "/data/db". Stopping at
    // three characters keeps a drive's root such as "C:\" whole.
    dir = fs::absolutePath(dir);
    while (dir.size() > 3 && (dir.back() == '/' || dir.back() == fs::separator[0])) dir.pop_back();
    job.databaseDir = dir;
    job.archiveDir = dir + fs::separator + "Arhiv";
    // Has to come before the checks: it fills job.account, which the check of Arhiv is made with,
    // and it creates the folder to be checked.
    if (std::string why = prepareJob(sys, user, job); !why.empty()) {
        out.error(why);
        return kExitBadUsage;
    }

    // Whoever can change these would run code as the run's account.
    const std::string trustedUser = sys.systemWide ? std::string() : sys.userName;
    // Each path carries its own account: the program, settings and password files go with
    // trustedUser, which is empty for system units, and Arhiv with the account that the run writes
    // it as.
    struct Check {
        std::string path;
        trust::TrustedPath what;
        std::string account;
    };
    std::vector<Check> checks{{sys.exePath, trust::TrustedPath::Program, trustedUser}};
    // The settings file and the password files are optional, so only those that exist are checked.
    if (fs::isFile(sys.settingsFile)) checks.push_back({sys.settingsFile, trust::TrustedPath::Settings, trustedUser});
    std::vector<std::string> secretFiles;
    for (const char* name : {secrets::kServerPassword, secrets::kCopyPassword})
        if (const std::string file = secrets::passwordFileFor(sys.settingsFile, name); fs::isFile(file)) {
            secretFiles.push_back(file);
            checks.push_back({file, trust::TrustedPath::Settings, trustedUser});
        }
    const bool protectedPassword = fs::isFile(secrets::passwordFileFor(sys.settingsFile));
    checks.push_back({job.archiveDir, trust::TrustedPath::Archive, job.account});
    // The first path that fails ends the command; later ones are not reported in the same run.
    for (const auto& c : checks)
        if (std::string why = sys.othersCanChange(c.path, c.what, c.account); !why.empty()) {
            out.error("schedule daily: " + why);
            return kExitBadUsage;
        }
    // For a user's own units both fields keep their empty initial values.
    if (sys.systemWide) {
        if (fs::isFile(sys.settingsFile)) job.settingsFile = sys.settingsFile;
        job.secretFiles = secretFiles;
    }
    // These warnings go to the error output but do not stop the registration or change the exit
    // code.
    if (!protectedPassword && !ini.readString("setup", "password", "").empty()) {
        out.error("Warning: the password is in " + sys.settingsFile +
                  " in the clear; \"dbtool password set\" keeps it protected");
        if (secrets::othersCanRead(sys.settingsFile))
            out.error("Warning: " + sys.settingsFile + " holds the password and others can read it");
    }

    auto s = sys.makeScheduler();
    s->registerDaily(job);
    out.line("Registered with the " + s->describe() + ".");
    // What the scheduler now holds, in its own words; registered is registered
    // even where it cannot be read back (Wine gives no definition back).
    if (auto r = s->read()) {
        printRegistration(*r, out);
        // An incomplete read-back is only a warning here, because the registration itself went
        // through; the same problem under "show" makes the exit code kExitScheduleFailed.
        if (!r->problem.empty()) out.error("Warning: registered, but not all of it could be read back: " + r->problem);
    }
    return kExitGood;
}

}  // namespace

// Usage errors are found before the administrator check, so a mistyped command is reported as bad
// usage whoever runs it.
int ScheduleCommand(const std::vector<std::string>& args, const ScheduleSystem& sys, const Printer& out) {
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        for (const char* l : kHelp) out.line(l);
        return kExitGood;
    }
    if (args.empty()) return usage(out, "schedule: say daily HH:MM, show or remove");
    const std::string& what = args[0];
    // Set for "daily" alone, so further down a value in it is what selects registering over show
    // and remove.
    std::optional<scheduler::DailyTime> at;
    std::string databaseDir, user;
    if (what == "daily") {
        std::vector<std::string> rest;
        for (std::size_t i = 1; i < args.size(); ++i) {
            // The next argument is taken as the value whatever it looks like, even with a leading
            // dash. When an option is repeated the last one counts.
            if (args[i] == "--database-dir" || args[i] == "--user") {
                if (i + 1 >= args.size()) return usage(out, "schedule daily: " + args[i] + " needs a value");
                (args[i] == "--user" ? user : databaseDir) = args[i + 1];
                ++i;
            } else if (args[i].size() > 1 && args[i][0] == '-') {
                return usage(out, "schedule daily: unknown option " + args[i]);
            } else {
                // "daily 02:30 --database-dir /data" leaves just "02:30" here. A lone "-" is also
                // collected as a plain argument, not taken for an option.
                rest.push_back(args[i]);
            }
        }
        if (rest.size() != 1) return usage(out, "schedule daily: give one time, HH:MM");
        at = scheduler::parseDailyTime(rest[0]);
        if (!at) return usage(out, "schedule daily: \"" + rest[0] + "\" is not a time HH:MM from 00:00 to 23:59");
#ifdef _WIN32
        if (!user.empty()) return usage(out, "schedule daily: --user is for Linux; the task runs as LOCAL SERVICE");
#else
        if (!user.empty() && !sys.systemWide)
            return usage(out, "schedule daily: --user needs root (a system timer); user units run as you");
#endif
    } else if (what == "show" || what == "remove") {
        if (args.size() != 1) return usage(out, "schedule " + what + ": takes no arguments");
    } else {
        return usage(out, "schedule: unknown command \"" + what + "\"");
    }

    // "show" changes nothing and needs no administrator. The refusal counts as the scheduler's,
    // not as bad usage: the arguments were good.
    if (what != "show" && sys.needsAdministrator && !sys.administrator) {
        out.error("schedule " + what +
                  " needs an administrator: run it in a command prompt started with \"Run as administrator\"");
        return kExitScheduleFailed;
    }
    // Refusals that daily() finds itself come back as its return value; what is thrown, by the
    // scheduler or on the way to it, becomes kExitScheduleFailed.
    try {
        if (at) return daily(sys, *at, databaseDir, user, out);
        auto s = sys.makeScheduler();
        if (what == "show") {
            auto r = s->read();
            // Having no schedule is an answer, not a failure, so the exit code is good.
            if (!r) {
                out.line("No backup is scheduled (" + s->describe() + ").");
                return kExitGood;
            }
            printRegistration(*r, out);
            out.line("Where: " + s->describe());
            // What could be read has been printed by now; the exit code still tells a script that
            // it is incomplete.
            if (!r->problem.empty()) {
                out.error("Could not read all of the schedule: " + r->problem);
                return kExitScheduleFailed;
            }
            return kExitGood;
        }
        // Nothing to remove is a success too, so a second "remove" also exits 0.
        if (s->remove())
            out.line("Removed the scheduled backup (" + s->describe() + ").");
        else
            out.line("No backup was scheduled (" + s->describe() + "): nothing removed.");
        return kExitGood;
    } catch (const std::exception& e) {
        out.error(e.what());
        return kExitScheduleFailed;
    }
}

// Fills in the real system; othersCanChange keeps its default from the struct, the platform's own
// check.
int ScheduleCommand(const std::vector<std::string>& args, const std::string& exePath, const Printer& out) {
    ScheduleSystem sys;
    sys.exePath = exePath;
    sys.settingsFile = settingsFilePath(settingsFileName());
#ifdef _WIN32
    // A console command cannot hand its console to an elevated copy of itself:
    // it says so instead of asking.
    sys.needsAdministrator = true;
    sys.administrator = elevation::currentToken() == elevation::Token::Elevated;
#else
    // The effective user decides, so running through sudo gives system units. userName stays empty
    // when that user has no passwd entry.
    sys.systemWide = geteuid() == 0;
    if (const passwd* pw = getpwuid(geteuid())) sys.userName = pw->pw_name;
#endif
    sys.makeScheduler = [] { return scheduler::makeSystemScheduler(); };
    return ScheduleCommand(args, sys, out);
}

}  // namespace dbtool::cli
