// The folder's steps on Linux: openat and friends relative to the folder's
// own descriptor, O_NOFOLLOW on every name, the type, the link count and the
// owner checked on the opened file itself.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/folder/Folder.h"

namespace dbtool::fs {

namespace {

// Reads errno, so it has to come straight after the call that failed: a close or another system
// call in between could put its own code there. The constant false lets a caller write `return
// failed(...)`.
bool failed(std::string* why, const std::string& what) {
    if (why) *why = what + ": " + std::strerror(errno);
    return false;
}

bool refused(std::string* why, const std::string& what) {
    if (why) *why = what;
    return false;
}

// The file behind `fd` may be written by this run: a plain file with one
// name, owned by this run's user, the administrator or the folder's owner.
bool plainFile(int fd, const struct stat& folder, const std::string& path, std::string* why) {
    // Asked of the open descriptor and not of the name, so the answer holds for the very file that
    // is written later, even if the name is given to something else meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed(why, path);
    if (!S_ISREG(st.st_mode)) return refused(why, path + " is not a plain file: not used");
    if (st.st_nlink != 1) return refused(why, path + " has another name as well (a hard link): not used");
    if (st.st_uid != ::geteuid() && st.st_uid != 0 && st.st_uid != folder.st_uid)
        return refused(why, path + " belongs to another user (uid " + std::to_string(st.st_uid) + "): not used");
    return true;
}

std::string linkRefusal(const std::string& path) { return path + " is a symbolic link: not followed"; }

// The permission bits of `like` (never writable by others) and its group.
bool narrow(int fd, const std::string& likeFile, const std::string& path, std::string* why) {
    // `like` is looked up by its path and through links, `st` on the open descriptor: only the
    // latter is changed here.
    struct stat like {}, st {};
    if (::stat(likeFile.c_str(), &like) != 0) return failed(why, likeFile);
    if (::fstat(fd, &st) != 0) return failed(why, path);
    if (!S_ISREG(st.st_mode)) return refused(why, path + " is not a plain file: not used");
    // Keeps read and write bits only, less the write bit of others: 0666 becomes 0664, 0750
    // becomes 0640.
    mode_t mode = like.st_mode & 0666 & ~static_cast<mode_t>(S_IWOTH);
    // The group comes before the mode because the mode depends on it. Where the group cannot be
    // given, the group bits go, so 0660 ends as 0600 and the call can still return true;
    // createLike compares afterwards for that reason. The uid of -1 leaves the owner as it is.
    if (st.st_gid != like.st_gid && ::fchown(fd, static_cast<uid_t>(-1), like.st_gid) != 0)
        mode &= ~static_cast<mode_t>(070);  // the database's group rights are not for our group
    // The comparison covers 07777, so a set-uid, set-gid or sticky bit on the file counts as a
    // difference and is cleared as well.
    if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) return failed(why, path);
    return true;
}

}  // namespace

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

