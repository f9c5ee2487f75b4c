#pragma once
// A folder opened once, and the files in it reached through that opening,
// never through a link: the file work of a run as root, SYSTEM or an
// administrator in Arhiv and beside the database, where others (the server's
// account, whoever may write the database folder) can put a link or a
// junction in place of a file. Every step refuses a symbolic link, a reparse
// point, a file with a second name (a hard link) or anything but a plain
// file, and says so in `why`.
#include <cstdint>
#include <string>
#include <vector>

namespace dbtool::fs {

class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens the folder. A link in its place is followed only when it belongs
    // to this run's user or to the administrator, who set the machine up
    // (POSIX; Windows refuses a junction or link there).
    bool open(const std::string& path, std::string* why);
    bool isOpen() const;
    const std::string& path() const { return path_; }
    std::string pathOf(const std::string& name) const;

    // The names in the folder, "." and ".." left out.
    std::vector<std::string> names() const;

    struct FileInfo {
        bool plain = false;           // a plain file with one name
        std::uint64_t size = 0;
        std::int64_t ageSeconds = 0;  // since its last write
    };
    // False when nothing of that name can be looked at.
    bool look(const std::string& name, FileInfo& info) const;

    // The whole content of a plain file.
    bool read(const std::string& name, std::string& content, std::string* why) const;

    enum class Append { Done, NotWritten, Refused };
    // Appends `text` whole or not at all, under the file's lock (concurrent
    // runs append whole lines): on a failed write the file is cut back to
    // its earlier length. A last line without its line end is closed first.
    // A file this call creates gets the permission bits and group of
    // `likeFile`, never writable by others; an existing one writable by
    // others loses that. Flushed to disk before it returns Done.
    Append append(const std::string& name, const std::string& text, const std::string& likeFile, std::string* why);

    // A plain file's content to disk, and the folder's names.
    bool flush(const std::string& name, std::string* why);
    bool flushFolder(std::string* why);

    // Renames the plain file `from` to `to` in this folder without replacing
    // anything: false with `taken` when `to` exists.
    bool renameNoReplace(const std::string& from, const std::string& to, bool& taken, std::string* why);

    // Removes a plain file (a link itself is never followed, a folder never removed).
    bool remove(const std::string& name, std::string* why);

    // The permission bits (never writable by others) and group of `likeFile`
    // for a plain file, where this run may set them (POSIX; Windows files
    // inherit the folder's rights). True when they are set or nothing is to be done.
    bool narrowLike(const std::string& name, const std::string& likeFile, std::string* why);

    // Creates the empty plain file `name` (never over anything) as the
    // server is to write it: the permission bits (never writable by others),
    // group and, for root, owner of `likeFile`, so that what the server
    // writes into it is never readable wider. False, with nothing left, where
    // the file cannot be made like that (POSIX; Windows files inherit the
    // folder's rights: always false there, the server makes the file).
    bool createLike(const std::string& name, const std::string& likeFile, std::string* why);

    // Whether a process has the file open now (the server still writing it).
    enum class Use { Free, Busy, Unknown };
    Use inUse(const std::string& name) const;

private:
    std::string path_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

}  // namespace dbtool::fs
