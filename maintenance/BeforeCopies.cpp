// The databases kept from before restores, and the record of a swap's plan.
#include <algorithm>
#include <cstdio>

#include "maintenance/RestoreSwap.h"

namespace dbtool::maintenance {

namespace {

// Follows the stamp in the name of a kept database that was itself an unchanged restore result.
// BeforeCopies reads the flag back from the name alone.
constexpr const char* kRestoreResult = ".restored";
constexpr std::size_t kStampLength = 19;  // 2014-12-21_09-05-03

// Checks the shape only, not the calendar: "2014-99-99_99-99-99" passes.
bool isStamp(const std::string& s) {
    static const char pattern[] = "dddd-dd-dd_dd-dd-dd";
    if (s.size() != kStampLength) return false;
    for (std::size_t i = 0; i < kStampLength; ++i)
        if (pattern[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != pattern[i]) return false;
    return true;
}

constexpr const char* kPlanHead = "dbtool restore swap";

}  // namespace

// Zero padding gives every field a fixed width, which isStamp requires and which lets stamps sort
// by time as plain text.
std::string TimeStamp(const LocalTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d_%02d-%02d-%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return buf;
}

namespace {
// The newest kept database is what the last swap kept, unchanged since.
bool newestIsRestoreResult(const RestoreFiles& files, const SwapPlan& last) {
    // Identity and version must both match: the same file written to since the swap no longer
    // counts as a mere restore result. An empty recorded identity matches nothing.
    return last.keptRestoreResult && last.kept == fs::fileNameOf(files.previous) && !last.database.empty() &&
           fs::fileIdentity(files.previous) == last.database && fs::fileVersion(files.previous) == last.databaseVersion;
}
}  // namespace

// Returns the copies oldest first, the order CopiesBeyond and CopiesForRoom depend on. Files that
// share the prefix but carry no stamp are left out, so the cleanup never sees them.
std::vector<BeforeCopy> BeforeCopies(const RestoreFiles& files, const SwapPlan& last) {
    const std::string base = fs::fileNameOf(files.previous);
    std::vector<BeforeCopy> copies;
    bool newest = false;
    for (const std::string& name : fs::namesIn(files.directory)) {
        const std::string path = files.directory + fs::separator + name;
        if (name.compare(0, base.size(), base) != 0 || !fs::isRegularFile(path)) continue;
        if (name.size() == base.size()) {
            newest = true;
            continue;
        }
        if (name[base.size()] != '.') continue;
        const std::string stamp = name.substr(base.size() + 1, kStampLength);
        if (!isStamp(stamp)) continue;
        const std::string rest = name.substr(base.size() + 1 + kStampLength);
        // Only the beginning of the rest is compared, so further text after the mark does not lose
        // the flag.
        copies.push_back({path, stamp, rest.compare(0, std::char_traits<char>::length(kRestoreResult),
                                                    kRestoreResult) == 0});
    }
    std::sort(copies.begin(), copies.end(), [](const BeforeCopy& a, const BeforeCopy& b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.path < b.path;
    });
    // The undated copy is added after the sort because its empty stamp would otherwise put it
    // first, as the oldest.
    if (newest) copies.push_back({files.previous, "", newestIsRestoreResult(files, last)});
    return copies;
}

std::string NewBeforeCopyName(const RestoreFiles& files, const std::string& stamp, bool restoreResult) {
    return fs::freeName(files.previous + "." + stamp + (restoreResult ? kRestoreResult : ""));
}

// Returns the new path, or an empty string when there is no undated copy. A failed rename is told
// through `say` and then thrown, leaving the file under its old name.
std::string DateTheNewest(const RestoreFiles& files, const SwapPlan& last, const std::string& fallbackStamp,
                          const Say& say) {
    if (!fs::isRegularFile(files.previous)) return {};
    // The version is not compared here: a copy changed since the swap still gets the swap's own
    // stamp, though not the restore mark. Any other file gets the fallback stamp.
    const bool kept = last.kept == fs::fileNameOf(files.previous) && !last.database.empty() &&
                      fs::fileIdentity(files.previous) == last.database && isStamp(last.stamp);
    const std::string to =
        NewBeforeCopyName(files, kept ? last.stamp : fallbackStamp, newestIsRestoreResult(files, last));
    std::string why;
    if (!fs::renameNoReplace(files.previous, to, 0, &why)) {
        say("Не удалось переименовать " + files.previous + " в " + to + ": " + why + ".");
        throw RestoreRefused(RestoreRefusal::SwapFailed);
    }
    fs::flushDirectory(files.directory);
    return to;
}

// At least one copy stays even for keep = 0 or less. With five copies and keep = 2 the three
// oldest are candidates, but the oldest one that is not a restore result is spared, so keep + 1
// may remain.
std::vector<BeforeCopy> CopiesBeyond(const std::vector<BeforeCopy>& copies, int keep) {
    const std::size_t kept = static_cast<std::size_t>(std::max(keep, 1));
    std::vector<BeforeCopy> beyond;
    if (copies.size() <= kept) return beyond;
    const auto unique = std::find_if(copies.begin(), copies.end(), [](const BeforeCopy& c) { return !c.restoreResult; });
    for (auto it = copies.begin(); it != copies.end() - static_cast<std::ptrdiff_t>(kept); ++it)
        if (it != unique) beyond.push_back(*it);
    return beyond;
}

// Restore results go first, then the other copies, each group oldest first. With need 10, free 3
// and sizes 4 and 5, the sum grows to 7 and then 12, so both are chosen.
std::vector<BeforeCopy> CopiesForRoom(const std::vector<BeforeCopy>& copies, std::uint64_t need,
                                      std::uint64_t free) {
    if (free >= need) return {};
    std::vector<BeforeCopy> order;
    for (const auto& c : copies)
        if (c.restoreResult) order.push_back(c);
    for (const auto& c : copies)
        if (!c.restoreResult) order.push_back(c);
    std::vector<BeforeCopy> chosen;
    for (const auto& c : order) {
        chosen.push_back(c);
        free += fs::size(c.path);
        if (free >= need) return chosen;
    }
    // Even all copies together would not make enough room, so none is given up for nothing.
    return {};
}

// The closing "end" line lets ReadPlan tell a whole record from one cut short.
std::string PlanText(const SwapPlan& p) {
    return std::string(kPlanHead) + "\nrestored=" + p.restored + "\nversion=" + p.restoredVersion +
           "\ndatabase=" + p.database + "\ndatabase-version=" + p.databaseVersion + "\nkept=" + p.kept +
           "\nkept-restore-result=" + (p.keptRestoreResult ? "1" : "0") + "\nstamp=" + p.stamp + "\nend\n";
}

// `plan` is changed only on success. Unknown keys are skipped, a repeated key takes its last
// value, and text after "end" is ignored.
bool ReadPlan(const std::string& text, SwapPlan& plan) {
    SwapPlan p;
    std::size_t at = 0;
    bool head = false, end = false;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) return false;  // cut short
        const std::string line = text.substr(at, nl - at);
        at = nl + 1;
        const auto eq = line.find('=');
        // Splits at the first '=', so a value may contain more of them.
        const std::string key = line.substr(0, eq), value = eq == std::string::npos ? "" : line.substr(eq + 1);
        if (!head) {
            if (line != kPlanHead) return false;
            head = true;
        } else if (line == "end") {
            end = true;
            break;
        } else if (key == "restored") {
            p.restored = value;
        } else if (key == "version") {
            p.restoredVersion = value;
        } else if (key == "database") {
            p.database = value;
        } else if (key == "database-version") {
            p.databaseVersion = value;
        } else if (key == "kept-restore-result") {
            p.keptRestoreResult = value == "1";
        } else if (key == "stamp") {
            p.stamp = value;
        } else if (key == "kept") {
            p.kept = value;
        }
    }
    // A name that leaves the folder is no name this tool wrote.
    if (!end || p.restored.empty() || p.kept.empty() || p.kept.find_first_of("/\\") != std::string::npos ||
        p.kept == "." || p.kept == "..")
        return false;
    plan = p;
    return true;
}

