#pragma once
// The swap of a checked restore into main.gdb, durable at every step, the
// databases kept from before restores, and the recovery of a swap that was
// stopped part-way (a kill, a power cut).
//
// Before the first rename the plan is on disk (RestoreFiles::record): which
// file is the restored one, which the database it replaces and the name that
// database will have. Files are told apart by their identity, which renames
// keep, so that whatever step was reached can be read back from the folder.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "maintenance/SafeRestore.h"
#include "platform/Regional.h"

namespace dbtool::maintenance {

using Say = std::function<void(const std::string&)>;

// The plan of a swap as the record holds it.
struct SwapPlan {
    std::string restored;         // identity of the restored file
    std::string restoredVersion;  // its size and time of change when checked
    std::string database;         // identity of the database it replaces; empty: none
    std::string databaseVersion;  // and its size and time of change
    std::string kept;             // the name that database gets (a file name in the folder)
    bool keptRestoreResult = false;  // that database was an earlier restore's unchanged result
    std::string stamp;            // the time of the swap
};

// A database kept from before a restore.
// The newest is main.gdb.before-restore, as it always was; the older ones
// carry the time of the restore that replaced them and, when they were an
// earlier restore's result nobody had changed, ".restored":
// main.gdb.before-restore.2014-12-21_09-05-03[.restored].
struct BeforeCopy {
    std::string path;
    std::string stamp;   // "2014-12-21_09-05-03"; empty for the newest
    bool restoreResult;  // it held an earlier restore's result, unchanged
};

// The kept databases, oldest first; `last`: the plan of the last swap, which
// tells of the newest whether it was a restore's result.
std::vector<BeforeCopy> BeforeCopies(const RestoreFiles& files, const SwapPlan& last);

// "2014-12-21_09-05-03".
std::string TimeStamp(const LocalTime& t);
// A free dated name for a kept database.
std::string NewBeforeCopyName(const RestoreFiles& files, const std::string& stamp, bool restoreResult);

// Before a swap: the newest kept database takes its dated name (the time of
// the swap that kept it, from `last`, or `fallbackStamp`), so that the
// database being replaced can have main.gdb.before-restore.
// Returns its new name (none when there was no newest to move); throws
// SwapFailed when it cannot move.
std::string DateTheNewest(const RestoreFiles& files, const SwapPlan& last, const std::string& fallbackStamp,
                          const Say& say);

// The copies that go when `keep` are kept: all but the newest `keep`, and
// never the oldest one that was not an earlier restore's result (the one
// database from before a series of restores).
std::vector<BeforeCopy> CopiesBeyond(const std::vector<BeforeCopy>& copies, int keep);

// The copies to delete, in order, so that `need` bytes fit beside `free`
// ones: the earlier restores' results first, then the others, oldest first.
// None when not needed, or when deleting all of them would not make room.
std::vector<BeforeCopy> CopiesForRoom(const std::vector<BeforeCopy>& copies, std::uint64_t need,
                                      std::uint64_t free);

std::string PlanText(const SwapPlan& plan);
// False for a record that is empty or not whole (the write was cut short:
// then no rename had begun).
bool ReadPlan(const std::string& text, SwapPlan& plan);

// main.gdb is an earlier restore's result that nobody has changed since.
bool DatabaseIsRestoreResult(const RestoreFiles& files, const SwapPlan& last);

// The checked restored file becomes main.gdb and main.gdb (when there is
// one) gets the name plan.kept (`plan` gives kept, keptRestoreResult and
// stamp; the identities are filled in here): the restored file and the folder flushed, the
// plan written and flushed, then one atomic exchange (Linux) and one rename,
// or, where the system has no exchange, the two renames in today's order,
// each made durable; the folder is flushed before this returns. `record` is
// the open record (the restore's lock). When nothing changed SwapFailed is
// thrown; when main.gdb could not be put back, SwapUndoFailed naming where
// each file is. Returns lines for Memo1 (a step done but not flushed, the
// old database under another name).
std::vector<std::string> SwapIn(const RestoreFiles& files, SwapPlan plan, fs::ExclusiveFile& record);

// The restore's swap: the newest kept database takes its dated name
// (DateTheNewest), then SwapIn keeps main.gdb as main.gdb.before-restore, or
// under a dated name when something else has that name (a line says so).
// After a refused swap the newest kept database has its name back.
std::vector<std::string> SwapKeeping(const RestoreFiles& files, const SwapPlan& plan, const SwapPlan& last,
                                     fs::ExclusiveFile& record, const Say& say);

// Puts right what an interrupted swap left in the folder of `files`, with
// `record` open, and says what it found and did. The database at main.gdb
// never moves; a missing main.gdb gets the database the interrupted step was
// putting there; a database that has lost its place keeps a name of its own.
// `leftovers`: an unfinished restore's main.gdb.restoring nobody holds is
// removed (at the start of the window and of a backup; the restore clears it
// itself). False when the folder is not in order yet (the lines say why).
bool RecoverSwap(const RestoreFiles& files, fs::ExclusiveFile& record, RegionalClock& clock, bool leftovers,
                 const Say& say);

// RecoverSwap for the database in `databaseDirectory`, for the start of the
// window and of `dbtool backup`: nothing when the folder has no traces of a
// restore; a line when another restore holds the record.
void RecoverInterruptedRestore(const std::string& databaseDirectory, RegionalClock& clock, const Say& say);

// The restore's own start: `record` opened (RestoreRunning while another
// restore holds it) and what an interrupted swap left put right
// (FilesUnsettled when it cannot be). Returns the plan of the last swap.
SwapPlan TakeFolder(const RestoreFiles& files, fs::ExclusiveFile& record, RegionalClock& clock, const Say& say);

// Before the server writes: when the disk would not hold a restore of about
// `need` bytes, kept databases go (CopiesForRoom), each said before it goes.
void MakeRoom(const RestoreFiles& files, const SwapPlan& last, std::uint64_t need, const Say& say);

// After the swap: the kept databases beyond `keep` go (CopiesBeyond), each said.
void DropOldCopies(const RestoreFiles& files, const SwapPlan& last, int keep, const Say& say);


}  // namespace dbtool::maintenance
