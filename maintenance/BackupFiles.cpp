/*
 * Turns the server's finished output into a named backup in two steps that hand one Placed along.
 * SealBackup records the size, narrows the rights and flushes the file; NameBackup takes that
 * result, renames the part and flushes the folder, adding to the same flush time. The order
 * matters: the contents are on disk before the backup's name exists. RemoveLeftovers works from
 * the folder's listing instead and relies on IsPartName to read back the process id that PartName
 * wrote.
 */
#include "maintenance/BackupFiles.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/folder/Folder.h"
#include "platform/process/Process.h"

namespace dbtool::maintenance {

namespace {

constexpr const char* kPartMark = ".dbtool-";
constexpr const char* kPartEnd = ".part";
constexpr int kMaxVariants = 1000;
// A part nobody can be seen holding is a leftover once it has rested this long.
constexpr std::int64_t kQuietSeconds = 600;

bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// "x.gbk" -> "x (n).gbk"
std::string variant(const std::string& name, int n) {
    if (n == 1) return name;
    // Only the last dot splits the name, so the dots of a date stay in the stem: "21.12.2014
    // 9_05_03.gbk" with n = 2 gives "21.12.2014 9_05_03 (2).gbk".
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ending = dot == std::string::npos ? "" : name.substr(dot);
    return stem + " (" + std::to_string(n) + ")" + ending;
}

}  // namespace

// The counter is atomic and shared by the whole process, so two calls in one run get different
// names even for the same backup.
std::string PartName(const std::string& backupName) {
    static std::atomic<unsigned> serial{0};
    return backupName + kPartMark + std::to_string(process::currentId()) + "-" + std::to_string(++serial) + kPartEnd;
}

// `process` is written only when the answer is true.
bool IsPartName(const std::string& name, std::uint32_t& process) {
    if (!endsWith(name, kPartEnd)) return false;
    const std::size_t mark = name.rfind(kPartMark);
    if (mark == std::string::npos) return false;
    const std::string id = name.substr(mark + std::char_traits<char>::length(kPartMark));
    std::uint64_t value = 0;
    std::size_t i = 0;
    // The bound ends the loop once the value passes 32 bits, long before the 64-bit sum could
    // wrap. For "4711-1.part" it stops with value 4711 and i = 4, on the dash required below.
    for (; i < id.size() && id[i] >= '0' && id[i] <= '9' && value <= 0xFFFFFFFFull; ++i) value = value * 10 + (id[i] - '0');
    if (i == 0 || i >= id.size() || id[i] != '-' || value > 0xFFFFFFFFull) return false;
    process = static_cast<std::uint32_t>(value);
    return true;
}

Placed SealBackup(fs::Folder& folder, const std::string& part, const std::string& likeFile) {
    Placed placed;
    fs::Folder::FileInfo info;
    if (!folder.look(part, info) || !info.plain) {
        placed.why = folder.pathOf(part) + ": the server left no plain file";
        return placed;
    }
    placed.size = info.size;
    // The database's own rights, where this run may set them (the server's
    // account made the file); nothing wider than main.gdb's.
    (void)folder.narrowLike(part, likeFile, nullptr);
    const auto began = std::chrono::steady_clock::now();
    if (!folder.flush(part, &placed.why)) return placed;
    placed.flushMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    placed.done = true;
    placed.name = part;
    return placed;
}

Placed NameBackup(fs::Folder& folder, const std::string& part, const std::string& backupName, Placed placed) {
    placed.done = false;
    fs::Folder::FileInfo info;
    int retries = 10;  // Windows: the server may close the file a moment after its end
    for (int n = 1; n <= kMaxVariants; ++n) {
        bool taken = false;
        const std::string name = variant(backupName, n);
        bool renamed = folder.renameNoReplace(part, name, taken, &placed.why);
        // The ten retries are shared by all variants, about a second in total. A taken name ends
        // the waiting at once and moves on to the next number.
        while (!renamed && !taken && retries-- > 0 && folder.look(part, info) && info.plain) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            renamed = folder.renameNoReplace(part, name, taken, &placed.why);
        }
        if (renamed) {
            const auto before = std::chrono::steady_clock::now();
            // The rename is sure to outlast a power loss only once the folder is flushed, so done
            // is set after it.
            if (!folder.flushFolder(&placed.why)) return placed;
            placed.flushMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
            placed.done = true;
            placed.name = name;
            // Failed tries before this one may have left their reason here.
            placed.why.clear();
            return placed;
        }
        if (!taken) return placed;
    }
    placed.why = folder.pathOf(backupName) + ": no free name among " + std::to_string(kMaxVariants) + " variants";
    return placed;
}

Placed PlaceBackup(fs::Folder& folder, const std::string& part, const std::string& backupName,
                   const std::string& likeFile) {
    const Placed sealed = SealBackup(folder, part, likeFile);
    return sealed.done ? NameBackup(folder, part, backupName, sealed) : sealed;
}

Leftovers RemoveLeftovers(fs::Folder& folder) {
    Leftovers out;
    for (const std::string& name : folder.names()) {
        std::uint32_t run = 0;
        if (!IsPartName(name, run)) continue;
        // This run's own id is not skipped: systems reuse ids, so a dead run may have had the same
        // one. The check of use below then decides.
        if (run != process::currentId() && process::running(run)) continue;  // a run at work
        fs::Folder::FileInfo info;
        if (!folder.look(name, info) || !info.plain) continue;
        const fs::Folder::Use use = folder.inUse(name);
        // Where use cannot be told, a part last changed 599 seconds ago is kept and one of 600
        // goes.
        if (use == fs::Folder::Use::Busy || (use == fs::Folder::Use::Unknown && info.ageSeconds < kQuietSeconds)) {
            out.kept.push_back(name + ": the server may still write it");
            continue;
        }
        std::string why;
        if (folder.remove(name, &why))
            out.removed.push_back(name);
        else
            out.kept.push_back(name + ": " + why);
    }
    return out;
}

}  // namespace dbtool::maintenance
