// The file steps that std::filesystem does on POSIX systems, and what is the
// same everywhere; the rest is in filesystem/posix and filesystem/win32. The
// Windows exe has its own (filesystem/win32): std::filesystem would bring the
// file streams and the locale facets into it, about 900 KB of the i686 build.
#include "platform/filesystem/FileSystem.h"

#ifndef _WIN32
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#endif

namespace dbtool::fs {

#ifndef _WIN32
namespace stdfs = std::filesystem;

namespace {
stdfs::path pathOf(const std::string& utf8) { return stdfs::path(utf8); }
}  // namespace

// symlink_status looks at the link itself, so a dangling link still counts as a taken name. An
// error such as a refused folder gives false.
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
    bool found = false;
    const stdfs::path skip = pathOf(except);
    // A folder that cannot be opened sets ec at once, so the loop never runs and the result is 0.
    for (stdfs::directory_iterator it(pathOf(directory), ec), end; !ec && it != end; it.increment(ec)) {
        const stdfs::path& p = it->path();
        if (p.extension() != pathOf(extension) || p == skip) continue;
        // This error code is separate from the loop's: a file that vanishes during the walk is
        // skipped without ending it.
        std::error_code e;
        if (!it->is_regular_file(e) || e) continue;
        const auto t = it->last_write_time(e);
        // Without the found flag the first file would be measured against the clock's zero, and
        // file times may lie before that. Of two files with equal times, the one met first stays.
        if (e || (found && t <= newest)) continue;
        const auto n = it->file_size(e);
        if (e) continue;
        newest = t;
        size = static_cast<std::uint64_t>(n);
        found = true;
    }
    return size;
}

bool samePath(const std::string& a, const std::string& b) {
    const stdfs::path pa = pathOf(a), pb = pathOf(b);
    std::error_code ec;
    if (stdfs::equivalent(pa, pb, ec) && !ec) return true;
    if (!ec) return false;  // both exist and are different files
    // weakly_canonical resolves the part that exists and tidies the rest by text, so a file not
    // yet created can still be compared: with a plain folder /data, "/data/./new.fdb" and
    // "/data/new.fdb" come out equal.
    const stdfs::path na = stdfs::weakly_canonical(pa, ec);
    if (ec) return false;
    const stdfs::path nb = stdfs::weakly_canonical(pb, ec);
    if (ec) return false;
    return na == nb;
}

std::string absolutePath(const std::string& path) {
    if (path.empty()) return path;
    std::string whole = path;
    if (path[0] != '/') {
        std::string here(4096, '\0');
        while (!::getcwd(here.data(), here.size())) {
            if (errno != ERANGE) return path;  // no current folder to name: the path as given
            here.resize(here.size() * 2);
        }
        // The buffer is padded with nulls after the folder's name; c_str() drops them before the
        // path is appended.
        whole = std::string(here.c_str()) + "/" + path;
    }
    std::string out;
    // Walks from slash to slash: "/srv//db/./a.fdb" gives the parts "", "srv", "", "db", "." and
    // "a.fdb", and comes out as "/srv/db/a.fdb".
    for (std::size_t from = 0; from < whole.size();) {
        std::size_t to = whole.find('/', from);
        if (to == std::string::npos) to = whole.size();
        const std::string part = whole.substr(from, to - from);
        if (!part.empty() && part != ".") out += "/" + part;
        from = to + 1;
    }
    return out.empty() ? "/" : out;
}
#endif

// The candidates are base and base.2 to base.1000, a thousand names in all. The answer holds for
// the moment of the check and reserves nothing, so a rename to it still needs renameNoReplace to
// be sure of not replacing a file.
std::string freeName(const std::string& base) {
    if (!exists(base)) return base;
    for (int n = 2; n <= 1000; ++n) {
        const std::string name = base + "." + std::to_string(n);
        if (!exists(name)) return name;
    }
    return {};
}

EngineLock::~EngineLock() { release(); }

namespace {
bool isSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

std::size_t lastSeparator(const std::string& path) {
    // The index is unsigned, so it is tested before it is lowered: the body sees size-1 down to 0,
    // and an empty path never enters it.
    for (std::size_t i = path.size(); i-- > 0;)
        if (isSeparator(path[i])) return i;
    return std::string::npos;
}
}  // namespace

std::string fileNameOf(const std::string& path) {
    const std::size_t sep = lastSeparator(path);
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string parentOf(const std::string& path) {
    std::size_t sep = lastSeparator(path);
    if (sep == std::string::npos) return {};
    // Kept so that a path whose separators all stand at the front keeps each of them: "//a" gives
    // "//".
    const std::size_t last = sep;
    while (sep > 0 && isSeparator(path[sep - 1])) --sep;  // "a//b" is "a"
    if (sep == 0) return path.substr(0, last + 1);        // the root stays "/"
#ifdef _WIN32
    if (sep == 2 && path[1] == ':') return path.substr(0, 3);  // "C:\\", not "C:"
#endif
    return path.substr(0, sep);
}

std::string extensionOf(const std::string& path) {
    const std::string name = fileNameOf(path);
    if (name == "." || name == "..") return {};
    const std::size_t dot = name.rfind('.');
    // A dot in first place starts a hidden name, not an ending. "a.tar.gz" gives ".gz", and "a."
    // gives ".".
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot);
}

}  // namespace dbtool::fs
