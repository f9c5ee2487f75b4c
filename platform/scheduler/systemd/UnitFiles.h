#pragma once
// The timer and service unit files of the scheduled backup: their text, and
// the values read back from them. Outside values (the tool's path, the
// settings folder) are quoted so that systemd reads back exactly those bytes.
#include <optional>
#include <string>

#include "platform/scheduler/Scheduler.h"

namespace dbtool::scheduler::systemd {

inline constexpr const char* kTimerUnit = "dbtool-backup.timer";
inline constexpr const char* kServiceUnit = "dbtool-backup.service";
// The first line of both files: what remove looks for before it deletes a file.
inline constexpr const char* kMarker = "# Written by \"dbtool schedule daily\"; \"dbtool schedule remove\" deletes it.";

// One double-quoted word that systemd unquotes to exactly `value`: "\" escapes,
// "%%" for a specifier sign. Throws SchedulerError for what systemd cannot
// hold: bytes that are not UTF-8, control characters, and in a program's path
// (executable) quotes and backslashes.
std::string quoteWord(const std::string& value, bool executable);

std::string timerUnitText(DailyTime at);
// The paths must be absolute (SchedulerError otherwise). User units: the run
// as the user with the settings of configHome. System units: the run as
// job.account with the settings handed over as credentials, confined to
// job.archiveDir by systemd's sandbox.
std::string serviceUnitText(const DailyJob& job, const std::string& configHome, bool systemUnits);
// The user units' text of a job that is only the tool's path.
std::string serviceUnitText(const std::string& exePath, const std::string& configHome);
// A name User= takes (SchedulerError otherwise).
void checkAccountName(const std::string& account);
// The command of an ExecStart= value as the user gave it: quotes and escapes undone.
std::string commandOf(const std::string& execStart);

// The value of the first "key=" line, or nothing.
std::optional<std::string> unitValue(const std::string& text, const std::string& key);
// The time of our OnCalendar= value ("*-*-* HH:MM:00").
std::optional<DailyTime> calendarTime(const std::string& onCalendar);
bool writtenByUs(const std::string& text);

}  // namespace dbtool::scheduler::systemd
