#pragma once
// The four database operations as plain work on their inputs: what they
// write, show and report goes to an OperationOutput, which is the window (the
// log memos and boxes) or the command line (printed lines). They run on any
// thread; the output decides where its calls end up.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Regional.h"

namespace dbtool::fb {
class ClientLibrary;
}

namespace dbtool::maintenance {

class OperationOutput {
public:
    virtual ~OperationOutput() = default;
    // The operation log (the window's mBackup).
    virtual void log(const std::string& line) = 0;
    virtual void clearLog() = 0;
    // The restore's server output (the window's Memo1).
    virtual void serverLine(const std::string& line) = 0;
    // A missing file, reported before any work starts (ShowNotice).
    virtual void notice(const std::string& text) = 0;
    // The backup's and the restore's own fixed error box.
    virtual void failure(const std::string& text) = 0;
    // The SQL-wait cursor while the server works.
    virtual void busy(bool on) = 0;
    // A backup was written: its path (the window puts it into FE).
    virtual void backupWritten(const std::string& path) = 0;
};

struct OperationInput {
    std::string databaseDirectory;  // the text of DE
    std::string backupFile;         // the text of FE
    // Section "restore": how many databases from before restores are kept,
    // and how long a restore waits for the server to let go of an earlier
    // restore's file.
    int keepBefore = 3;
    std::chrono::milliseconds leftoverWait{60000};
    // The backup keeps the run's own part name and the caller names it
    // (NameBackup) once it knows what it holds: a run killed meanwhile then
    // leaves nothing under a backup's name.
    bool nameLater = false;
};

// The database file of a directory: the directory, the separator, "main.gdb".
std::string DatabaseFile(const std::string& databaseDirectory);

struct BackupOutcome {
    bool done = false;      // the file is complete under its name
    std::string file;       // the backup file, under its name (empty: there is none)
    std::string name;       // with nameLater: the name it is to get in its folder
    std::uint64_t size = 0; // its bytes
    double flushMs = 0;     // the flushes before it got its name
    std::string reason;     // why it failed, in the words of the server or the system
};

struct RestoreOutcome {
    bool done = false;
    std::string reason;
};

// What an operation is doing now, readable from another thread (the window's
// progress line). Written by the operation.
class OperationProgress {
public:
    enum class Phase { Idle, Backup, Restore, Statistics, Waiting };
    struct Snapshot {
        Phase phase = Phase::Idle;
        std::string file;                 // the file the server writes
        std::uint64_t expectedBytes = 0;  // 0: no honest estimate
        std::chrono::steady_clock::duration elapsed{};
        std::uint64_t lines = 0;          // output lines read so far
        // The server's part is over (finish()): the figures stand still.
        bool finished = false;
        bool failed = false;
        std::uint64_t finalBytes = 0;
    };

    void begin(Phase phase, std::string file = {}, std::uint64_t expectedBytes = 0);
    void lineRead() { lines_.fetch_add(1, std::memory_order_relaxed); }
    // The server's work has ended; `writtenBytes` is what it wrote, measured
    // before anything removes or renames the file. A later call may turn a
    // finished step into a failed one (the checks after the server's work).
    void finish(bool done, std::uint64_t writtenBytes = 0);
    void end();
    Snapshot snapshot() const;

private:
    mutable std::mutex mutex_;
    Phase phase_ = Phase::Idle;
    std::string file_;
    std::uint64_t expected_ = 0;
    std::chrono::steady_clock::time_point started_;
    bool finished_ = false, failed_ = false;
    std::uint64_t final_ = 0;
    std::chrono::steady_clock::duration elapsedAtFinish_{};
    std::atomic<std::uint64_t> lines_{0};
};

// One line for a person: what runs, for how long, how much is written and,
// while the estimate has not been passed, how far along in per cent (-1
// otherwise). Once the server's work is over the figures stand still, and a
// failed step says so rather than measure a file that is gone.
struct ProgressLine {
    std::string text;
    int percent = -1;
};
ProgressLine DescribeProgress(const OperationProgress::Snapshot& s, std::uint64_t writtenBytes);

class BackupService;
class RestoreService;
class StatisticalService;
class ServerPropertiesService;
class ServiceConnection;

class DatabaseOperations {
public:
    // `setting` reads a value of section "setup" (user_name, password).
    using Setting = std::function<std::string(const std::string& key, const std::string& def)>;
    DatabaseOperations(Setting setting, RegionalClock& clock, fb::ClientLibrary& library);
    ~DatabaseOperations();

    BackupOutcome backup(const OperationInput& in, OperationOutput& out);
    // From now on the backup gives up a connect the server does not answer
    // after this many seconds (0: the client library's own limit).
    void setBackupConnectTimeout(int seconds);
    RestoreOutcome restore(const OperationInput& in, OperationOutput& out);
    void statistics(const OperationInput& in, OperationOutput& out);
    void serverProperties(OperationOutput& out);

    const OperationProgress& progress() const;

    BackupService& FIBBackup();
    RestoreService& FIBRestore();
    StatisticalService& fibStatistical();
    ServerPropertiesService& SrvProp();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dbtool::maintenance
