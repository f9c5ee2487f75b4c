// dbtool history: the last backups of the Arhiv and their verdicts.
#include <cstdio>

#include "app/cli/Commands.h"
#include "app/cli/ExitCodes.h"
#include "app/cli/Settings.h"
#include "maintenance/History.h"
#include "platform/filesystem/FileSystem.h"

namespace dbtool::cli {

int HistoryCommand(const Arguments& args, Context& ctx) {
    if (!args.positional.empty()) {
        ctx.out.error("dbtool history takes no " + args.positional[0] + "; `dbtool history --help` tells more");
        return kExitBadUsage;
    }
    int last = 10;
    if (const std::string n = args.value("--last"); !n.empty()) {
        last = 0;
        for (char c : n) last = (c >= '0' && c <= '9' && last < 100000) ? last * 10 + (c - '0') : -1;
        if (last < 1) {
            ctx.out.error("--last " + n + ": give a whole number from 1");
            return kExitBadUsage;
        }
    }
    std::string directory;
    if (std::string e = ReadDatabaseDirectory(ctx.ini, args.value("--database-dir"), directory); !e.empty()) {
        ctx.out.error(e);
        return kExitBadUsage;
    }
    const std::string file = maintenance::HistoryFile(directory + fs::separator + "Arhiv");
    const auto records = maintenance::ReadHistory(file);
    if (records.empty()) {
        ctx.out.line("no backups recorded in " + file);
        return kExitGood;
    }
    const std::size_t from = records.size() > static_cast<std::size_t>(last) ? records.size() - last : 0;
    for (std::size_t i = from; i < records.size(); ++i) {
        const auto& r = records[i];
        char figures[64];
        std::snprintf(figures, sizeof figures, "%.1f MB  %.1f s", static_cast<double>(r.size) / (1024.0 * 1024.0),
                      r.duration);
        std::string line = r.start + "  backup " + r.result + "  verification " + r.verification + "  " + figures +
                           "  " + (r.file.empty() ? "(no file)" : r.file);
        if (!r.reason.empty()) line += "  reason: " + r.reason;
        ctx.out.line(line);
    }
    return kExitGood;
}

}  // namespace dbtool::cli
