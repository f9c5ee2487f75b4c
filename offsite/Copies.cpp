#include "offsite/Copies.h"

#include <algorithm>
#include <set>

#include "maintenance/History.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/transfer/Transfer.h"

namespace dbtool::offsite {

namespace {

std::string trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// A name safe as one folder on every destination.
std::string folderName(std::string host) {
    for (char& c : host)
        if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
            c = '_';
    return host.empty() || host == "." || host == ".." ? "dbtool" : host;
}

}  // namespace

std::vector<std::string> SplitDestinations(const std::string& value) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t to = value.find(';', from);
        const std::string one = trimmed(value.substr(from, to == std::string::npos ? std::string::npos : to - from));
        if (!one.empty()) out.push_back(one);
        if (to == std::string::npos) break;
        from = to + 1;
    }
    return out;
}

std::string CopyFolder() { return folderName(transfer::HostName()); }

std::vector<std::string> PlanCopyRotation(const std::vector<CopyRecord>& history, const std::string& destination,
                                          int keep, const std::vector<std::string>& present) {
    const std::set<std::string> there(present.begin(), present.end());
    std::vector<std::string> newestFirst;
    std::set<std::string> seen;
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (it->destination != destination || it->result != maintenance::kResultOk || it->target.empty()) continue;
        if (!seen.insert(it->target).second) continue;
        if (!there.count(fs::fileNameOf(it->target))) continue;
        newestFirst.push_back(it->target);
    }
    std::vector<std::string> removed;
    for (std::size_t i = static_cast<std::size_t>(std::max(keep, 1)); i < newestFirst.size(); ++i)
        removed.push_back(newestFirst[i]);
    return removed;
}

CopyOutcome CopyBackup(const std::string& backupFile, const std::string& archiveDirectory, const CopySettings& settings,
                       const CopyLines& lines) {
    CopyOutcome outcome;
    const std::string historyFile = CopyHistoryFile(archiveDirectory);
    const std::string folder = CopyFolder();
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
            copied = destination->put(backupFile, target, [&](std::uint64_t done, std::uint64_t total) {
                if (lines.progress) lines.progress(to, done, total);
                return !(lines.stop && lines.stop());
            });
        }
        record.time = maintenance::IsoTimeUtc();
        record.result = copied.ok ? maintenance::kResultOk : maintenance::kResultFailed;
        record.sha256 = copied.sha256;
        record.size = copied.size;
        record.reason = copied.reason;
        if (std::string e = AppendCopyRecord(historyFile, record); !e.empty()) lines.error("copy history: " + e);
        outcome.copies.push_back(record);
        if (!copied.ok) {
            ++outcome.failed;
            lines.error("copy to " + to + " failed: " + copied.reason);
            continue;
        }
        lines.line("copied to " + copied.where + " (SHA-256 " + copied.sha256 + ")");

        std::vector<std::string> present;
        if (!destination->list(folder, present, why)) {
            lines.error("not rotated: " + why);
            continue;
        }
        const auto removed = PlanCopyRotation(ReadCopyHistory(historyFile), to, settings.keep, present);
        for (const auto& r : removed) {
            if (destination->remove(r, why)) lines.line("deleted at " + to + ": " + r);
            else lines.error("not deleted at " + to + ": " + r + ": " + why);
        }
    }
    return outcome;
}

}  // namespace dbtool::offsite
