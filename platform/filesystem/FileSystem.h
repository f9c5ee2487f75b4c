#pragma once
// Files and directories named by UTF-8 paths taken exactly as given (nothing
// trimmed or normalised). Where a step can fail, `why` receives the system's
// own words for the failure.
#include <cstdint>
#include <string>
#include <vector>

namespace dbtool::fs {

// The platform's path separator: "\\" on Windows, "/" elsewhere.
#ifdef _WIN32
inline constexpr const char* separator = "\\";
#else
inline constexpr const char* separator = "/";
#endif

bool isDirectory(const std::string& path);
// An existing file that is not a directory.
bool isFile(const std::string& path);
// Creates one directory level; returns 0 or the system's error code
// (Windows numbering: 2, 3, 5, 183 for an existing name, ...).
std::uint32_t createDirectory(const std::string& path);
// As createDirectory, for a directory that whoever may write its parent must
// be able to write too (the server's user among them): on Linux it takes the
// parent's group, permission bits and default ACL. On Windows the new
// directory inherits its parent's ACL anyway.
std::uint32_t createDirectoryLikeParent(const std::string& path, const std::string& parent);

// Something of that name exists (a file, a directory, a dangling link).
bool exists(const std::string& path);

// The size of a file in bytes; 0 when there is none (or it cannot be read).
std::uint64_t size(const std::string& path);

// The size of the newest file (by its time of change) in `directory` whose
// name ends in `extension`, other than `except`; 0 when there is none.
std::uint64_t newestFileSize(const std::string& directory, const std::string& extension, const std::string& except);

// Removes a file; a few short retries, since the server may close a file it
// has just written a moment after it reports the end. True when nothing of
// that name is left.
bool removeFile(const std::string& path, std::string* why = nullptr);

// Renames `from` to `to`, replacing a file `to` (on Windows a file someone
// holds open is not renamed; the rename is write-through). With `retries`,
// tries again every 100 ms that many times. The directory is not flushed.
bool renameFile(const std::string& from, const std::string& to, int retries = 0, std::string* why = nullptr);

// Renames `from` to `to` only while nothing is called `to`: an existing file
// is never replaced, not even by a race with another program (Linux
// renameat2 RENAME_NOREPLACE, else a hard link; Windows MoveFileExW without
// replacing, write-through).
bool renameNoReplace(const std::string& from, const std::string& to, int retries = 0, std::string* why = nullptr);

// Makes what was written to the file durable: fsync, on Windows
// FlushFileBuffers.
bool flushFile(const std::string& path, std::string* why = nullptr);

// Makes the directory's names durable (a new file, a rename, a removal): an
// fsync of the directory on POSIX. Windows cannot flush a directory; its
// renames here are write-through instead and this does nothing.
bool flushDirectory(const std::string& path, std::string* why = nullptr);

// Exchanges the files named `a` and `b` in one atomic step (Linux
// renameat2 RENAME_EXCHANGE). Unsupported where the system or the file
// system has no such step (Windows, some network file systems): nothing has
// changed then.
enum class Exchange { Done, Unsupported, Failed };
Exchange exchangeFiles(const std::string& a, const std::string& b, std::string* why = nullptr);

// What tells a file apart from every other on the machine and stays with it
// through renames: device and inode, volume and file index. Empty when there
// is no such file.
std::string fileIdentity(const std::string& path);

// What changes when the file's content is written: its size and time of
// last change ("size:time"). Empty when there is no such file.
std::string fileVersion(const std::string& path);

// The bytes free for this user on the volume of `directory`; 0 when unknown.
std::uint64_t freeSpace(const std::string& directory);

// `base`, or `base` followed by ".2", ".3", ... : the first name that nothing
// has yet; empty when a thousand are taken.
std::string freeName(const std::string& base);

// The two paths name the same file: the same inode or file index, or, when
// either cannot be looked at, the same absolute path.
bool samePath(const std::string& a, const std::string& b);

// A regular file itself (not a directory, nor a link to a file).
bool isRegularFile(const std::string& path);
// The names in a directory ("." and ".." left out); none when it cannot be read.
std::vector<std::string> namesIn(const std::string& directory);
// Removes a file: one attempt, no retries. True on success.
bool removeOnce(const std::string& path);
// The system's words for why this thread's last failed call failed.
std::string lastErrorText();

// A path's last part, what stands before it (without the separator), and the
// last part's ending from its last "." (".gbk"; none for ".name"): by the text
// alone, as std::filesystem::path splits it.
std::string fileNameOf(const std::string& path);
std::string parentOf(const std::string& path);
std::string extensionOf(const std::string& path);

// `path` made absolute against this process's current folder, with "."
// parts and repeated separators dropped (".." stays: a link may stand
// before it). The server resolves a relative path against its own folder.
// Empty stays empty; on Windows the system's GetFullPathNameW decides.
std::string absolutePath(const std::string& path);

// An exclusive advisory lock on a database file, the lock the Firebird engine
// takes on every database it opens on Linux: taking it proves no engine of
// any instance has the file open, and holding it keeps engines out. On
// Windows the engine opens the file without sharing, so a rename of an open
// file fails by itself; there this holds nothing.
class EngineLock {
public:
    EngineLock() = default;
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;
    ~EngineLock();

    // False when an engine holds the file. A file that is missing or cannot
    // be opened for reading counts as not held (nothing to learn from it).
    bool take(const std::string& path);
    void release();

private:
    int fd_ = -1;
};

// A small file of this process's alone while open: another process that
// opens it is refused (Linux: an exclusive flock; Windows: no sharing). It
// is created when missing and stays on disk.
class ExclusiveFile {
public:
    ExclusiveFile() = default;
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;
    ~ExclusiveFile();

    enum class Open { Done, Busy, Failed };
    Open open(const std::string& path, std::string* why = nullptr);
    bool isOpen() const;
    // The whole content (up to 64 KB); empty when none or not open.
    std::string read();
    // Replaces the content and flushes the file.
    bool rewrite(const std::string& text, std::string* why = nullptr);
    void close();
    // Closes it and, when it is empty, removes it (`path` is where it was opened).
    void closeRemovingIfEmpty(const std::string& path);

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace dbtool::fs