// A plan without a recorded identity gives false, so an unknown database is not taken for a
// restore's result.
bool DatabaseIsRestoreResult(const RestoreFiles& files, const SwapPlan& last) {
    return !last.restored.empty() && fs::fileIdentity(files.database) == last.restored &&
           fs::fileVersion(files.database) == last.restoredVersion;
}

namespace {
// Rounds up: 1 byte shows as 1 and 1048577 bytes as 2.
std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " МБ"; }
}  // namespace

void MakeRoom(const RestoreFiles& files, const SwapPlan& last, std::uint64_t need, const Say& say) {
    const std::uint64_t free = fs::freeSpace(files.directory);
    if (free == 0) return;  // unknown: the server will say if the disk is full
    // The free space is measured once, so each message gives the figure from before the deletions.
    // A copy that cannot be removed is reported and the rest are still tried.
    for (const BeforeCopy& c : CopiesForRoom(BeforeCopies(files, last), need, free)) {
        say("На диске не хватит места для восстановления (нужно около " + megabytes(need) + ", свободно " +
            megabytes(free) + "): удаляется сохранённая прежняя база данных " + c.path + ".");
        std::string why;
        if (!fs::removeFile(c.path, &why)) say("Не удалось удалить " + c.path + ": " + why + ".");
    }
}

// A failed removal is only reported. The file keeps its name, so the next call finds it again.
void DropOldCopies(const RestoreFiles& files, const SwapPlan& last, int keep, const Say& say) {
    for (const BeforeCopy& c : CopiesBeyond(BeforeCopies(files, last), keep)) {
        std::string why;
        if (fs::removeFile(c.path, &why))
            say("Удалена старая сохранённая база данных " + c.path + " (хранятся последние " + std::to_string(keep) +
                ").");
        else
            say("Не удалось удалить старую сохранённую базу данных " + c.path + ": " + why + ".");
    }
}

}  // namespace dbtool::maintenance
