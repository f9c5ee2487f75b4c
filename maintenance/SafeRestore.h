#pragma once
// A restore that cannot lose the database: the server restores into a file
// beside it, the new file's header must show a finished restore, nobody may
// have the database open, and only then the two files change places.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/filesystem/FileSystem.h"
#include "platform/Errors.h"

namespace dbtool::maintenance {

class ServiceConnection;

// The files of one restore, all in the database's directory.
struct RestoreFiles {
    explicit RestoreFiles(const std::string& databasePath)
        : directory(fs::parentOf(databasePath)),
          database(databasePath),
          restoring(databasePath + ".restoring"),
          previous(databasePath + ".before-restore"),
          record(databasePath + ".last-restore") {}
    std::string directory;
    std::string database;   // main.gdb
    std::string restoring;  // what the server writes
    // The databases from before restores: this name and a date after it
    // (main.gdb.before-restore.2014-12-21_09-05-03); the bare name is an
    // older version's.
    std::string previous;
    // The plan of the last swap, and a lock while a restore runs.
    std::string record;
};

// Why a restore was given up; each has its line for Memo1.
enum class RestoreRefusal {
    ServerFailed,      // attach, restore request, output, detach or a check failed
    BackupIncomplete,  // the server reported success but the new database is unfinished
    BackupDamaged,     // the server reported success but said it skipped damaged data
    DatabaseInUse,     // main.gdb is open
    LeftoverInUse,     // a file of an earlier restore is open and cannot be cleared
    SwapFailed,        // a rename failed; main.gdb is back in its place
    SwapUndoFailed,    // ... and could not be put back: the lines above say where both files are
    RestoreRunning,    // another restore of this database runs
    FilesUnsettled,    // an interrupted restore's files could not be put right
};

const char* refusalText(RestoreRefusal reason);

class RestoreRefused : public Error {
public:
    // `details`: lines for Memo1 above the reason's own line (the system's
    // words, where the files are).
    explicit RestoreRefused(RestoreRefusal reason, std::vector<std::string> details = {})
        : Error(refusalText(reason)), reason_(reason), details_(std::move(details)) {}
    RestoreRefusal reason() const { return reason_; }
    const std::vector<std::string>& details() const { return details_; }

private:
    RestoreRefusal reason_;
    std::vector<std::string> details_;
};

// The header statistics' "Attributes" line: a restore that ended early leaves
// the database shut down for maintenance; a finished one brings it online.
// True only when the line is there and shows no shutdown state.
bool HeaderShowsFinishedRestore(const std::vector<std::string>& headerLines);

// True for a line of the restore's output in which the server says it left
// data of the backup out and went on (a damaged record, attribute or blob).
// Notices such as the page size being reduced are not.
bool RestoreLineReportsLostData(const std::string& line);

// The databases the server has open, from the answer to the single item
// isc_info_svc_svr_db_info in the connection's output buffer.
std::vector<std::string> ReadAttachedDatabases(const ServiceConnection& connection);

// Asks the server which databases it has open (one query on an attached
// connection).
std::vector<std::string> QueryAttachedDatabases(ServiceConnection& connection);

// Throws DatabaseInUse when the server lists main.gdb as attached.
void RefuseWhenListed(const std::vector<std::string>& attached, const RestoreFiles& files);

// The server's list, then (Linux) the engine lock on main.gdb, which an engine
// of any instance holds while it has the file open. `hold` keeps main.gdb
// locked afterwards, so that no engine opens it before the swap.
void RefuseWhenInUse(ServiceConnection& connection, const RestoreFiles& files, fs::EngineLock& hold);


// Before the restore: DatabaseInUse at once when main.gdb is open; a
// main.gdb.restoring left by an earlier restore that the server still holds
// (listed, locked, or on Windows not removable) is waited for up to `bound`,
// `waiting` called when the wait begins, then removed; LeftoverInUse when it
// is still held after the bound.
void ClearLeftover(ServiceConnection& connection, const RestoreFiles& files, std::chrono::milliseconds bound,
                   const std::function<void()>& waiting);

}  // namespace dbtool::maintenance
