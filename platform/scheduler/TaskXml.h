#pragma once
// The Task Scheduler's definition of the scheduled backup, as the XML of its
// schema 1.2 (Windows 7 and later). Plain text work, so it builds and is
// checked on every platform; the Windows backend registers it.
#include <string>

#include "platform/scheduler/Scheduler.h"

namespace dbtool::scheduler::taskxml {

inline constexpr const char* kTaskName = "dbtool backup";  // in the root folder: "\dbtool backup"
inline constexpr const char* kAuthor = "dbtool";           // how show and remove know the task is ours
// Built-in accounts that run whether or not anyone is logged on, with no
// password stored: LOCAL SERVICE (the least), and SYSTEM where it must be.
inline constexpr const char* kLocalServiceAccount = "S-1-5-19";
inline constexpr const char* kSystemAccount = "S-1-5-18";

// Throws SchedulerError unless exePath is "X:\..." or "\\server\...", with
// nothing the Task Scheduler would read as more than a path (control
// characters, quotes, and "%", which it expands as a variable).
void checkToolPath(const std::string& exePath);

// date: "YYYY-MM-DD", the trigger's first day. exePath: checked as above.
// account: the SID the task runs as, with least privileges.
std::string taskXml(const std::string& date, DailyTime at, const std::string& exePath,
                    const std::string& account = kLocalServiceAccount);

// "&", "<", ">", "'" and '"' as entities.
std::string xmlText(const std::string& value);

}  // namespace dbtool::scheduler::taskxml
