#include "app/cli/BackupRun.h"

#include <algorithm>
#include <cstdio>

#include "app/cli/BackupCopies.h"
#include "app/cli/ExitCodes.h"
#include "maintenance/BackupFiles.h"
#include "maintenance/Operations.h"
#include "maintenance/Rotation.h"
#include "maintenance/ServiceConnection.h"
#include "maintenance/Verify.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/console/Interruption.h"
#include "platform/secrets/Secrets.h"
#include "platform/folder/Folder.h"
#include "platform/process/Process.h"

namespace dbtool::cli {

namespace {

using namespace maintenance;

// The operation's window-side calls have nothing to show here: the run
// prints its own lines from the outcome.
class QuietOutput : public OperationOutput {
public:
    void log(const std::string&) override {}
    void clearLog() override {}
    void serverLine(const std::string&) override {}
    void notice(const std::string&) override {}
    void failure(const std::string&) override {}
    void busy(bool) override {}
    void backupWritten(const std::string&) override {}
};

std::string megabytes(std::uint64_t bytes) {
    char b[32];
    if (bytes < 1024 * 1024)
        std::snprintf(b, sizeof b, "%.0f KB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(b, sizeof b, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return b;
}

// How long a step may go on after a signal before the run ends without it.
constexpr std::chrono::milliseconds kGrace{700};
// A run in the system's first minutes waits for the server to listen, as
// long as those minutes last, asking again every kServerPoll.
constexpr double kBootWindow = 300;
constexpr std::chrono::milliseconds kServerPoll{1000};
// "Unable to complete network request to host": nothing listens.
constexpr fb::Status kNetworkError = 335544721;

std::string seconds(double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f s", s);
    return b;
}

}  // namespace

BackupRun::BackupRun(const BackupSettings& settings, bool validate, Context& ctx)
    : settings_(settings),
      validate_(validate),
      ctx_(ctx),
      archive_(settings.databaseDirectory + fs::separator + "Arhiv"),
      began_(std::chrono::steady_clock::now()) {
    record_.start = IsoTimeUtc();
    record_.database = DatabaseFile(settings.databaseDirectory);
    record_.verification = kVerifyNotRun;
}

int BackupRun::failed(int code, const std::string& stderrLine, const std::string& reportLine) {
    ctx_.out.error(stderrLine);
    if (code != kExitBackupFailed) ctx_.out.error("nothing was deleted");
    ReportUnattendedFailure("dbtool backup of " + record_.database + reportLine);
    return code;
}

int BackupRun::run() {
    // A signal anywhere in the run is noted and stops it at the next step,
    // said in the history (a closed output pipe too: `dbtool backup | head`).
    console::ServerStep whole;
    if (!backup()) {
        record(kResultFailed);
        return failed(kExitBackupFailed, "backup failed: " + record_.reason, " failed: " + record_.reason);
    }
    // Told by the name it is to get; it gets it once its verdict is known.
    ctx_.out.line("backup: " + archive_ + fs::separator + pendingName_ + " (" + megabytes(record_.size) + ")");
    const int code = verify();
    if (!name()) {
        record(kResultFailed);
        return failed(kExitBackupFailed, "backup failed: " + record_.reason, " failed: " + record_.reason);
    }
    if (code != kExitGood) {
        record(kResultOk);
        return verdictFailed(code);
    }
    if (settings_.verify) ctx_.out.line("verification: passed");

    const std::string late = console::interruption();
    if (!late.empty()) record_.reason = Interrupted(late, "no old backups were deleted");
    record(kResultOk);
    ctx_.out.line("took " + seconds(record_.duration));
    if (!late.empty()) {
        ctx_.out.error(record_.reason);
        return CopiesNotMade(late, ctx_);
    }
    rotate();
    return CopyGoodBackup(record_, archive_, settings_.keep, ctx_);
}

bool BackupRun::backup() {
    BackupOutcome outcome;
    if (!fs::isFile(record_.database)) {
        outcome.reason = "the database " + record_.database + " does not exist";
    } else if (!fs::isDirectory(archive_) &&
               fs::createDirectoryLikeParent(archive_, settings_.databaseDirectory) != 0 &&
               !fs::isDirectory(archive_)) {
        // Made here rather than by the operation, for the system's own words;
        // another run may have made it meanwhile.
        outcome.reason = "cannot create the folder " + archive_ + ": " + fs::lastErrorText();
    } else {
        removeLeftovers();
        outcome = serverBackup();
    }
    record_.file = outcome.file;
    if (outcome.done) pendingName_ = outcome.name;
    const std::string signal = console::interruption();
    if (!outcome.done && !signal.empty()) outcome.reason = Interrupted(signal, outcome.reason);
    if (!outcome.done) {
        record_.reason = OneLine(outcome.reason);
        return false;
    }
    record_.size = outcome.size;
    return true;
}

// What killed runs left in Arhiv (the server's part of a backup), once the
// server no longer writes it.
void BackupRun::removeLeftovers() {
    fs::Folder folder;
    if (!folder.open(archive_, nullptr)) return;  // the backup says why
    const Leftovers left = RemoveLeftovers(folder);
    for (const auto& name : left.removed)
        ctx_.out.line("removed the unfinished file of an interrupted run: " + folder.pathOf(name));
    for (const auto& kept : left.kept) ctx_.out.line("left for now: " + folder.pathOf(kept));
}

// The server's part on a thread of its own, so that a signal ends the run at
// once even while the client library waits for a server that does not answer.
BackupOutcome BackupRun::serverBackup() {
    struct Work {
        DatabaseOperations operations;
        QuietOutput quiet;
        BackupOutcome outcome;
        bool notListening = false;
        Work(const IniFile& ini, Context& ctx)
            : operations([ini](const std::string& k, const std::string& d) { return secrets::setupValue(ini, k, d); },
                         ctx.clock, ctx.library) {}
    };
    // Abandoned with the thread that uses it when the run is interrupted.
    auto* work = new Work(ctx_.ini, ctx_);
    work->operations.setBackupConnectTimeout(settings_.connectTimeout);
    const std::string directory = settings_.databaseDirectory;
    auto attempt = [work, directory] {
        work->notListening = false;
        try {
            OperationInput in{directory, ""};
            in.nameLater = true;
            work->outcome = work->operations.backup(in, work->quiet);
        } catch (const ServerError& e) {
            work->outcome = {};
            work->outcome.reason = reasonOf(e);  // the attach
            work->notListening = e.hasCode(kNetworkError);
        } catch (const std::exception& e) {
            work->outcome = {};
            work->outcome.reason = reasonOf(e);  // Arhiv could not be made
        }
    };
    // A run that catches up at boot may start before the server listens.
    const double booted = console::secondsSinceBoot();
    const auto waitUntil = std::chrono::steady_clock::now() +
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(std::max(0.0, kBootWindow - booted)));
    bool told = false;
    for (;;) {
        const auto started = std::chrono::steady_clock::now();
        if (!console::runInterruptible(attempt, kGrace)) abandoned(kExitBackupFailed, "the server did not answer");
        if (!work->outcome.done && work->outcome.file.empty() &&
            std::chrono::steady_clock::now() - started >= std::chrono::seconds(settings_.connectTimeout))
            work->outcome.reason += " (no answer from the server within " +
                                    std::to_string(settings_.connectTimeout) + " s)";
        if (!work->notListening || std::chrono::steady_clock::now() >= waitUntil) break;
        if (!told) {
            const auto left = std::chrono::duration_cast<std::chrono::seconds>(waitUntil - started).count();
            ctx_.out.line("the server does not listen yet (the system started " +
                          std::to_string(static_cast<long long>(booted)) + " s ago): waiting for it up to " +
                          std::to_string(left) + " s");
            told = true;
        }
        if (!console::pause(kServerPoll)) break;
    }
    BackupOutcome outcome = work->outcome;
    delete work;
    return outcome;
}

// The backup, still under the run's part name, gets its own.
bool BackupRun::name() {
    if (pendingName_.empty()) return true;
    const std::string part = fs::fileNameOf(record_.file);
    const std::string wanted = pendingName_;
    pendingName_.clear();
    fs::Folder folder;
    std::string why;
    Placed placed;
    placed.size = record_.size;
    if (folder.open(archive_, &why)) {
        placed = NameBackup(folder, part, wanted, placed);
        why = placed.why;
        if (!placed.done) folder.remove(part, nullptr);
    }
    if (!placed.done) {
        record_.reason = OneLine("the backup could not be named " + wanted + ": " + why);
        record_.file.clear();
        return false;
    }
    record_.file = archive_ + fs::separator + placed.name;
    if (placed.name != wanted) ctx_.out.line("backup: " + record_.file + " (" + wanted + " was taken meanwhile)");
    return true;
}

void BackupRun::abandoned(int code, const std::string& what) {
    // A backup cut off in its verification is whole: it keeps its place.
    // What else the abandoned step had the server write is this run's own by
    // its name (the part, the scratch database): gone with the run, even
    // while the server still writes it.
    const bool named = code == kExitNotVerified && name();
    fs::Folder folder;
    if (folder.open(archive_, nullptr)) {
        const std::string pid = std::to_string(process::currentId());
        for (const std::string& name : folder.names()) {
            std::uint32_t run = 0;
            if ((IsPartName(name, run) && run == process::currentId()) ||
                name.rfind("dbtool-verify-" + pid + "-", 0) == 0)
                folder.remove(name, nullptr);
        }
    }
    const std::string reason = Interrupted(console::interruption(), what);
    if (code == kExitNotVerified && !named) {
        record_.reason = reason + "; " + record_.reason;
        code = kExitBackupFailed;
    } else {
        record_.reason = reason;
    }
    if (code == kExitNotVerified) record_.verification = kVerifyNotMade;
    record(code == kExitBackupFailed ? kResultFailed : kResultOk);
    failed(code, (code == kExitBackupFailed ? "backup failed: " : "verification not made: ") + record_.reason,
           (code == kExitBackupFailed ? " failed: " : ": ") + record_.reason);
    console::endNow(code);
}

// The verification's verdict in record_; the code of a backup not proven good.
int BackupRun::verify() {
    if (!settings_.verify) return kExitGood;
    // A run told to stop stops here: the backup is whole, but nothing proves it.
    if (const std::string signal = console::interruption(); !signal.empty()) {
        record_.verification = kVerifyNotMade;
        record_.reason = Interrupted(signal, "the backup was not verified");
        stoppedBeforeVerifying_ = true;
        return kExitNotVerified;
    }
    VerifyRequest request;
    request.backupFile = record_.file;
    request.validate = validate_;
    request.connectTimeout = settings_.connectTimeout;
    struct Work {
        VerifyRequest request;
        IniFile ini;
        VerifyOutcome verdict;
    };
    auto* work = new Work{request, ctx_.ini, {}};  // abandoned with its thread when interrupted
    fb::ClientLibrary& library = ctx_.library;
    const bool ended = console::runInterruptible(
        [work, &library] {
            const IniFile& ini = work->ini;
            work->verdict = VerifyBackup(
                work->request, [&ini](const std::string& k, const std::string& d) { return secrets::setupValue(ini, k, d); },
                library);
        },
        kGrace);
    if (!ended) abandoned(kExitNotVerified, "the server did not answer");
    VerifyOutcome verdict = work->verdict;
    delete work;
    if (const std::string s = console::interruption(); !s.empty() && !verdict.passed) {
        // Cut short, the verification proves nothing either way.
        verdict.made = false;
        verdict.reason = Interrupted(s, verdict.reason);
    }
    if (verdict.passed) {
        record_.verification = kVerifyPassed;
        return kExitGood;
    }
    record_.verification = verdict.made ? kVerifyFailed : kVerifyNotMade;
    record_.reason = verdict.reason;
    return verdict.made ? kExitVerificationFailed : kExitNotVerified;
}

int BackupRun::verdictFailed(int code) {
    if (code == kExitVerificationFailed)
        return failed(code, "verification failed: " + record_.reason,
                      ": the backup " + record_.file + " failed verification: " + record_.reason);
    if (stoppedBeforeVerifying_) return failed(code, record_.reason, ": " + record_.reason);
    return failed(code, "verification not made: " + record_.reason,
                  ": the backup " + record_.file + " could not be verified: " + record_.reason);
}

void BackupRun::record(const std::string& result) {
    record_.result = result;
    record_.end = IsoTimeUtc();
    record_.duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    // No history where there is no Arhiv: the backup could not make one.
    // The run's verdict stands without its line; the line says it is missing.
    if (fs::isDirectory(archive_))
        if (std::string e = AppendRecord(HistoryFile(archive_), record_); !e.empty())
            ctx_.out.error("history: this run's line is missing: " + e);
    // The metrics tell of every run, one that could not make Arhiv too.
    WriteRunMetrics(record_, archive_, {}, ctx_);
}

void BackupRun::rotate() {
    std::string why;
    const auto history = ReadHistory(HistoryFile(archive_), &why);
    if (history.empty()) {
        ctx_.out.error("nothing was deleted: " + (why.empty() ? "the history holds no record" : why));
        return;
    }
    const RotationPlan plan = PlanRotation(history, archive_, settings_.keep);
    const RotationResult rotated = ApplyRotation(plan);
    for (const auto& f : rotated.removed) ctx_.out.line("deleted: " + f);
    for (const auto& f : rotated.failures) ctx_.out.error("not deleted: " + f);
    ctx_.out.line("kept " + std::to_string(plan.kept.size()) + " of this tool's backups in " + archive_);
}

}  // namespace dbtool::cli
