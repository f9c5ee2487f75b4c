/*
 * Sends one backup to a list of destinations, records the results and then thins out the older
 * copies there. CopyBackup drives it: for one destination at a time it puts the file, appends the
 * outcome to the history, lists the folder, removes leftovers of dead processes and deletes what
 * PlanCopyRotation picks. The order matters, because the plan is made from the history just
 * appended to and a listing taken after the copy. CopyFolder gives the same folder to copying and
 * rotating, and TemporaryName and IsTemporaryName write and read one pattern.
 */
#include "offsite/Copies.h"

#include <algorithm>
#include <set>

#include "maintenance/History.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/process/Process.h"
#include "platform/transfer/Transfer.h"

namespace dbtool::offsite {

namespace {

std::string trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// A name safe as one folder on every destination.
std::string folderName(std::string name, const char* otherwise) {
    // A separator inside the name would add a level to the path: "a/b" becomes "a_b". Bytes above
    // 0x7f pass, as the cast keeps them from being negative.
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|' ||
            static_cast<unsigned char>(c) < 0x20)
            c = '_';
    // These three would name no folder of their own, and PlainName refuses them in a target, so
    // the fallback stands in.
    return name.empty() || name == "." || name == ".." ? otherwise : name;
}

bool endsWithGbk(const std::string& name) {
    // Something must stand before the ending: ".gbk" alone is refused, "A.GBK" passes.
    if (name.size() < 5) return false;
    std::string end = name.substr(name.size() - 4);
    for (char& c : end) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return end == ".gbk";
}

}  // namespace

std::vector<std::string> SplitDestinations(const std::string& value) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t to = value.find(';', from);
        // "a; ;b" gives "a", a blank and "b"; the blank trims to nothing and is dropped. The last
        // piece has no ";" and runs to the end.
        const std::string one = trimmed(value.substr(from, to == std::string::npos ? std::string::npos : to - from));
        if (!one.empty()) out.push_back(one);
        if (to == std::string::npos) break;
        from = to + 1;
    }
    return out;
}

namespace {
const std::string kTemporaryMark = ".dbtool-", kTemporaryEnd = ".partial";
}

std::string TemporaryName(const std::string& finalName) {
    return finalName + kTemporaryMark + std::to_string(process::currentId()) + kTemporaryEnd;
}

bool IsTemporaryName(const std::string& name, std::uint32_t& process) {
    if (name.size() <= kTemporaryEnd.size() ||
        name.compare(name.size() - kTemporaryEnd.size(), kTemporaryEnd.size(), kTemporaryEnd) != 0)
        return false;
    // For "x.gbk.dbtool-42.partial" `end` is 15 and `mark` is 5, so the digits are at 13 and 14.
    // rfind takes the last mark, as the final name may contain one itself.
    const std::size_t end = name.size() - kTemporaryEnd.size();
    const std::size_t mark = name.rfind(kTemporaryMark, end);
    if (mark == std::string::npos || mark + kTemporaryMark.size() >= end || end - mark - kTemporaryMark.size() > 10)
        return false;
    std::uint64_t id = 0;
    for (std::size_t i = mark + kTemporaryMark.size(); i < end; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        id = id * 10 + static_cast<unsigned>(name[i] - '0');
    }
    // At most ten digits got here, so the 64-bit sum cannot overflow; this bound makes the cast
    // below lossless.
    if (id == 0 || id > 0xffffffffu) return false;
    process = static_cast<std::uint32_t>(id);
    return true;
}

std::string NameVariant(const std::string& relative, int n) {
    if (n < 2) return relative;
    const std::size_t slash = relative.rfind('/');
    const std::size_t dot = relative.rfind('.');
    // A dot before the last slash belongs to a folder: "h.x/d/name" with n = 2 becomes "h.x/d/name
    // (2)", not a changed folder.
    const std::size_t at = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? relative.size() : dot;
    return relative.substr(0, at) + " (" + std::to_string(n) + ")" + relative.substr(at);
}

std::string CopyFolder(const std::string& database) {
    // The absolute path makes the key the same from whichever working directory the database is
    // named.
    const std::string folder = fs::parentOf(fs::absolutePath(database));
    std::string key = folder;
#ifdef _WIN32
    // One folder however its letters' case is typed.
    for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
#endif
    transfer::Sha256 hash;
    hash.update(key.data(), key.size());
    return folderName(transfer::HostName(), "dbtool") + "/" + folderName(fs::fileNameOf(folder), "database") + "-" +
           hash.hex().substr(0, 8);
}

