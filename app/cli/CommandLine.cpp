/*
 * Turns the words after the program's name into one command call and returns its exit code.
 * Arguments are sorted in a single pass into values, flags and positional words, and the first bad
 * one ends the run with a line on the error stream before a log is opened or a command starts.
 * After that come, in this order, the command's help, the log, the context and the dispatch, so
 * asking for help creates no log file. The two printers a command gets share one log handle, which
 * puts normal and error lines into the file in the order they were printed.
 */
#include "app/cli/CommandLine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "BuildInfo.h"

#include "app/cli/Commands.h"
#include "app/cli/ExitCodes.h"
#include "maintenance/History.h"
#include "platform/filesystem/FileSystem.h"
#ifdef _WIN32
#include "platform/Text.h"
#endif
#ifdef DBTOOL_HAVE_SCHEDULE
#include "app/cli/Schedule.h"
#endif

namespace dbtool::cli {

namespace {

// Ends without a newline because printLines prints what follows the last newline as a line of its
// own; a trailing one would add an empty line. The exit codes here are plain text that nothing
// ties to the kExit constants, so a change there has to be repeated here.
const char* const kUsage =
    "usage: dbtool [COMMAND [OPTIONS]]\n"
    "Without a command: the window. dbtool --version: the version, the commit and the platform.\n"
    "\n"
    "commands:\n"
    "  backup              back the database up into its Arhiv, verify the backup, delete old ones\n"
    "  verify FILE         restore FILE into a scratch database to prove it is good\n"
    "  history             the last backups and their verdicts\n"
    "  status              the backups' state for monitoring (Nagios/Icinga/Zabbix convention)\n"
    "  schedule daily HH:MM | show | remove\n"
    "                      a daily backup by the system's scheduler\n"
    "  password set        store the server's password protected\n"
    "\n"
    "options of every command:\n"
    "  --database-dir DIR  the folder of main.gdb (default: the one last chosen in the window)\n"
    "  --log FILE          also append every line to FILE\n"
    "  --help              what a command does\n"
    "\n"
    "exit codes:\n"
    "  0  good\n"
    "  1  the backup failed: no new backup was written\n"
    "  2  verification failed: the backup is not good\n"
    "  3  bad usage or settings: nothing was done\n"
    "  4  the system's scheduler failed\n"
    "  5  verification could not be made (the server unreachable, no room or no folder for the\n"
    "     scratch database, the run interrupted): the backup may be good, nothing proves it\n"
    "  6  the backup is good and kept, but a copy to a place of [copy] failed";

struct CommandHelp {
    const char* name;
    const char* text;
};

// Searched by name when --help was given. A command that leaves --help to the common parser needs
// an entry, or its help prints nothing and still returns kExitGood. There is none for "password",
// whose --help is handed on to PasswordCommand.
const CommandHelp kHelp[] = {
    {"backup",
     "usage: dbtool backup [--database-dir DIR] [--validate] [--log FILE]\n"
     "Backs DIR/main.gdb up into DIR/Arhiv under the date and time, as the window's button does.\n"
     "The server writes into a name of this run's own; only the whole file gets the backup's name\n"
     "(\" (2)\" and so on after it when that name is taken), flushed to disk before it is recorded.\n"
     "Then, with [backup] verify=1 (the default), restores the new backup into a scratch database\n"
     "to prove it is good (--validate: the server also validates the restored database; it needs\n"
     "verify=1). After a good backup keeps the newest [backup] keep (default 14) usable backups\n"
     "this tool made in Arhiv: those that passed verification, or with verify=0 those that\n"
     "completed. Older ones of them are deleted, and so is a backup that failed verification once\n"
     "keep newer usable ones exist; files it did not make are never touched, nor the newest backup\n"
     "that passed verification. Every run is recorded in Arhiv/dbtool-history.jsonl.\n"
     "Then, with [copy] to= (places separated by \";\": folders, shares, https:// WebDAV), copies\n"
     "the good backup to each as <this machine>/<name>, checked by SHA-256, and keeps the newest\n"
     "[copy] keep there; each copy is recorded in Arhiv/dbtool-copies.jsonl. With [backup]\n"
     "metrics=DIR, DIR/dbtool.prom describes the run for Prometheus.\n"
     "exit codes: 0 good, 1 backup failed, 2 verification failed, 3 bad usage or settings,\n"
     "5 verification could not be made, 6 a copy failed"},
    {"verify",
     "usage: dbtool verify FILE [--scratch-dir DIR] [--validate] [--log FILE]\n"
     "Restores FILE into a new scratch database (in FILE's folder, or DIR) and checks that the\n"
     "server finished the restore, skipped no data, and left the database online; --validate also\n"
     "runs the server's full validation on it. The scratch database is removed afterwards.\n"
     "exit codes: 0 the backup is good, 2 it is not, 3 bad usage or settings, 5 verification could\n"
     "not be made (the server unreachable, no room or no folder for the scratch database)"},
    {"history",
     "usage: dbtool history [--database-dir DIR] [--last N] [--log FILE]\n"
     "The last N (default 10) backups recorded in DIR/Arhiv/dbtool-history.jsonl, oldest first:\n"
     "start (UTC), result, verification, size, duration, file, and why a run failed.\n"
     "exit codes: 0 good, 3 bad usage or settings (among them a DIR that does not exist)"},
    {"status",
     "usage: dbtool status [--database-dir DIR] [--warning 26h] [--critical 50h] [--format json]\n"
     "One line for monitoring, from DIR/Arhiv's history: OK, WARNING when the newest good backup is\n"
     "older than --warning or a copy or verification failed since, CRITICAL when it is older than\n"
     "--critical or there is none; ages in s, m, h or d. --format json: the same as one JSON object.\n"
     "exit codes: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (no history, bad usage)"},
    {"schedule",
     "usage: dbtool schedule daily HH:MM | schedule show | schedule remove\n"
     "Registers `dbtool backup` with the system's scheduler (Windows: the Task Scheduler; Linux:\n"
     "a systemd timer), shows what is registered, or removes it.\n"
     "exit codes: 0 good, 3 bad usage, 4 the scheduler failed"},
};

// The log is read with the system's own editor.
#ifdef _WIN32
const char* const kLineEnd = "\r\n";
#else
// Written as it stands, since the log is opened in binary mode and the C library translates
// nothing.
const char* const kLineEnd = "\n";
#endif

// Options that take a value; everything else that starts with "--" is a flag.
bool takesValue(const std::string& option) {
    // Decides only whether the next argument is consumed; whether the command accepts the option
    // is knownValue's question. A new option with a value has to be in both: missing here, it
    // would be taken for a flag and refused by knownFlag.
    return option == "--database-dir" || option == "--log" || option == "--scratch-dir" || option == "--last" ||
           option == "--warning" || option == "--critical" || option == "--format";
}

bool knownFlag(const std::string& command, const std::string& flag) {
    if (flag == "--help" || flag == "-h") return true;
    return flag == "--validate" && (command == "backup" || command == "verify");
}

bool knownValue(const std::string& command, const std::string& option) {
    if (option == "--database-dir" || option == "--log") return true;
    if (option == "--scratch-dir") return command == "verify";
    if (option == "--last") return command == "history";
    if (option == "--warning" || option == "--critical" || option == "--format") return command == "status";
    return false;
}

// Calls print once per line, without the newline, because a printer's line goes to the log with an
// ending of its own.
void printLines(const std::function<void(const std::string&)>& print, const std::string& text) {
    std::size_t from = 0;
    // For "ab\ncd" the first round finds the newline at 2, prints "ab" and moves from to 3; the
    // next search finds none, and "cd" is left for the call after the loop.
    for (std::size_t to; (to = text.find('\n', from)) != std::string::npos; from = to + 1)
        print(text.substr(from, to - from));
    print(text.substr(from));
}

// Opens for appending, so earlier runs stay in the file. Returns null on failure, with errno
// telling the caller why.
std::FILE* openLog(const std::string& path) {
#ifdef _WIN32
    // The narrow fopen would read the path in the process's code page and miss names outside it.
    return _wfopen(text::toWide(path).c_str(), L"ab");
#else
    return std::fopen(path.c_str(), "ab");
#endif
}

// One line: name, version, the commit when the build knew it, the platform.
std::string versionLine() {
    std::string line = "dbtool " DBTOOL_VERSION;
    // An empty commit string starts with its terminating zero, so the parentheses are left out
    // altogether.
    if (*DBTOOL_COMMIT) line += " (commit " DBTOOL_COMMIT ")";
    return line + " " DBTOOL_PLATFORM;
}

}  // namespace

bool WantsCommandLine(const std::vector<std::string>& args) {
    // Any argument at all is the command line's, a mistyped one too: it says
    // so in a line, where a window would need a display an ssh session lacks.
    return !args.empty();
}

int RunCommandLine(const std::vector<std::string>& all, const Environment& env, const Printer& console) {
    // These words count only in first place, and whatever follows them is ignored. With no
    // arguments the same text is printed, but the code is kExitBadUsage, as no command was named.
    if (all.empty() || all[0] == "--help" || all[0] == "-h" || all[0] == "help") {
        printLines(console.line, kUsage);
        return all.empty() ? kExitBadUsage : kExitGood;
    }
    if (all[0] == "--version") {
        console.line(versionLine());
        return kExitGood;
    }
    const std::string command = all[0];
    const bool known = command == "backup" || command == "verify" || command == "history" || command == "schedule" ||
                       command == "status" || command == "password";
    // These two commands read their own options, so an option unknown here is passed on to them
    // instead of being refused.
    const bool ownOptions = command == "schedule" || command == "password";
    if (!known) {
        console.error("unknown command \"" + command + "\"; `dbtool --help` lists the commands");
        return kExitBadUsage;
    }

    Arguments args;
    std::vector<std::string> passOn;  // schedule's own arguments
    for (std::size_t i = 1; i < all.size(); ++i) {
        const std::string& a = all[i];
        // A lone "-" is too short to be an option and counts as a positional word.
        if (a.size() > 1 && a[0] == '-') {
            if (takesValue(a)) {
                // Tested before the option is matched to the command, so `dbtool backup --last` is
                // told that a value is missing, not that backup takes no --last.
                if (i + 1 >= all.size()) {
                    console.error(a + " needs a value; `dbtool " + command + " --help` tells more");
                    return kExitBadUsage;
                }
                if (!ownOptions && !knownValue(command, a)) {
                    console.error("dbtool " + command + " takes no " + a);
                    return kExitBadUsage;
                }
                // The next argument is taken whatever it looks like, even if it starts with "-",
                // and ++i keeps the loop from reading it again. An option given twice keeps its
                // last value.
                args.values[a] = all[++i];
                // --log is held back because the log is opened below and reaches ScheduleCommand
                // through its printer. `schedule daily 02:30 --database-dir /db --log x` passes on
                // daily, 02:30, --database-dir and /db.
                if (command == "schedule" && a != "--log") passOn.insert(passOn.end(), {a, all[i]});
                continue;
            }
            if (ownOptions) {  // its options are its own, --help too
                passOn.push_back(a);
                continue;
            }
            if (!knownFlag(command, a)) {
                console.error("unknown option " + a + " of dbtool " + command + "; `dbtool " + command +
                              " --help` lists them");
                return kExitBadUsage;
            }
            // Both spellings are stored as one, so the test after the loop has a single name to
            // look for.
            args.flags.insert(a == "-h" ? "--help" : a);
            continue;
        }
        // Positional words are not counted or judged here. They go into both lists: args for most
        // commands, passOn for schedule and password.
        args.positional.push_back(a);
        passOn.push_back(a);
    }

    // Reached only when every argument was accepted, so a mistyped option is reported even beside
    // --help.
    if (args.flag("--help")) {
        for (const auto& h : kHelp)
            if (command == h.name) printLines(console.line, h.text);
        return kExitGood;
    }

    // --log FILE: every line also goes there, after a line naming the run.
    std::shared_ptr<std::FILE> log;
    if (const std::string path = fs::absolutePath(args.value("--log")); !path.empty()) {
        // A shared_ptr runs its deleter even when it was given a null pointer, and fclose must not
        // get one; hence the test.
        log.reset(openLog(path), [](std::FILE* f) {
            if (f) std::fclose(f);
        });
        // Stops before the command begins: a run that was asked for a log does not start without
        // one.
        if (!log) {
            console.error("cannot open the log " + path + ": " + std::strerror(errno));
            return kExitBadUsage;
        }
    }
    // Wraps a print function so that each line goes to the console first and then to the log, if
    // there is one. Each wrapper holds its own reference to the log, which keeps the file open as
    // long as a printer can still write to it.
    auto tee = [log](const std::function<void(const std::string&)>& to) {
        return [log, to](const std::string& line) {
            if (to) to(line);
            if (log) {
                std::fwrite(line.data(), 1, line.size(), log.get());
                std::fputs(kLineEnd, log.get());
                // Flushed after every line, so what was said is in the file even if the process
                // ends abruptly, without closing it.
                std::fflush(log.get());
            }
        };
    };
    // Commands receive this by reference, so it has to outlive the call; each one below returns
    // before ctx goes out of scope.
    Context ctx{env.clock, env.library, IniFile(env.settingsFile), env.exePath,
                Printer{tee(console.line), tee(console.error)}};
    if (log) {
        std::string run = maintenance::IsoTimeUtc() + " dbtool " + command;
        for (const auto& a : args.positional) run += " " + a;
        run += kLineEnd;  // options stay out: a value could be anything
        // Goes straight to the file, not through the printers, so the console does not show it.
        std::fwrite(run.data(), 1, run.size(), log.get());
    }

    if (command == "backup") return BackupCommand(args, ctx);
    if (command == "verify") return VerifyCommand(args, ctx);
    if (command == "history") return HistoryCommand(args, ctx);
    if (command == "status") return StatusCommand(args, ctx);
    if (command == "password") return PasswordCommand(passOn, ctx);
#ifdef DBTOOL_HAVE_SCHEDULE
    return ScheduleCommand(passOn, env.exePath, ctx.out);
#else
    // Builds without the scheduler still know the command, so the user reads this line and not
    // "unknown command"; it goes to the log as well.
    ctx.out.error("schedule: not available in this build");
    return kExitScheduleFailed;
#endif
}

}  // namespace dbtool::cli
