// dbtool backup: the arguments and settings of a run; BackupRun does the work.
#include "app/cli/BackupCopies.h"
#include "app/cli/BackupRun.h"
#include "app/cli/Commands.h"
#include "app/cli/ExitCodes.h"
#include "app/cli/Settings.h"
#include "maintenance/RestoreSwap.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/console/Interruption.h"

namespace dbtool::cli {

int BackupCommand(const Arguments& args, Context& ctx) {
    console::watchInterruptions();
    if (!args.positional.empty()) {
        ctx.out.error("dbtool backup takes no " + args.positional[0] + "; `dbtool backup --help` tells more");
        return kExitBadUsage;
    }
    BackupSettings settings;
    if (std::string e = ReadBackupSettings(ctx.ini, args.value("--database-dir"), settings); !e.empty()) {
        ctx.out.error(e);
        // A scheduled run has nobody to read its output: the administrators' log says it too.
        ReportUnattendedFailure("dbtool backup did not run: " + e);
        return kExitBadUsage;
    }
    if (args.flag("--validate") && !settings.verify) {
        const std::string e = "--validate asks for a verification, but verify=0 in " + ctx.ini.fileName() +
                              ", section [backup]: give verify=1 or leave --validate out";
        ctx.out.error(e);
        ReportUnattendedFailure("dbtool backup did not run: " + e);
        return kExitBadUsage;
    }
    offsite::CopySettings copies;
    if (std::string e = ReadCopySettings(ctx.ini, settings.keep, copies); !e.empty()) {
        ctx.out.error(e);
        ReportUnattendedFailure("dbtool backup did not run: " + e);
        return kExitBadUsage;
    }
    // The server resolves a relative path against its own folder.
    settings.databaseDirectory = fs::absolutePath(settings.databaseDirectory);
    maintenance::RecoverInterruptedRestore(settings.databaseDirectory, ctx.clock, [&](const std::string& l) { ctx.out.error(l); });
    return BackupRun(settings, args.flag("--validate"), ctx).run();
}

}  // namespace dbtool::cli