std::vector<std::string> PlanCopyRotation(const std::vector<CopyRecord>& history, const std::string& destination,
                                          const std::string& folder, int keep, const std::vector<std::string>& present) {
    const std::set<std::string> there(present.begin(), present.end());
    std::vector<std::string> newestFirst;
    std::set<std::string> seen;
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (it->destination != destination || it->result != maintenance::kResultOk) continue;
        const std::string& t = it->target;
        // The slash is checked too, so that folder "h/d-1" does not claim targets in "h/d-12".
        if (t.size() <= folder.size() + 1 || t.compare(0, folder.size(), folder) != 0 || t[folder.size()] != '/')
            continue;
        const std::string name = t.substr(folder.size() + 1);
        // A target recorded twice counts once, at its newest place, and one no longer present
        // takes up no place among those kept.
        if (!PlainName(name) || !endsWithGbk(name) || !seen.insert(t).second || !there.count(name)) continue;
        newestFirst.push_back(it->target);
    }
    std::vector<std::string> removed;
    // A `keep` below 1 counts as 1, so the newest copy stays. With keep = 2 and targets A, B, A, C
    // recorded in that order, newestFirst is C, A, B and only B is returned.
    for (std::size_t i = static_cast<std::size_t>(std::max(keep, 1)); i < newestFirst.size(); ++i)
        removed.push_back(newestFirst[i]);
    return removed;
}

CopyOutcome CopyBackup(const std::string& database, const std::string& backupFile, const std::string& archiveDirectory,
                       const CopySettings& settings, const CopyLines& lines) {
    CopyOutcome outcome;
    const std::string historyFile = CopyHistoryFile(archiveDirectory);
    const std::string folder = CopyFolder(database);
    const std::string target = folder + "/" + fs::fileNameOf(backupFile);
    for (const auto& to : settings.to) {
        if (lines.stop && lines.stop()) break;  // the places not begun are not tried: nothing recorded
        CopyRecord record;
        record.destination = to;
        record.file = backupFile;
        record.target = target;
        std::string why;
        const auto destination = MakeDestination(to, settings.access, why);
        Copied copied;
        if (!destination) {
            copied.reason = why;
        } else {
            // `progress` and `stop` may be left empty; `line` and `error` are called unchecked and
            // must be set. Returning false here makes the put fail, which is then recorded like
            // other failures.
            copied = destination->put(backupFile, target, [&](std::uint64_t done, std::uint64_t total) {
                if (lines.progress) lines.progress(to, done, total);
                return !(lines.stop && lines.stop());
            });
        }
        // The put may have taken a variant such as "x (2).gbk", and rotation must know the real
        // name. A failed copy keeps the planned target, since ParseCopyRecord would refuse an
        // empty one.
        if (copied.ok) record.target = copied.target;
        record.time = maintenance::IsoTimeUtc();
        record.result = copied.ok ? maintenance::kResultOk : maintenance::kResultFailed;
        record.sha256 = copied.sha256;
        record.size = copied.size;
        record.reason = copied.reason;
        // Appended before the rotation below reads the history, so that the new copy counts as the
        // newest.
        const std::string unrecorded = AppendCopyRecord(historyFile, record, database);
        outcome.copies.push_back(record);
        if (!copied.ok) {
            ++outcome.failed;
            lines.error("copy to " + to + " failed: " + copied.reason);
            if (!unrecorded.empty()) lines.error("copy history: " + unrecorded);
            // No rotation after a failed copy: the older ones at this destination stay.
            continue;
        }
        lines.line("copied to " + copied.where + " (SHA-256 " + copied.sha256 + ")");
        if (!unrecorded.empty()) {
            // A copy the history does not know is never rotated: the run must say so.
            ++outcome.failed;
            lines.error("copy history: " + unrecorded + "; not rotated at " + to);
            continue;
        }

        std::vector<std::string> present;
        if (!destination->list(folder, present, why)) {
            // From here on errors are reported but not added to `failed`, as the copy itself is
            // there and recorded.
            lines.error("not rotated: " + why);
            continue;
        }
        // What a killed run's copy left (the process that wrote it is gone).
        for (const auto& n : present) {
            std::uint32_t writer = 0;
            if (!IsTemporaryName(n, writer) || process::running(writer)) continue;
            if (destination->remove(folder + "/" + n, why))
                lines.line("deleted at " + to + ": " + folder + "/" + n + " (left by a copy that was cut short)");
            else lines.error("not deleted at " + to + ": " + folder + "/" + n + ": " + why);
        }
        const auto removed = PlanCopyRotation(ReadCopyHistory(historyFile), to, folder, settings.keep, present);
        for (const auto& r : removed) {
            if (destination->remove(r, why)) lines.line("deleted at " + to + ": " + r);
            else lines.error("not deleted at " + to + ": " + r + ": " + why);
        }
    }
    return outcome;
}

}  // namespace dbtool::offsite
