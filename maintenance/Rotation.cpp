#include "maintenance/Rotation.h"

#include <set>

#include "platform/filesystem/FileSystem.h"

namespace dbtool::maintenance {

RotationPlan PlanRotation(const std::vector<BackupRecord>& history, const std::string& archiveDirectory, int keep) {
    RotationPlan plan;
    if (!fs::isDirectory(archiveDirectory)) return plan;
    std::set<std::string> seen;
    std::vector<std::string> ours;  // newest first
    std::vector<bool> verified;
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
        ours.push_back(archiveDirectory + fs::separator + name);
        verified.push_back(r->verification == kVerifyPassed);
    }
    bool keptVerified = false;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const bool newestVerified = verified[i] && !keptVerified;
        if (verified[i]) keptVerified = true;
        if (static_cast<int>(i) < keep || newestVerified)
            plan.kept.push_back(ours[i]);
        else
            plan.removed.push_back(ours[i]);
    }
    return plan;
}

RotationResult ApplyRotation(const RotationPlan& plan) {
    RotationResult result;
    for (const std::string& file : plan.removed) {
        std::string why;
        if (!fs::removeFile(file, &why))
            result.failures.push_back(file + ": " + why);
        else
            result.removed.push_back(file);
    }
    return result;
}

}  // namespace dbtool::maintenance
