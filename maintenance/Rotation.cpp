#include "maintenance/Rotation.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "maintenance/Files.h"

namespace dbtool::maintenance {

namespace stdfs = std::filesystem;

namespace {

std::string utf8(const stdfs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace

RotationPlan PlanRotation(const std::vector<BackupRecord>& history, const std::string& archiveDirectory, int keep) {
    RotationPlan plan;
    std::error_code ec;
    const stdfs::path archive = stdfs::canonical(files::pathOf(archiveDirectory), ec);
    if (ec) return plan;
    std::set<std::string> seen;
    std::vector<std::string> ours;  // newest first
    std::vector<bool> verified;
    for (auto r = history.rbegin(); r != history.rend(); ++r) {
        if (r->result != kResultOk || r->file.empty()) continue;
        const stdfs::path file = files::pathOf(r->file);
        if (file.extension() != ".gbk") continue;
        const std::string name = utf8(file.filename());
        if (!seen.insert(name).second) continue;  // an older record of the same name
        // The record must name a file of this Arhiv: a history copied or
        // edited by hand must not point rotation elsewhere.
        const stdfs::path parent = stdfs::canonical(file.parent_path(), ec);
        if (ec || parent != archive) continue;
        const auto status = stdfs::symlink_status(file, ec);
        if (ec || !stdfs::is_regular_file(status)) continue;
        ours.push_back(utf8(archive / file.filename()));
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
        std::error_code ec;
        stdfs::remove(files::pathOf(file), ec);
        if (ec)
            result.failures.push_back(file + ": " + ec.message());
        else
            result.removed.push_back(file);
    }
    return result;
}

}  // namespace dbtool::maintenance
