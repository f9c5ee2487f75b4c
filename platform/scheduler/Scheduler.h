#pragma once
// The operating system's scheduler, holding one daily run of "<tool> backup":
// registered, read back and removed. We never run a daemon of our own.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Errors.h"

namespace dbtool::scheduler {

struct DailyTime {
    int hour = 0;
    int minute = 0;
};

// Exactly "HH:MM": two digits, a colon, two digits, 00:00 to 23:59.
std::optional<DailyTime> parseDailyTime(std::string_view text);
std::string formatDailyTime(DailyTime t);

// What the scheduler holds, as read back from it.
struct Registration {
    std::string time;                  // "HH:MM", empty when it cannot be read
    std::string command;               // the command line the scheduler runs
    std::string nextRun;               // local time, empty when not known
    std::vector<std::string> details;  // further facts, one line each ("name: value")
    std::string problem;               // set when part of it could not be read
};

// What the daily run is and what it may touch.
struct DailyJob {
    std::string exePath;  // the tool's absolute path; it runs "<exePath> backup"
    DailyTime at;
    std::string databaseDir;   // given to the run as --database-dir; empty: the settings' own
    std::string account;       // who runs it; empty: the scheduler's default
    std::string archiveDir;    // the one folder the run writes (the database's Arhiv); empty: not confined
    std::string settingsFile;  // handed to a run under another account; empty: its own settings
    std::vector<std::string> secretFiles;  // likewise, the protected passwords (each known by its file's name)
};

// A refusal or failure of the scheduler, in its own words.
class SchedulerError : public Error {
public:
    using Error::Error;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // What and where, e.g. "systemd timer dbtool-backup.timer (user units)".
    virtual std::string describe() const = 0;
    // Replaces an earlier registration of ours.
    virtual void registerDaily(const DailyJob& job) = 0;
    void registerDaily(const std::string& exePath, DailyTime at) { registerDaily(DailyJob{exePath, at, {}, {}, {}, {}, {}}); }
    // Nothing: no registration of ours.
    virtual std::optional<Registration> read() = 0;
    // False: there was nothing of ours to remove.
    virtual bool remove() = 0;
};

// The platform's scheduler: systemd (system units as root, user units
// otherwise) or the Windows Task Scheduler.
std::unique_ptr<Scheduler> makeSystemScheduler();

}  // namespace dbtool::scheduler
