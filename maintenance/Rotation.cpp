#include "maintenance/Rotation.h"

#include <set>
#include <utility>

#include "platform/filesystem/FileSystem.h"
#include "platform/folder/Folder.h"

namespace dbtool::maintenance {

bool Usable(const BackupRecord& r) {
    return r.result == kResultOk && (r.verification == kVerifyPassed || r.verification == kVerifyNotRun);
}

RotationPlan PlanRotation(const std::vector<BackupRecord>& history, const std::string& archiveDirectory, int keep) {
    RotationPlan plan;
    plan.archive = archiveDirectory;
    if (!fs::isDirectory(archiveDirectory)) return plan;
    std::set<std::string> seen;
    struct Ours {
        std::string path;
        std::string start;
        bool usable, passed;
    };
    std::vector<Ours> ours;  // newest first
    for (auto r = history.rbegin(); r != history.rend(); ++r) {
        if (r->result != kResultOk || r->file.empty()) continue;
        const std::string& file = r->file;
        if (fs::extensionOf(file) != ".gbk") continue;
        const std::string name = fs::fileNameOf(file);
        if (!seen.insert(name).second) continue;  // an older record of the same name
        // The record must name a file of this Arhiv: a history copied or
        // edited by hand must not point rotation elsewhere.
        if (!fs::samePath(fs::parentOf(file), archiveDirectory)) continue;
        if (!fs::isRegularFile(file)) continue;
        ours.push_back({archiveDirectory + fs::separator + name, r->start, Usable(*r), r->verification == kVerifyPassed});
    }
    // Runs that overlap end out of order (one held in its verification): the
    // backup's own start tells which is newer, the history's order a tie.
    // ISO 8601 UTC sorts as text; a record without one counts as the oldest.
    // By insertion: stable, nearly in order already, and small in the exe
    // (std::stable_sort costs the 32-bit exe 24 KB).
    for (std::size_t i = 1; i < ours.size(); ++i)
        for (std::size_t j = i; j > 0 && ours[j - 1].start < ours[j].start; --j) std::swap(ours[j - 1], ours[j]);
    // Only usable backups count towards `keep`; one that is not usable stays
    // while fewer than `keep` usable ones are newer than it.
    int usableNewer = 0;
    bool keptPassed = false;
    for (const Ours& o : ours) {
        const bool newestPassed = o.passed && !keptPassed;
        keptPassed = keptPassed || o.passed;
        if (usableNewer < keep || newestPassed)
            plan.kept.push_back(o.path);
        else
            plan.removed.push_back(o.path);
        if (o.usable) ++usableNewer;
    }
    return plan;
}

RotationResult ApplyRotation(const RotationPlan& plan) {
    RotationResult result;
    if (plan.removed.empty()) return result;
    // Deleted through the folder, never through a link put in a backup's place.
    fs::Folder folder;
    std::string why;
    if (!folder.open(plan.archive, &why)) {
        for (const std::string& file : plan.removed) result.failures.push_back(file + ": " + why);
        return result;
    }
    for (const std::string& file : plan.removed) {
        if (!folder.remove(fs::fileNameOf(file), &why))
            result.failures.push_back(file + ": " + why);
        else
            result.removed.push_back(file);
    }
    return result;
}

}  // namespace dbtool::maintenance
