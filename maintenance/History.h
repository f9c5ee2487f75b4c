#pragma once
// The backup history of one Arhiv: one JSON object per line in
// Arhiv/dbtool-history.jsonl, appended after every backup the tool makes
// (window or command line). Monitoring tools read it; rotation learns from it
// which files in Arhiv are ours.
#include <cstdint>
#include <string>
#include <vector>

namespace dbtool::maintenance {

inline constexpr const char* kHistoryFileName = "dbtool-history.jsonl";

// The verdict fields' words, as written.
inline constexpr const char* kResultOk = "ok";
inline constexpr const char* kResultFailed = "failed";
inline constexpr const char* kVerifyPassed = "passed";
inline constexpr const char* kVerifyFailed = "failed";
inline constexpr const char* kVerifyNotRun = "not run";    // verification is off ([backup] verify=0)
inline constexpr const char* kVerifyNotMade = "not made";  // it was to run but proved nothing either way

struct BackupRecord {
    std::string start;         // ISO 8601, UTC: 2026-12-23T09:05:03Z
    std::string end;
    std::string database;      // main.gdb's path
    std::string file;          // the backup file the request named (may be empty)
    std::uint64_t size = 0;    // bytes of the finished backup; 0 when it failed
    double duration = 0;       // seconds, backup and verification together
    std::string result;        // kResultOk / kResultFailed
    std::string verification;  // kVerifyPassed / kVerifyFailed / kVerifyNotRun / kVerifyNotMade
    std::string reason;        // why it failed, in the server's or the system's words
};

// The path of a file of the tool's own in `archiveDirectory`; of the history.
std::string ArchiveFile(const std::string& archiveDirectory, const std::string& name);
std::string HistoryFile(const std::string& archiveDirectory);

// `s` as a JSON string, control characters escaped.
void AppendJsonString(std::string& out, const std::string& s);

// The record as one JSON line, without the line end.
std::string FormatRecord(const BackupRecord& r);
// False for a line that is no complete record (a line torn by a crash, a
// line someone edited): the reader skips it.
bool ParseRecord(const std::string& line, BackupRecord& r);

// Appends one line whole or not at all (a full disk leaves the file as it
// was), under the file's lock, flushed; a torn last line (no line end) is
// closed first so the new record stands on a line of its own. A link or
// anything but a plain file in the history's place is refused, never written
// through. A new history gets the permission bits and group of r.database,
// never writable by others. Returns "" or why it failed.
std::string AppendRecord(const std::string& historyFile, const BackupRecord& r);

// Every complete record, oldest first (the order of the file); none, with
// `why`, when there is no history or a link stands in its place.
std::vector<BackupRecord> ReadHistory(const std::string& historyFile, std::string* why = nullptr);

// Whether ReadHistory's `why` says only that there is no history yet (as
// opposed to one this user may not read, or a link in its place).
bool HistoryNotThere(const std::string& historyFile, const std::string& why);

// Now, or a time given as seconds since 1970 (UTC), in ISO 8601 with "Z".
std::string IsoTimeUtc();
std::string IsoTimeUtc(std::int64_t secondsSinceEpoch);

}  // namespace dbtool::maintenance
