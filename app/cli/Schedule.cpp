#include "app/cli/Schedule.h"

#include <algorithm>

#include "app/cli/ExitCodes.h"

namespace dbtool::cli {

namespace {

const char* const kHelp[] = {
    "Usage: dbtool schedule daily HH:MM | show | remove",
    "  daily HH:MM  run \"dbtool backup\" every day at HH:MM, local time, 24-hour clock",
    "               (e.g. 02:30); replaces an earlier schedule",
    "  show         what the system's scheduler holds: time, command, next run",
    "  remove       removes the schedule that \"schedule daily\" registered",
    "Windows: the Task Scheduler task \"\\dbtool backup\", run as SYSTEM with highest",
    "privileges whether or not anyone is logged on; a missed run starts when the",
    "computer is on again.",
    "Linux: the systemd units dbtool-backup.timer and dbtool-backup.service (system",
    "units when run as root, the user's units otherwise); Persistent=true, so a missed",
    "run happens at the next start.",
    "Exit codes: 0 done, 3 bad usage, 4 the scheduler refused or could not be reached.",
};

void printRegistration(const scheduler::Registration& r, const Printer& out) {
    out.line("Scheduled: daily at " + (r.time.empty() ? std::string("(unreadable)") : r.time));
    out.line("Command: " + (r.command.empty() ? std::string("(unreadable)") : r.command));
    out.line("Next run: " + (r.nextRun.empty() ? std::string("not known") : r.nextRun));
    for (const auto& d : r.details) out.line(d);
}

int usage(const Printer& out, const std::string& why) {
    out.error(why);
    out.error("Usage: dbtool schedule daily HH:MM | show | remove (dbtool schedule --help)");
    return kExitBadUsage;
}

}  // namespace

int ScheduleCommand(const std::vector<std::string>& args, const std::string& exePath, const Printer& out,
                    const std::function<std::unique_ptr<scheduler::Scheduler>()>& makeScheduler) {
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        for (const char* l : kHelp) out.line(l);
        return kExitGood;
    }
    if (args.empty()) return usage(out, "schedule: say daily HH:MM, show or remove");
    const std::string& what = args[0];
    std::optional<scheduler::DailyTime> at;
    if (what == "daily") {
        if (args.size() != 2) return usage(out, "schedule daily: give one time, HH:MM");
        at = scheduler::parseDailyTime(args[1]);
        if (!at) return usage(out, "schedule daily: \"" + args[1] + "\" is not a time HH:MM from 00:00 to 23:59");
    } else if (what == "show" || what == "remove") {
        if (args.size() != 1) return usage(out, "schedule " + what + ": takes no arguments");
    } else {
        return usage(out, "schedule: unknown command \"" + what + "\"");
    }

    try {
        auto s = makeScheduler();
        if (at) {
            s->registerDaily(exePath, *at);
            out.line("Registered with the " + s->describe() + ".");
            // What the scheduler now holds, in its own words.
            if (auto r = s->read()) {
                printRegistration(*r, out);
                if (!r->problem.empty()) {
                    out.error("Could not read all of the schedule back: " + r->problem);
                    return kExitScheduleFailed;
                }
            }
            return kExitGood;
        }
        if (what == "show") {
            auto r = s->read();
            if (!r) {
                out.line("No backup is scheduled (" + s->describe() + ").");
                return kExitGood;
            }
            printRegistration(*r, out);
            out.line("Where: " + s->describe());
            if (!r->problem.empty()) {
                out.error("Could not read all of the schedule: " + r->problem);
                return kExitScheduleFailed;
            }
            return kExitGood;
        }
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

int ScheduleCommand(const std::vector<std::string>& args, const std::string& exePath, const Printer& out) {
    return ScheduleCommand(args, exePath, out, [] { return scheduler::makeSystemScheduler(); });
}

}  // namespace dbtool::cli