bool Folder::open(const std::string& path, std::string* why) {
    if (fd_ >= 0) ::close(fd_);
    // Trailing slashes go, since "/backup/" would make the system follow a link at "/backup"
    // despite O_NOFOLLOW. A lone "/" stays.
    path_ = path;
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
    fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ >= 0) return true;
    // With O_DIRECTORY and O_NOFOLLOW together a link can come back as ENOTDIR and not as ELOOP,
    // so both lead to the closer look below; an ordinary file in the folder's place gives ENOTDIR
    // too and fails there.
    if (errno != ELOOP && errno != ENOTDIR) return failed(why, path_);
    struct stat link {};
    if (::lstat(path_.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return failed(why, path_);
    // A link the administrator or this user made (a backup disk mounted
    // elsewhere) is theirs to make; one of anyone else's is not followed.
    if (link.st_uid != 0 && link.st_uid != ::geteuid())
        return refused(why, path_ + " is a symbolic link of another user's (uid " + std::to_string(link.st_uid) +
                                "): not followed; give the folder itself");
    // The same opening without O_NOFOLLOW, reached only after the link's owner was accepted.
    fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd_ >= 0 || failed(why, path_);
}

bool Folder::isOpen() const { return fd_ >= 0; }

std::string Folder::pathOf(const std::string& name) const { return path_ + "/" + name; }

std::vector<std::string> Folder::names() const {
    std::vector<std::string> names;
    if (fd_ < 0) return names;
    // A fresh opening of the same folder with a read position of its own. A dup of fd_ would share
    // the position, and a second listing would start at the end of the first. It also leaves fd_
    // open when closedir closes the copy.
    const int copy = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return names;
    DIR* d = ::fdopendir(copy);
    // From here a successful fdopendir owns `copy`; only on failure is it still ours to close.
    if (!d) {
        ::close(copy);
        return names;
    }
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    ::closedir(d);
    return names;
}

bool Folder::look(const std::string& name, FileInfo& info) const {
    struct stat st {};
    // Looks without opening, so a pipe or device is not touched; a link is described itself and
    // comes out as not plain.
    if (fd_ < 0 || ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    info.plain = S_ISREG(st.st_mode) && st.st_nlink == 1;
    info.size = static_cast<std::uint64_t>(st.st_size);
    // Negative when the file's time lies ahead of this machine's clock.
    info.ageSeconds = static_cast<std::int64_t>(std::time(nullptr)) - static_cast<std::int64_t>(st.st_mtime);
    return true;
}

bool Folder::read(const std::string& name, std::string& content, std::string* why) const {
    content.clear();
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer; on a plain file it
    // changes nothing.
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? refused(why, linkRefusal(pathOf(name))) : failed(why, pathOf(name));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        return refused(why, pathOf(name) + (S_ISREG(st.st_mode) ? " has another name as well (a hard link): not read"
                                                                 : " is not a plain file: not read"));
    }
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
        // An interrupted read is repeated. On a real error `content` keeps what was read so far,
        // so it counts only when the result is true.
        if (n < 0) {
            if (errno == EINTR) continue;
            // The message is made before the close, which could change errno.
            const bool ok = failed(why, pathOf(name));
            ::close(fd);
            return ok;
        }
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

Folder::Append Folder::append(const std::string& name, const std::string& text, const std::string& likeFile,
                              std::string* why) {
    struct stat folder {};
    // The comma drops the false of failed() and returns the Append value; the returns below work
    // the same way.
    if (fd_ < 0 || ::fstat(fd_, &folder) != 0) return failed(why, path_), Append::Refused;
    const int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool created = true;
    // O_EXCL first tells whether this call made the file, which decides about its rights and the
    // folder flush below. It starts as 0600, so nobody else can open it by its mode before
    // narrow() has set the final bits.
    int fd = ::openat(fd_, name.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::openat(fd_, name.c_str(), flags);
    }
    if (fd < 0) {
        if (errno == ELOOP || errno == EEXIST) return refused(why, linkRefusal(pathOf(name))), Append::Refused;
        if (errno == ENXIO) return refused(why, pathOf(name) + " is not a plain file: not used"), Append::Refused;
        return failed(why, pathOf(name)), Append::NotWritten;
    }
    // Closes on every return below. The close also gives up the flock, so cutting back a failed
    // write still happens under the lock.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (!plainFile(fd, folder, pathOf(name), why)) return Append::Refused;
    // A failed narrow() does not stop the append: the new file then keeps its tight 0600.
    if (created) {
        (void)narrow(fd, likeFile, pathOf(name), nullptr);
    } else {
        // Only the owner's own run takes the bit away, for instance 0666 to 0664; the other bits
        // stay.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && (st.st_mode & S_IWOTH) && st.st_uid == ::geteuid())
            (void)::fchmod(fd, st.st_mode & 07777 & ~static_cast<mode_t>(S_IWOTH));
    }
    // Whole lines from concurrent runs: one writer at a time, and the length
    // before the write is the one to go back to.
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return failed(why, pathOf(name)), Append::NotWritten;
    // Read only once the lock is held. A length from before the wait could miss another run's
    // lines, and cutting back to it would delete them.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed(why, pathOf(name)), Append::NotWritten;
    std::string data;
    if (st.st_size > 0) {
        // A torn last line (a crash in an earlier append) is closed first.
        char last = '\n';
        // With "abc" in the file and "def\n" to add, "\ndef\n" is written; on failure the file
        // goes back to 3 bytes, the added line end included.
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') data += '\n';
    }
    data += text;
    std::size_t done = 0;
    while (done < data.size()) {
        // A write may take only part of the data, so `done` moves on by what was taken. O_APPEND
        // puts each piece at the end of the file.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so a full disk is reported for it. The code is
            // kept aside because ftruncate may overwrite errno before the message is made.
            const int e = n < 0 ? errno : ENOSPC;
            (void)::ftruncate(fd, st.st_size);
            errno = e;
            return failed(why, pathOf(name)), Append::NotWritten;
        }
        done += static_cast<std::size_t>(n);
    }
    // Text that did not surely reach the disk counts as not written and is cut off too, so a
    // caller can append it again without doubling it.
    if (::fdatasync(fd) != 0) {
        const int e = errno;
        (void)::ftruncate(fd, st.st_size);
        errno = e;
        return failed(why, pathOf(name)), Append::NotWritten;
    }
    // A new file's name lives in the folder, which needs its own flush to outlast a crash.
    if (created) (void)::fsync(fd_);
    return Append::Done;
}

bool Folder::flush(const std::string& name, std::string* why) {
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? refused(why, linkRefusal(pathOf(name))) : failed(why, pathOf(name));
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) refused(why, pathOf(name) + " is not a plain file: not used");
    // fsync works on a descriptor opened for reading, so no write right to the file is needed.
    if (ok && ::fsync(fd) != 0) ok = failed(why, pathOf(name));
    ::close(fd);
    return ok;
}

