// The file steps on Linux: the system's calls, errno's words for a failure.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/filesystem/FileSystem.h"
#include "platform/filesystem/Retries.h"

namespace dbtool::fs {

using detail::failed;
using detail::withRetries;

// lstat does not follow a link, so a link to a file is refused here although isFile accepts it.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads errno as it stands, so it must be called before anything else that could change it.
std::string lastErrorText() { return std::strerror(errno); }

// The names come in the order readdir gives them, unsorted. A folder that cannot be opened looks
// the same as an empty one.
std::vector<std::string> namesIn(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(directory.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

bool removeOnce(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool isDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whatever is not a directory passes, devices and sockets included; a link is judged by its
// target.
bool isFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Common errors are turned into Windows numbers so that a caller can test one set of codes on both
// systems; the rest pass as errno's own value. The mode 0777 is narrowed by the process's umask.
std::uint32_t createDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    switch (errno) {
        case EEXIST: return 183;  // ERROR_ALREADY_EXISTS
        case ENOENT: return 3;    // ERROR_PATH_NOT_FOUND
        case ENOTDIR: return 3;
        case EACCES:
        case EPERM:
        case EROFS: return 5;  // ERROR_ACCESS_DENIED
        case ENAMETOOLONG: return 206;
        case ENOSPC: return 112;
        default: return static_cast<std::uint32_t>(errno);
    }
}

std::uint32_t createDirectoryLikeParent(const std::string& path, const std::string& parent) {
    if (const std::uint32_t code = createDirectory(path)) return code;
    struct stat above {}, made {};
    // From here on the directory exists, so the result is 0 even if its group or permissions
    // cannot be adjusted.
    if (::stat(parent.c_str(), &above) != 0 || ::stat(path.c_str(), &made) != 0) return 0;
    // A parent with a default ACL has already given it to the new directory;
    // a chmod would narrow its mask.
    if (::getxattr(parent.c_str(), "system.posix_acl_default", nullptr, 0) > 0) {
        // A user id of -1 leaves the owner as it is; just the group changes.
        if (made.st_gid != above.st_gid) (void)::chown(path.c_str(), static_cast<uid_t>(-1), above.st_gid);
        return 0;
    }
    // An ordinary user may give a directory only to a group they belong to, so this chown can
    // fail; the mode below then depends on it.
    const bool sameGroup =
        made.st_gid == above.st_gid || ::chown(path.c_str(), static_cast<uid_t>(-1), above.st_gid) == 0;
    // The mask keeps the setgid and sticky bits and drops the file type. If the group could not be
    // taken over, a parent of 02775 and a new directory of 0755 give 0705 from the parent plus 050
    // from the new one, so 0755: the parent's group bits never go to a different group.
    mode_t mode = above.st_mode & 07777;
    // The parent's group rights belong to its group, not to ours.
    if (!sameGroup) mode = (mode & ~static_cast<mode_t>(02070)) | (made.st_mode & 070);
    (void)::chmod(path.c_str(), mode);
    return 0;
}

bool removeFile(const std::string& path, std::string* why) {
    for (int attempt = 0;; ++attempt) {
        // A name that is already gone counts as success, so calling this twice does no harm.
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
        if (errno == EISDIR || errno == EPERM) {
            // unlink refuses a directory with EISDIR (or EPERM); so does a
            // remove of a non-empty one: nothing a retry mends.
            if (::rmdir(path.c_str()) == 0) return true;
            return failed(why);
        }
        // Attempts run from 0 to 10: eleven tries with ten waits of 100 ms, about a second in all.
        if (attempt == 10) return failed(why);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool renameFile(const std::string& from, const std::string& to, int retries, std::string* why) {
    // rename replaces an existing file in one step, so no moment passes in which `to` is missing.
    return withRetries(retries, why, [&] { return ::rename(from.c_str(), to.c_str()) == 0; });
}

bool renameNoReplace(const std::string& from, const std::string& to, int retries, std::string* why) {
    // withRetries takes the error text from errno once the last try has failed, so each way out of
    // this step must leave the errno of the real failure.
    return withRetries(retries, why, [&] {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
        // Other errors, among them an existing `to`, go back to the retry loop; just a missing
        // system call or flag leads on to the hard link.
        if (errno != EINVAL && errno != ENOSYS) return false;
        // A file system without the flag: a hard link refuses an existing
        // name just as well.
        if (::link(from.c_str(), to.c_str()) != 0) return false;
        // Between link and unlink the file has both names.
        if (::unlink(from.c_str()) == 0) return true;
        // The old name could not be removed, so the new one is taken back and the file is left
        // under its old name. That second unlink may overwrite errno, hence the copy.
        const int e = errno;
        ::unlink(to.c_str());
        errno = e;
        return false;
    });
}

namespace {
// fsync of what `fd` names, then closed; the error of the fsync kept.
bool flushed(int fd, bool directory, std::string* why) {
    // The callers pass the result of open directly, so errno still holds the reason it failed.
    if (fd < 0) return failed(why);
    // A file system that cannot flush a directory keeps nothing to flush.
    const bool ok = ::fsync(fd) == 0 || (directory && errno == EINVAL);
    // close may change errno, and failed() reads it afterwards.
    const int e = errno;
    ::close(fd);
    errno = e;
    return ok || failed(why);
}
}  // namespace

bool flushFile(const std::string& path, std::string* why) {
    return flushed(::open(path.c_str(), O_RDONLY | O_CLOEXEC), false, why);
}

bool flushDirectory(const std::string& path, std::string* why) {
    // An empty path means the current folder, which fits parentOf: it returns an empty string for
    // a bare file name.
    return flushed(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), true, why);
}

Exchange exchangeFiles(const std::string& a, const std::string& b, std::string* why) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return Exchange::Done;
    // Decided before failed() runs, since building the error text may change errno. `why` is
    // filled in for Unsupported too.
    const bool unsupported = errno == EINVAL || errno == ENOSYS || errno == ENOTSUP;
    failed(why);
    return unsupported ? Exchange::Unsupported : Exchange::Failed;
}

std::string fileIdentity(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    // stat follows links, so a link has the identity of its target.
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::string fileVersion(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    // The time is in nanoseconds: 4096 bytes changed at 5 s and 20 ns give "4096:5000000020".
    const long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return std::to_string(st.st_size) + ":" + std::to_string(ns);
}

std::uint64_t freeSpace(const std::string& directory) {
    struct statvfs v {};
    if (::statvfs(directory.empty() ? "." : directory.c_str(), &v) != 0) return 0;
    // f_bavail leaves out the blocks reserved for root and is counted in units of f_frsize.
    // Widening before the product keeps large volumes from overflowing where these fields are 32
    // bits wide.
    return static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
}

ExclusiveFile::~ExclusiveFile() { close(); }

ExclusiveFile::Open ExclusiveFile::open(const std::string& path, std::string* why) {
    // One object holds one file at a time; if the new open fails, the object stays closed.
    close();
    // O_NOFOLLOW refuses a link as the last part of the path, so rewrite cannot empty a file that
    // a link points to.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        failed(why);
        return Open::Failed;
    }
    // The lock belongs to this open of the file, so a second open within the same process is
    // refused as well. LOCK_NB returns at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        failed(why);
        ::close(fd);
        return busy ? Open::Busy : Open::Failed;
    }
    fd_ = fd;
    return Open::Done;
}

bool ExclusiveFile::isOpen() const { return fd_ >= 0; }

std::string ExclusiveFile::read() {
    std::string text;
    if (fd_ < 0) return text;
    char buf[4096];
    // pread carries its own offset, so each call starts at the beginning whatever was read before.
    // The limit is tested before each piece: full pieces stop at 16 x 4096 = 65536 bytes.
    for (off_t at = 0; text.size() < 65536;) {
        const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

bool ExclusiveFile::rewrite(const std::string& text, std::string* why) {
    if (fd_ < 0) return false;
    // The old content goes first, so a write that fails later leaves the file empty or cut short.
    if (::ftruncate(fd_, 0) != 0) return failed(why);
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0) return failed(why);
        // pwrite may take less than it was offered; the next round goes on from there.
        done += static_cast<std::size_t>(n);
    }
    return ::fsync(fd_) == 0 || failed(why);
}

void ExclusiveFile::closeRemovingIfEmpty(const std::string& path) {
    // The size comes from the open descriptor but the removal goes by name, so `path` must still
    // name the same file.
    struct stat st {};
    // Removed while still locked: whoever opens it meanwhile finds it busy.
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size == 0) ::unlink(path.c_str());
    close();
}

void ExclusiveFile::close() {
    if (fd_ < 0) return;
    ::close(fd_);  // the flock goes with the descriptor
    fd_ = -1;
}

bool EngineLock::take(const std::string& path) {
    release();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // fd_ stays -1 here, so true does not by itself mean that a lock is held.
    if (fd < 0) return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Just a lock held elsewhere gives false. Another error, such as a file system without
        // locks, counts as not held.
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

}  // namespace dbtool::fs
