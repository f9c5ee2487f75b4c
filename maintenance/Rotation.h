#pragma once
// Which backups of an Arhiv to delete after a good backup: the newest `keep`
// usable backups that this tool made there stay (usable: passed
// verification, or completed with verification off), and so does the newest
// one that passed verification. A backup that is not usable (failed
// verification, or one nothing proved) never counts and goes once `keep`
// newer usable ones exist. The tool's own backups are known from the history
// (the regional names do not sort by date); any other file is never touched.
#include <string>
#include <vector>

#include "maintenance/History.h"

namespace dbtool::maintenance {

// A complete backup that counts towards `keep`.
bool Usable(const BackupRecord& r);

struct RotationPlan {
    std::string archive;
    std::vector<std::string> kept;     // newest first
    std::vector<std::string> removed;  // the files to delete, newest first
};

// `history` oldest first, as ReadHistory gives it; "newest" is by the
// record's start (the backup's own time), the history's order for a tie.
// Only records of complete
// backups count, each file once (its newest record), and only while the file
// is still a regular file directly in `archiveDirectory` with the ".gbk"
// ending.
RotationPlan PlanRotation(const std::vector<BackupRecord>& history, const std::string& archiveDirectory, int keep);

struct RotationResult {
    std::vector<std::string> removed;
    std::vector<std::string> failures;  // "FILE: why", one per file that stayed
};

RotationResult ApplyRotation(const RotationPlan& plan);

}  // namespace dbtool::maintenance
