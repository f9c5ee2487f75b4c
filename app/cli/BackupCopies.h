#pragma once
// What `dbtool backup` does after its own work: copies of a good backup to
// the places of [copy], and the metrics file of [backup] metrics=.
#include <string>
#include <vector>

#include "app/cli/Commands.h"
#include "maintenance/History.h"
#include "offsite/Copies.h"

namespace dbtool::cli {

// [copy] to= (";" between places), keep= (default: the backup's own keep),
// user=, password= (never shown; `dbtool password set --copy` keeps it
// protected instead), ca= (a CA file for WebDAV, besides the system's store). Returns "" or the one line that says what is wrong.
std::string ReadCopySettings(const IniFile& ini, int backupKeep, offsite::CopySettings& s);

// Copies the run's good backup to every destination and rotates each; kExitGood,
// or kExitCopyFailed when a copy failed (the local backup stays as it was).
int CopyGoodBackup(const maintenance::BackupRecord& record, const std::string& archive, int backupKeep, Context& ctx);

// A run stopped by `signal` after its good backup: the copies [copy] asks
// for are not begun. kExitGood when it asks for none, else one line and
// kExitCopyFailed (the backup good, no copy of it made).
int CopiesNotMade(const std::string& signal, Context& ctx);

// The metrics file after a run, where [backup] metrics= names a folder; a
// failure to write it is a line on the error stream, never the run's verdict.
void WriteRunMetrics(const maintenance::BackupRecord& record, const std::string& archive,
                     const std::vector<offsite::CopyRecord>& copies, Context& ctx);

}  // namespace dbtool::cli
