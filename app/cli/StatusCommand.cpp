// dbtool status: the Arhiv's backups as monitoring plugins report them.

#include "app/cli/Commands.h"
#include "app/cli/Settings.h"
#include "maintenance/History.h"
#include "monitoring/Status.h"
#include "offsite/Copies.h"
#include "offsite/CopyHistory.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/transfer/Transfer.h"

namespace dbtool::cli {

// Checks the options, reads the two histories, lets monitoring::Evaluate judge them and prints one
// line. The exit code is the State's own number, so the line and the code tell the same story.
int StatusCommand(const Arguments& args, Context& ctx) {
    using monitoring::State;
    const int unknown = static_cast<int>(State::Unknown);
    // Monitoring reads the first line of standard output: every refusal is
    // one UNKNOWN line there.
    auto refuse = [&](const std::string& why) {
        ctx.out.line(std::string("DBTOOL UNKNOWN - ") + why);
        return unknown;
    };
    if (!args.positional.empty()) return refuse("dbtool status takes no " + args.positional[0]);
    monitoring::StatusLimits limits;
    for (const char* option : {"--warning", "--critical"}) {
        const std::string v = args.value(option);
        // An option that is absent or empty leaves the default limit in place.
        if (v.empty()) continue;
        const std::int64_t s = monitoring::ParseAge(v);
        if (s <= 0) return refuse(std::string(option) + " " + v + ": give an age such as 3600s, 90m, 26h or 2d");
        (std::string(option) == "--warning" ? limits.warning : limits.critical) = s;
    }
    // Compared after both options are in, so a single --warning is also measured against the
    // default critical limit. Equal limits are accepted.
    if (limits.warning > limits.critical) return refuse("--warning is longer than --critical");
    const std::string format = args.value("--format");
    if (!format.empty() && format != "json" && format != "text")
        return refuse("--format " + format + ": give json or text");

    std::string directory;
    if (std::string e = ReadDatabaseDirectory(ctx.ini, args.value("--database-dir"), directory); !e.empty())
        return refuse(e);
    const std::string archive = directory + fs::separator + "Arhiv";
    const std::string historyFile = maintenance::HistoryFile(archive);
    std::string why;
    // `why` counts only when no record came back; with records in hand the evaluation goes on.
    const auto backups = maintenance::ReadHistory(historyFile, &why);
    // A history this user may not read is not "no backups" (an agent's
    // account outside the database's group): the system's words.
    if (backups.empty() && !why.empty() && !maintenance::HistoryNotThere(historyFile, why))
        return refuse("cannot read " + why);
    // A recorded backup counts as present only as a regular file of exactly the recorded size: a
    // record of 1048576 bytes with 524288 on disk does not. The type is tested first, so the size
    // of a missing file is not asked for.
    const auto present = [](const maintenance::BackupRecord& r) {
        return fs::isRegularFile(r.file) && fs::size(r.file) == r.size;
    };
    // The clock, the limits and the file test are handed in as arguments. Without [copy] to, the
    // list of destinations is split from an empty string.
    const auto status = monitoring::Evaluate(backups, offsite::ReadCopyHistory(offsite::CopyHistoryFile(archive)),
                                             transfer::NowSeconds(), limits,
                                             offsite::SplitDestinations(ctx.ini.readString("copy", "to", "")), present);
    // Only the summary of this copy is changed, to name the history file when no backup was found
    // and the state is Unknown; the exit code is still taken from `status`.
    auto shown = status;
    if (!status.haveBackup && status.state == State::Unknown) shown.summary += " in " + historyFile;
    ctx.out.line(format == "json" ? monitoring::JsonLine(shown, limits) : monitoring::PluginLine(shown, limits));
    return static_cast<int>(status.state);
}

}  // namespace dbtool::cli
