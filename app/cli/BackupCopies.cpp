/*
 * Handles the copies of a finished backup: checks the [copy] settings, has the destinations
 * written and turns the outcome into an exit code. The backup command checks the settings before
 * its run starts, and CopyGoodBackup reads them again when there is a backup to copy. With no
 * destination there is nothing to do and the exit code is good. A failed copy changes the exit
 * code and the messages, while the backup itself is kept.
 */
#include "app/cli/BackupCopies.h"

#include <cstdio>

#include "app/cli/ExitCodes.h"
#include "app/cli/Settings.h"
#include "monitoring/Metrics.h"
#include "platform/console/Interruption.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/secrets/Secrets.h"
#include "platform/transfer/Transfer.h"

namespace dbtool::cli {

namespace {

// A value read from one line of an INI file cannot hold a line break, so this default tells a
// missing key from an empty one: "keep=" is refused, while no keep at all takes the backup's
// number.
const std::string kMissing = "\n";

// A folder named whole: a scheduled run's current folder is nobody's choice.
bool fullPath(const std::string& p) {
    if (p.rfind("https://", 0) == 0 || p.rfind("http://", 0) == 0) return true;
#ifdef _WIN32
    // "C:\data" passes; "C:data" does not, since it depends on the drive's current folder.
    const bool drive = p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
    return drive || p.rfind("\\\\", 0) == 0 || p.rfind("//", 0) == 0;
#else
    return !p.empty() && p[0] == '/';
#endif
}

std::string percentLine(const std::string& to, std::uint64_t done, std::uint64_t total) {
    char b[64];
    // A total of 0 counts as 100 %, which avoids dividing by it. 5242880 of 20971520 bytes gives
    // 25 % of 20.0 MB.
    std::snprintf(b, sizeof b, ": %3d %% of %.1f MB", total ? static_cast<int>(done * 100 / total) : 100,
                  static_cast<double>(total) / (1024.0 * 1024.0));
    return "copying to " + to + b;
}

}  // namespace

// Returns an empty string when the settings are usable, otherwise the message for the user; s may
// then be partly filled.
std::string ReadCopySettings(const IniFile& ini, int backupKeep, offsite::CopySettings& s) {
    const std::string where = " in " + ini.fileName() + ", section [copy]";
    s.to = offsite::SplitDestinations(ini.readString("copy", "to", ""));
    s.keep = backupKeep;
    const std::string keep = ini.readString("copy", "keep", kMissing);
    if (keep != kMissing) {
        int k = 0;
        // At most nine digits, so k stays below 1000000000 and fits an int. "12" gives 1, then 12;
        // a sign or a letter clears whole for good.
        bool whole = !keep.empty() && keep.size() <= 9;
        for (char c : keep) whole = whole && c >= '0' && c <= '9', k = whole ? k * 10 + (c - '0') : 0;
        if (!whole || k < 1 || k > kMaxKeep)
            return "keep=" + keep + where + ": give a whole number from 1 to " + std::to_string(kMaxKeep) +
                   " (how many copies to keep there)";
        s.keep = k;
    }
    s.access.user = ini.readString("copy", "user", "");
    // The protected form first, as for the server's password.
    try {
        const auto stored = secrets::storedPassword(ini.fileName(), secrets::kCopyPassword);
        s.access.password = stored ? *stored : ini.readString("copy", "password", "");
    } catch (const std::exception& e) {
        // A protected password that cannot be read is an error and does not fall back on the plain
        // one.
        return std::string("the copies' password: ") + e.what();
    }
    s.access.caFile = ini.readString("copy", "ca", "");
    for (const auto& to : s.to) {
        if (!fullPath(to))
            return "to=" + to + where + ": give the folder's whole path (a drive, a share or an https:// address)";
        std::string why;
        if (!offsite::MakeDestination(to, s.access, why)) return "to=" + where + ": " + why;
    }
    if (!s.access.caFile.empty() && !fs::isFile(s.access.caFile))
        return "ca=" + s.access.caFile + where + ": there is no such file";
    return {};
}

int CopyGoodBackup(const maintenance::BackupRecord& record, const std::string& archive, int backupKeep, Context& ctx) {
    offsite::CopySettings settings;
    if (std::string e = ReadCopySettings(ctx.ini, backupKeep, settings); !e.empty()) {
        ctx.out.error("no copies: " + e);
        return kExitCopyFailed;
    }
    if (settings.to.empty()) return kExitGood;
    offsite::CopyLines lines;
    lines.line = [&](const std::string& l) {
        transfer::ShowProgress("");
        ctx.out.line(l);
    };
    lines.error = [&](const std::string& l) {
        transfer::ShowProgress("");
        ctx.out.error(l);
    };
    // No percentage equals -1, so the first report is shown even at 0 %; after that only a changed
    // whole percent is drawn.
    int shown = -1;
    lines.progress = [&shown](const std::string& to, std::uint64_t done, std::uint64_t total) {
        const int percent = total ? static_cast<int>(done * 100 / total) : 100;
        if (percent == shown) return;
        shown = percent;
        transfer::ShowProgress(percentLine(to, done, total));
    };
    lines.stop = [] { return !console::interruption().empty(); };
    const auto outcome = offsite::CopyBackup(record.database, record.file, archive, settings, lines);
    transfer::ShowProgress("");
    // Written before the outcome is judged, so that failed copies reach the metrics too.
    WriteRunMetrics(record, archive, outcome.copies, ctx);
    const std::string signal = console::interruption();
    // Both tests are needed: a stopped run can have no failure and still lack records for some
    // destinations. With three destinations, two records and one failure, made is 2 - 1 = 1 and
    // the text says 1 of 3.
    if (outcome.failed == 0 && outcome.copies.size() == settings.to.size()) return kExitGood;
    const std::size_t made = outcome.copies.size() - static_cast<std::size_t>(outcome.failed);
    std::string what = std::to_string(made) + " of " + std::to_string(settings.to.size()) +
                       " copies made; the backup " + record.file + " is kept as it is";
    if (!signal.empty()) what = Interrupted(signal, what);
    ctx.out.error(what);
    ReportUnattendedFailure("dbtool backup of " + record.database + ": " + what);
    return kExitCopyFailed;
}

int CopiesNotMade(const std::string& signal, Context& ctx) {
    const auto to = offsite::SplitDestinations(ctx.ini.readString("copy", "to", ""));
    if (to.empty()) return kExitGood;
    ctx.out.error(Interrupted(signal, "0 of " + std::to_string(to.size()) + " copies made"));
    return kExitCopyFailed;
}

void WriteRunMetrics(const maintenance::BackupRecord& record, const std::string& archive,
                     const std::vector<offsite::CopyRecord>& copies, Context& ctx) {
    const std::string folder = ctx.ini.readString("backup", "metrics", "");
    if (folder.empty()) return;
    const std::string text =
        monitoring::FormatMetrics(record, maintenance::ReadHistory(maintenance::HistoryFile(archive)), copies);
    // A failure here is only printed; the caller's exit code stays as it was.
    if (std::string e = monitoring::WriteMetrics(folder, text); !e.empty()) ctx.out.error("metrics: " + e);
}

}  // namespace dbtool::cli
