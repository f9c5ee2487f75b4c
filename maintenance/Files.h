#pragma once
// The file steps of a restore and of a failed backup's clean-up: test, remove,
// rename over, compare and lock files named by UTF-8 paths.
#include <cstdint>
#include <filesystem>
#include <string>

namespace dbtool::maintenance::files {

// A UTF-8 path as the file system takes it (UTF-16 on Windows).
std::filesystem::path pathOf(const std::string& utf8);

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
bool removeFile(const std::string& path);

// Renames `from` to `to`, replacing a file `to` (MoveFileExW with
// MOVEFILE_REPLACE_EXISTING on Windows, where a file someone holds open is
// not renamed). With `retries`, tries again every 100 ms that many times.
// True on success.
bool renameFile(const std::string& from, const std::string& to, int retries = 0);

// The two paths name the same file: the same inode or file index, or, when
// either cannot be looked at, the same absolute path.
bool samePath(const std::string& a, const std::string& b);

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

}  // namespace dbtool::maintenance::files
