#pragma once
// How big the database a restore writes will be, for the progress line. The
// ratio of database to backup depends on the database (the backup holds no
// index pages: 1.4 for a table of long rows, over 20 for many empty tables),
// so it is learnt: after each finished restore, Arhiv/dbtool-restore-size
// keeps the backup's and the new database's sizes, and the next restore into
// the same folder expects the same ratio.
#include <cstdint>
#include <string>

namespace dbtool::maintenance {

inline constexpr const char* kRestoreSizeFileName = "dbtool-restore-size";

// 0 when there is no honest estimate. Without a learnt ratio, the current
// main.gdb when it is at least as big as the backup (a smaller one is no
// database that backup came from).
std::uint64_t RestoreEstimate(const std::string& databaseDirectory, std::uint64_t backupBytes);

// After a finished restore; only into an Arhiv that exists, and a record that
// cannot be written costs the restore nothing.
void RememberRestoreSize(const std::string& databaseDirectory, std::uint64_t backupBytes,
                         std::uint64_t restoredBytes);

// The record's one line, and its reading (false for anything else).
std::string FormatRestoreSize(std::uint64_t backupBytes, std::uint64_t restoredBytes);
bool ParseRestoreSize(const std::string& text, std::uint64_t& backupBytes, std::uint64_t& restoredBytes);

}  // namespace dbtool::maintenance
