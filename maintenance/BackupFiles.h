#pragma once
// A backup's file from the request to its name. The server writes into a
// name of the run's own (the backup's name, the run's process id, a counter,
// ".part"); only when it has finished is the file flushed and renamed to its
// backup name, never over anything: a name of the same second (or of the hour
// that repeats when the clocks go back) gets " (2)", " (3)", ... So no file
// under a backup's name is ever incomplete, and a killed run's file is known
// by its name and removed by a later run once the server has let go of it.
#include <cstdint>
#include <string>
#include <vector>

namespace dbtool::fs {
class Folder;
}

namespace dbtool::maintenance {

// "21.12.2014 9_05_03.gbk" -> "21.12.2014 9_05_03.gbk.dbtool-4711-1.part".
std::string PartName(const std::string& backupName);

// True for a name PartName makes; `process` the run's id.
bool IsPartName(const std::string& name, std::uint32_t& process);

struct Placed {
    bool done = false;
    std::string name;    // the backup's name in the folder
    std::uint64_t size = 0;
    double flushMs = 0;  // the file's and the folder's flushes
    std::string why;
};

// The finished `part` made whole on disk with the permission bits and group
// of `likeFile` (the database); it keeps its name.
Placed SealBackup(fs::Folder& folder, const std::string& part, const std::string& likeFile);
// The sealed `part` given `backupName` or the first free " (N)" variant of
// it, and the folder flushed; `sealed` is what SealBackup said.
Placed NameBackup(fs::Folder& folder, const std::string& part, const std::string& backupName, Placed sealed);
// Both, one after the other.
Placed PlaceBackup(fs::Folder& folder, const std::string& part, const std::string& backupName,
                   const std::string& likeFile);

struct Leftovers {
    std::vector<std::string> removed;  // names
    std::vector<std::string> kept;     // "NAME: why" (the server still writes it, it could not be removed)
};

// The part files of runs that no longer run, removed once nothing has them
// open (or, where that cannot be told, once they have not changed for ten
// minutes). A live run's part is never touched.
Leftovers RemoveLeftovers(fs::Folder& folder);

}  // namespace dbtool::maintenance
