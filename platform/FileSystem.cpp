// The file steps that std::filesystem does alike on every platform; the rest
// is in filesystem/posix and filesystem/win32.
#include "platform/FileSystem.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace dbtool::fs {

namespace stdfs = std::filesystem;

bool exists(const std::string& path) {
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling symbolic link counts as existing.
    // A failed query gives false.
    return stdfs::symlink_status(pathOf(path), ec).type() != stdfs::file_type::not_found && !ec;
}

// Returns 0 on failure too, so the result alone does not tell a missing file from an empty one.
std::uint64_t size(const std::string& path) {
    std::error_code ec;
    const auto n = stdfs::file_size(pathOf(path), ec);
    return ec ? 0 : static_cast<std::uint64_t>(n);
}

std::uint64_t newestFileSize(const std::string& directory, const std::string& extension, const std::string& except) {
    std::error_code ec;
    std::uint64_t size = 0;
    stdfs::file_time_type newest{};
    bool found = false;
    const stdfs::path skip = pathOf(except);
    // The error-code forms do not throw; an error ends the walk, and the best file found so far
    // still counts.
    for (stdfs::directory_iterator it(pathOf(directory), ec), end; !ec && it != end; it.increment(ec)) {
        const stdfs::path& p = it->path();
        // The extension is compared with its dot, as ".bak". The skipped file is matched by
        // spelling, so it must be written with the same directory prefix.
        if (p.extension() != pathOf(extension) || p == skip) continue;
        std::error_code e;
        if (!it->is_regular_file(e) || e) continue;
        const auto t = it->last_write_time(e);
        // On equal times the file met first stays.
        if (e || (found && t <= newest)) continue;
        const auto n = it->file_size(e);
        if (e) continue;
        // Set only after the size was read, so a file that fails there does not displace the
        // earlier candidate.
        newest = t;
        size = static_cast<std::uint64_t>(n);
        found = true;
    }
    return size;
}

// Tries "a.log", then "a.log.2" up to "a.log.1000", and returns an empty string when all are
// taken. The name is not reserved.
std::string freeName(const std::string& base) {
    if (!exists(base)) return base;
    for (int n = 2; n <= 1000; ++n) {
        const std::string name = base + "." + std::to_string(n);
        if (!exists(name)) return name;
    }
    return {};
}

bool samePath(const std::string& a, const std::string& b) {
    const stdfs::path pa = pathOf(a), pb = pathOf(b);
    std::error_code ec;
    // Compares the files themselves, so two links to one file are the same path.
    if (stdfs::equivalent(pa, pb, ec) && !ec) return true;
    if (!ec) return false;  // both exist and are different files
    // Reached when the files could not be compared, for instance because one does not exist yet;
    // the names are then compared with their existing part resolved.
    const stdfs::path na = stdfs::weakly_canonical(pa, ec);
    if (ec) return false;
    const stdfs::path nb = stdfs::weakly_canonical(pb, ec);
    if (ec) return false;
#ifdef _WIN32
    // Windows file names compare without case.
    auto lower = [](std::wstring s) {
        for (auto& c : s)
            if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        return s;
    };
    return lower(na.native()) == lower(nb.native());
#else
    return na == nb;
#endif
}

EngineLock::~EngineLock() { release(); }

}  // namespace dbtool::fs
