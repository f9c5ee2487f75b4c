// dbtool verify FILE: is this backup good?
#include "app/cli/Commands.h"
#include "app/cli/ExitCodes.h"
#include "app/cli/Settings.h"
#include "maintenance/PathCheck.h"
#include "maintenance/Verify.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/console/Interruption.h"
#include "platform/secrets/Secrets.h"

namespace dbtool::cli {

// Turns one backup file name and the settings into a verification run and maps its result to an
// exit code. Arguments, connect timeout and path are checked first, and a bad one ends with
// kExitBadUsage before any verification starts. The work then runs through runInterruptible and
// fills a shared verdict, which is read here only once that call reports it finished. A run that
// could not be made and a backup that failed get different exit codes.
int VerifyCommand(const Arguments& args, Context& ctx) {
    if (args.positional.size() != 1) {
        ctx.out.error("dbtool verify needs one backup file; `dbtool verify --help` tells more");
        return kExitBadUsage;
    }
    maintenance::VerifyRequest request;
    // Absolute before the server sees them: it resolves paths against its own folder.
    request.backupFile = fs::absolutePath(args.positional[0]);
    request.scratchDirectory = fs::absolutePath(args.value("--scratch-dir"));
    request.validate = args.flag("--validate");
    // The default goes in first because ReadConnectTimeout works on this same field; a non-empty
    // return is the error text to print.
    request.connectTimeout = kDefaultConnectTimeout;
    if (const std::string bad = ReadConnectTimeout(ctx.ini, request.connectTimeout); !bad.empty()) {
        ctx.out.error(bad);
        return kExitBadUsage;
    }
    if (const auto bad = maintenance::CheckBackupFile(request.backupFile); bad != maintenance::BadPath::None) {
        ctx.out.error(maintenance::CommandLineText(bad, request.backupFile));
        return kExitBadUsage;
    }
    const IniFile& ini = ctx.ini;
    auto setting = [&ini](const std::string& key, const std::string& def) { return secrets::setupValue(ini, key, def); };
    console::watchInterruptions();
    // The work writes this through a reference, as it reads request and setting, so all three must
    // outlive it; returning early while it still runs would destroy them.
    maintenance::VerifyOutcome verdict;
    // On a thread of its own: a signal ends the run even while the server does not answer.
    if (!console::runInterruptible([&] { verdict = maintenance::VerifyBackup(request, setting, ctx.library); },
                                   std::chrono::milliseconds(700))) {
        // Left running, it must find everything as it was: the process ends here.
        ctx.out.error("verification not made: " + request.backupFile + ": " +
                      Interrupted(console::interruption(), "the server did not answer"));
        console::endNow(kExitNotVerified);
    }
    // A pass stands even if a signal came. Otherwise the signal overrides the result: passed=false
    // with made=true becomes made=false, so the exit code is kExitNotVerified, not
    // kExitVerificationFailed.
    if (const std::string s = console::interruption(); !s.empty() && !verdict.passed) {
        verdict.reason = Interrupted(s, verdict.reason);
        verdict.made = false;
    }
    if (!verdict.passed && !verdict.made) {
        ctx.out.error("verification not made: " + request.backupFile + ": " + verdict.reason);
        ReportUnattendedFailure("dbtool verify: the backup " + request.backupFile +
                                " could not be verified: " + verdict.reason);
        return kExitNotVerified;
    }
    // Here made is true: the check ran to its end and the backup itself is at fault.
    if (!verdict.passed) {
        ctx.out.error("verification failed: " + request.backupFile + ": " + verdict.reason);
        ReportUnattendedFailure("dbtool verify: the backup " + request.backupFile +
                                " failed verification: " + verdict.reason);
        return kExitVerificationFailed;
    }
    ctx.out.line("verification passed: " + request.backupFile);
    return kExitGood;
}

}  // namespace dbtool::cli
