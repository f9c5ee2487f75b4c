// dbtool history: the last backups of the Arhiv and their verdicts.
#include <cstdio>

#include "app/cli/Commands.h"
#include "app/cli/ExitCodes.h"
#include "app/cli/Settings.h"
#include "maintenance/History.h"
#include "platform/filesystem/FileSystem.h"

namespace dbtool::cli {

namespace {

// Control characters (C0, DEL and C1, which terminals act on) as \xNN;
// everything else as it is.
std::string Printable(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c1 ? static_cast<unsigned char>(text[++i]) : c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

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
    directory = fs::absolutePath(directory);
    if (!fs::isDirectory(directory)) {
        ctx.out.error("no such database folder: " + directory);
        return kExitBadUsage;
    }
    const std::string file = maintenance::HistoryFile(directory + fs::separator + "Arhiv");
    std::string why;
    const auto records = maintenance::ReadHistory(file, &why);
    // A history this user may not read, or a link in its place, is not "no
    // backups": the system's words.
    if (records.empty() && !why.empty() && !maintenance::HistoryNotThere(file, why)) {
        ctx.out.error("cannot read " + why);
        return kExitBadUsage;
    }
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
        // The file is anyone's to edit: no control character of it reaches the terminal.
        std::string line = Printable(r.start) + "  backup " + Printable(r.result) + "  verification " +
                           Printable(r.verification) + "  " + figures + "  " +
                           (r.file.empty() ? "(no file)" : Printable(r.file));
        if (!r.reason.empty()) line += "  reason: " + Printable(r.reason);
        ctx.out.line(line);
    }
    return kExitGood;
}

}  // namespace dbtool::cli
