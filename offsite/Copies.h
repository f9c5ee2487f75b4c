#pragma once
// A good backup copied to every destination of [copy] to=, each copy
// recorded, each destination then rotated by its own keep: only the files
// the history says we copied there, never anything else.
#include <functional>
#include <string>
#include <vector>

#include "offsite/CopyHistory.h"
#include "offsite/Destination.h"

namespace dbtool::offsite {

struct CopySettings {
    std::vector<std::string> to;
    int keep = 14;
    WebDavAccess access;
};

// "D:\Arhiv2; https://nas/dav/" : the destinations, split at ";", blanks
// around each trimmed, empty ones left out.
std::vector<std::string> SplitDestinations(const std::string& value);

struct CopyLines {
    std::function<void(const std::string&)> line, error;
    // Per destination: called with bytes done of all (a terminal's progress line).
    std::function<void(const std::string& destination, std::uint64_t done, std::uint64_t total)> progress;
    // True when the run is told to stop: the copy under way fails, no other starts.
    std::function<bool()> stop;
};

struct CopyOutcome {
    std::vector<CopyRecord> copies;  // one per destination, in the order of to=
    int failed = 0;
};

// The folder below a destination where this machine's copies of `database`
// go: "<host>/<database folder's name>-<8 hex digits>", the digits from the
// database folder's whole path, so two shops, two databases of one shop and
// two folders of the same name each have their own.
std::string CopyFolder(const std::string& database);

CopyOutcome CopyBackup(const std::string& database, const std::string& backupFile, const std::string& archiveDirectory,
                       const CopySettings& settings, const CopyLines& lines);

// The targets at `destination` to delete so that its newest `keep` copies
// stay; `present` lists what is in `folder` there now. Only targets of good
// copies recorded in `history` count, and only "folder/NAME.gbk" ones: a
// line naming anything else is never acted on.
std::vector<std::string> PlanCopyRotation(const std::vector<CopyRecord>& history, const std::string& destination,
                                          const std::string& folder, int keep, const std::vector<std::string>& present);

}  // namespace dbtool::offsite
