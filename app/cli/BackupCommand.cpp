// dbtool backup: the window's backup, then verification and rotation, each
// run recorded in the Arhiv's history.
#include <chrono>
#include <cstdio>

#include "app/cli/Commands.h"
#include "app/cli/ExitCodes.h"
#include "app/cli/Settings.h"
#include "maintenance/History.h"
#include "maintenance/Operations.h"
#include "maintenance/Rotation.h"
#include "maintenance/Verify.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/console/Interruption.h"

namespace dbtool::cli {

namespace {

using namespace maintenance;

// The operation's window-side calls have nothing to show here: the command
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

std::string seconds(double s) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f s", s);
    return b;
}

}  // namespace

int BackupCommand(const Arguments& args, Context& ctx) {
    console::watchInterruptions();
    if (!args.positional.empty()) {
        ctx.out.error("dbtool backup takes no " + args.positional[0] + "; `dbtool backup --help` tells more");
        return kExitBadUsage;
    }
    BackupSettings settings;
    if (std::string e = ReadBackupSettings(ctx.ini, args.value("--database-dir"), settings); !e.empty()) {
        ctx.out.error(e);
        return kExitBadUsage;
    }
    const IniFile& ini = ctx.ini;
    auto setting = [&ini](const std::string& key, const std::string& def) { return ini.readString("setup", key, def); };
    const std::string archive = settings.databaseDirectory + fs::separator + "Arhiv";

    BackupRecord record;
    record.start = IsoTimeUtc();
    record.database = DatabaseFile(settings.databaseDirectory);
    record.verification = kVerifyNotRun;
    const auto began = std::chrono::steady_clock::now();
    auto finish = [&](const std::string& result) {
        record.result = result;
        record.end = IsoTimeUtc();
        record.duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // No history where there is no Arhiv: the backup could not make one.
        if (!fs::isDirectory(archive)) return;
        if (std::string e = AppendRecord(HistoryFile(archive), record); !e.empty()) ctx.out.error("history: " + e);
    };

    BackupOutcome outcome;
    if (!fs::isFile(record.database)) {
        outcome.reason = "the database " + record.database + " does not exist";
    } else if (!fs::isDirectory(archive) &&
               fs::createDirectoryLikeParent(archive, settings.databaseDirectory) != 0) {
        // Made here rather than by the operation, for the system's own words.
        outcome.reason = "cannot create the folder " + archive + ": " + fs::lastErrorText();
    } else {
        DatabaseOperations operations(setting, ctx.clock, ctx.library);
        QuietOutput quiet;
        try {
            console::ServerStep step;
            outcome = operations.backup({settings.databaseDirectory, ""}, quiet);
        } catch (const std::exception& e) {
            outcome.done = false;
            outcome.reason = e.what();  // the attach, or Arhiv could not be made
        }
    }
    record.file = outcome.file;
    const std::string signal = console::interruption();
    if (!outcome.done && !signal.empty()) outcome.reason = Interrupted(signal, outcome.reason);
    if (!outcome.done) {
        record.reason = OneLine(outcome.reason);
        finish(kResultFailed);
        ctx.out.error("backup failed: " + record.reason);
        ReportUnattendedFailure("dbtool backup of " + record.database + " failed: " + record.reason);
        return kExitBackupFailed;
    }
    record.size = fs::size(outcome.file);
    ctx.out.line("backup: " + outcome.file + " (" + megabytes(record.size) + ")");

    // A run told to stop stops here: the backup is good, but nothing proves it.
    if (!signal.empty() && settings.verify) {
        record.reason = Interrupted(signal, "the backup was not verified");
        finish(kResultOk);
        ctx.out.error(record.reason);
        ctx.out.error("nothing was deleted");
        ReportUnattendedFailure("dbtool backup of " + record.database + ": " + record.reason);
        return kExitVerificationFailed;
    }
    if (settings.verify) {
        VerifyRequest request;
        request.backupFile = outcome.file;
        request.validate = args.flag("--validate");
        VerifyOutcome verdict;
        {
            console::ServerStep step;
            verdict = VerifyBackup(request, setting, ctx.library);
        }
        record.verification = verdict.passed ? kVerifyPassed : kVerifyFailed;
        if (const std::string s = console::interruption(); !s.empty() && !verdict.passed) {
            // Cut short, the verification proves nothing either way.
            record.verification = kVerifyNotRun;
            verdict.reason = Interrupted(s, verdict.reason);
        }
        if (!verdict.passed) {
            record.reason = verdict.reason;
            finish(kResultOk);
            ctx.out.error("verification failed: " + verdict.reason);
            ctx.out.error("nothing was deleted");
            ReportUnattendedFailure("dbtool backup of " + record.database + ": the backup " + outcome.file +
                                    " failed verification: " + verdict.reason);
            return kExitVerificationFailed;
        }
        ctx.out.line("verification: passed");
    }
    const std::string late = console::interruption();
    if (!late.empty()) record.reason = Interrupted(late, "no old backups were deleted");
    finish(kResultOk);
    ctx.out.line("took " + seconds(record.duration));
    if (!late.empty()) {
        ctx.out.error(record.reason);
        return kExitGood;
    }

    const RotationPlan plan = PlanRotation(ReadHistory(HistoryFile(archive)), archive, settings.keep);
    const RotationResult rotated = ApplyRotation(plan);
    for (const auto& f : rotated.removed) ctx.out.line("deleted: " + f);
    for (const auto& f : rotated.failures) ctx.out.error("not deleted: " + f);
    ctx.out.line("kept " + std::to_string(plan.kept.size()) + " of this tool's backups in " + archive);
    return kExitGood;
}

}  // namespace dbtool::cli