bool Folder::flushFolder(std::string* why) { return ::fsync(fd_) == 0 || failed(why, path_); }

bool Folder::renameNoReplace(const std::string& from, const std::string& to, bool& taken, std::string* why) {
    taken = false;
    struct stat st {};
    if (::fstatat(fd_, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(why, pathOf(from));
    if (!S_ISREG(st.st_mode)) return refused(why, pathOf(from) + " is not a plain file: not renamed");
    if (::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL comes from a file system without the flag, ENOSYS from a kernel without the call.
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: a hard link refuses an existing name as well.
        if (::linkat(fd_, from.c_str(), fd_, to.c_str(), 0) == 0) {
            // For a moment the file has both names. If the old one cannot be removed, the new one
            // is taken back, so the file is left under `from`, and the first error is the one
            // reported.
            if (::unlinkat(fd_, from.c_str(), 0) == 0) return true;
            const int e = errno;
            ::unlinkat(fd_, to.c_str(), 0);
            errno = e;
        }
    }
    // Either way of renaming reports an existing `to` as EEXIST, so one test serves both.
    taken = errno == EEXIST;
    return failed(why, pathOf(to));
}

bool Folder::remove(const std::string& name, std::string* why) {
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || failed(why, pathOf(name));
    if (S_ISLNK(st.st_mode)) return refused(why, linkRefusal(pathOf(name)));
    if (!S_ISREG(st.st_mode)) return refused(why, pathOf(name) + " is not a plain file: not deleted");
    // A file that vanished between the look and this call counts as removed, like one that was
    // missing from the start.
    return ::unlinkat(fd_, name.c_str(), 0) == 0 || errno == ENOENT || failed(why, pathOf(name));
}

bool Folder::createLike(const std::string& name, const std::string& likeFile, std::string* why) {
    struct stat like {}, folder {}, st {};
    if (fd_ < 0 || ::fstat(fd_, &folder) != 0) return failed(why, path_);
    if (::stat(likeFile.c_str(), &like) != 0) return failed(why, likeFile);
    // O_EXCL fails on an existing name, a link included, so the unlink at the end can only follow
    // a creation by this call.
    const int fd = ::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failed(why, pathOf(name));
    // The server, the file's owner or of its group, must be able to write it.
    bool ok = plainFile(fd, folder, pathOf(name), why) && narrow(fd, likeFile, pathOf(name), why);
    // Only root can give a file away; another user's run relies on the shared group, which the
    // next check looks at.
    if (ok && ::geteuid() == 0 && like.st_uid != 0 && ::fchown(fd, like.st_uid, static_cast<gid_t>(-1)) != 0)
        ok = failed(why, pathOf(name));
    // Read back from the file, because narrow() succeeds even when it had to drop the group bits.
    // With `likeFile` at 0660 and a group this run may not give, the file stands at 0600, differs,
    // and is removed again.
    if (ok && (::fstat(fd, &st) != 0 || (st.st_uid != like.st_uid && st.st_gid != like.st_gid) ||
               (st.st_mode & 07777) != (like.st_mode & 0666 & ~static_cast<mode_t>(S_IWOTH))))
        ok = refused(why, pathOf(name) + " cannot get the owner, group and rights of " + likeFile);
    ::close(fd);
    if (!ok) ::unlinkat(fd_, name.c_str(), 0);
    return ok;
}

bool Folder::narrowLike(const std::string& name, const std::string& likeFile, std::string* why) {
    // Changing group and mode needs ownership, not write access, so opening for reading is enough.
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? refused(why, linkRefusal(pathOf(name))) : failed(why, pathOf(name));
    const bool ok = narrow(fd, likeFile, pathOf(name), why);
    ::close(fd);
    return ok;
}

Folder::Use Folder::inUse(const std::string& name) const {
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Use::Unknown;
    // A write lease is granted only while no other descriptor has the file open.
    Use use = Use::Unknown;
    // This descriptor is itself the one opening a lease allows. A file system without leases, or a
    // file of another user for a run without that privilege, gives some other error and stays
    // Unknown.
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        // The lease is handed back at once, so the answer is true for this moment only.
        use = Use::Free;
        (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else if (errno == EAGAIN || errno == EBUSY) {
        use = Use::Busy;
    }
    ::close(fd);
    return use;
}

}  // namespace dbtool::fs
