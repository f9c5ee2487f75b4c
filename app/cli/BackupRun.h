#pragma once
// One run of `dbtool backup`, step by step: the backup itself, its
// verification, its line in the history, the rotation. Each step says what it
// did on the run's printer; the run's exit code follows from the first step
// that did not succeed.
#include <chrono>
#include <string>

#include "app/cli/Commands.h"
#include "app/cli/Settings.h"
#include "maintenance/History.h"
#include "maintenance/Operations.h"

namespace dbtool::cli {

class BackupRun {
public:
    // `settings.databaseDirectory` absolute.
    BackupRun(const BackupSettings& settings, bool validate, Context& ctx);

    // The whole run; returns the exit code.
    int run();

private:
    bool backup();              // false: no backup (the record says why)
    void removeLeftovers();
    maintenance::BackupOutcome serverBackup();
    [[noreturn]] void abandoned(int code, const std::string& what);
    int verify();               // kExitGood, or the code of a backup not proven good
    int verdictFailed(int code);
    bool name();                // false: the backup is gone (the record says why)
    void record(const std::string& result);
    void rotate();
    int failed(int code, const std::string& stderrLine, const std::string& reportLine);

    const BackupSettings settings_;
    const bool validate_;
    Context& ctx_;
    const std::string archive_;
    maintenance::BackupRecord record_;
    std::string pendingName_;  // the name the backup, still a part, is to get
    bool stoppedBeforeVerifying_ = false;
    const std::chrono::steady_clock::time_point began_;
};

}  // namespace dbtool::cli
