/*
 * Gives the maintenance code its steps on single files: existence, size, removal, renaming,
 * comparison and a lock. Paths arrive as UTF-8 strings and pass through pathOf, except the one
 * EngineLock opens directly. Failures come back as false or 0 through error codes. Removal and
 * renaming retry with short pauses, so a caller can block for a while. EngineLock keeps one
 * descriptor between take and release, and its destructor releases it.
 */
#include "maintenance/Files.h"

#include <chrono>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace dbtool::maintenance::files {

namespace stdfs = std::filesystem;

// Windows needs the char8_t string: built from plain char, a path there would be read in the
// system's code page. Elsewhere the bytes are used as they are.
stdfs::path pathOf(const std::string& utf8) {
#ifdef _WIN32
    return stdfs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
#else
    return stdfs::path(utf8);
#endif
}

// Looks at the name itself without following a link, so a dangling link counts as existing.
bool exists(const std::string& path) {
    std::error_code ec;
    return stdfs::symlink_status(pathOf(path), ec).type() != stdfs::file_type::not_found && !ec;
}

std::uint64_t size(const std::string& path) {
    std::error_code ec;
    const auto n = stdfs::file_size(pathOf(path), ec);
    return ec ? 0 : static_cast<std::uint64_t>(n);
}

std::uint64_t newestFileSize(const std::string& directory, const std::string& extension, const std::string& except) {
    std::error_code ec;
    std::uint64_t size = 0;
    stdfs::file_time_type newest{};
    // Marks the first match, because the file clock's epoch is unspecified and a default time may
    // be later than real ones.
    bool found = false;
    const stdfs::path skip = pathOf(except);
    for (stdfs::directory_iterator it(pathOf(directory), ec), end; !ec && it != end; it.increment(ec)) {
        const stdfs::path& p = it->path();
        if (p.extension() != pathOf(extension) || p == skip) continue;
        std::error_code e;
        if (!it->is_regular_file(e) || e) continue;
        const auto t = it->last_write_time(e);
        if (e || (found && t <= newest)) continue;
        const auto n = it->file_size(e);
        if (e) continue;
        // Set after both reads succeed, so a file whose size cannot be read never displaces an
        // earlier choice.
        newest = t;
        size = static_cast<std::uint64_t>(n);
        found = true;
    }
    return size;
}

bool removeFile(const std::string& path) {
    const stdfs::path p = pathOf(path);
    for (int attempt = 0;; ++attempt) {
        std::error_code ec;
        stdfs::remove(p, ec);
        // The outcome is judged by absence, so a file already gone is success. Eleven tries with
        // ten pauses take about a second.
        if (!exists(path)) return true;
        if (attempt == 10) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool renameFile(const std::string& from, const std::string& to, int retries) {
    for (int attempt = 0;; ++attempt) {
        std::error_code ec;
        stdfs::rename(pathOf(from), pathOf(to), ec);
        if (!ec) return true;
        // With retries = 3 there are up to four tries and three pauses; 0 means a single try.
        if (attempt >= retries) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool samePath(const std::string& a, const std::string& b) {
    const stdfs::path pa = pathOf(a), pb = pathOf(b);
    std::error_code ec;
    if (stdfs::equivalent(pa, pb, ec) && !ec) return true;
    if (!ec) return false;  // both exist and are different files
    // Paths that cannot be compared as files are compared by name, with links in the existing part
    // resolved and ".." removed.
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

#ifndef _WIN32
// False means another holder has the lock. True can also mean the file could not be opened or
// locked for another reason, and then nothing is held.
bool EngineLock::take(const std::string& path) {
    release();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read before close, which may overwrite errno.
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return !held;
    }
    fd_ = fd;
    return true;
}

void EngineLock::release() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}
#else
bool EngineLock::take(const std::string&) { return true; }
void EngineLock::release() {}
#endif

}  // namespace dbtool::maintenance::files
