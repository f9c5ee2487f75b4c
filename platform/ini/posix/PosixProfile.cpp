// The profile-string (INI) functions on POSIX: the rules of GetPrivateProfileString /
// WritePrivateProfileString, implemented on the file's text.
//
// Encoding (FileEncoding.h): UTF-16 with a byte-order mark, UTF-8 (with or without a
// mark), and any other file is Windows-1251, as a DBTOOL.INI from a Windows PC is. The
// rules below work on the file's text in UTF-8; a write keeps the file's encoding, and a
// new file is UTF-8 without a mark.
//
// Reading
//   - Lines end at LF, CRLF or a lone CR; a UTF-8 byte-order mark at the start is skipped;
//     a missing final line end is fine.
//   - Blanks and tabs around a line, a section name (also inside the brackets), a key and a
//     value are dropped; the caller's section and key are trimmed the same way.
//   - "[name]" (name up to the last "]" of the line) starts a section; a line without "="
//     is no key; the key is the text before the first "=", the value the text after it, so
//     ";" and further "=" belong to the value. Lines before the first section belong to none.
//   - Sections and keys are compared without regard to ASCII case; other bytes (Cyrillic
//     included) must match exactly.
//   - Only the first section of a name counts, and in it the first line of the key.
//   - One pair of enclosing quotes, "..." or '...', is dropped from a value.
//   - A value and a default are cut at 2047 characters (UTF-8 code points; a byte that is
//     no part of a valid sequence counts as one character); a sequence is never split.
//   - As Windows documents, trailing blanks of the default are dropped.
//   - A missing file, a directory or other non-regular file at the path, an unreadable
//     file: the default. A FIFO is never opened for blocking reads.
//
// Writing
//   - An existing key (its first line in the first section of the name) is rewritten in
//     place: the line keeps everything up to the "=" and the blanks after it, then the new
//     value, then its own line end; every other byte of the file stays as it was.
//   - A new key goes into the first section of the name, right after the section's last key
//     line (or after its header when it has none), so blank lines and comments that end the
//     section stay after it.
//   - A new section goes to the end of the file, with no blank line before it; a missing
//     final line end is added first.
//   - Inserted lines end like the first line end of the file (CRLF, LF or CR); a new or
//     empty file gets CRLF, the line end Windows writes.
//   - The key and section are written trimmed; the value exactly as given (a read trims it).
//   - Refused (false, file untouched): an empty section or key, a CR, LF or NUL in any
//     argument, a key with "=" or starting with "[" (it would not read back).
//   - Missing directories of the path are created (mode 0700, as the XDG
//     base-directory rules ask) — Windows does not do this, but ~/.config/dbtool may not exist.
//   - The file is never written in place: the new contents go to a temporary file in the
//     same directory, which is synced and renamed over the old one, with the old file's
//     mode (and, where allowed, owner). A failure at any step leaves the old file whole and
//     removes the temporary file. A symbolic link at the path is followed: its target is
//     replaced and the link stays.
//   - An existing file that we may not read or write, a directory at the path, a directory
//     that cannot be created or written: false.
//   - Refused as well (false, `why` says which): text that is no valid UTF-8 (it could
//     turn a UTF-8 file into one that reads as Windows-1251), a character that the file's
//     encoding has no form for (a Windows-1251 file stays one; Windows would write "?"),
//     and a Windows-1251 file whose new bytes would read as something else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini/Profile.h"
#include "platform/ini/posix/FileEncoding.h"

namespace dbtool::profile {

namespace {

constexpr std::size_t kMaxChars = 2047;
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

std::string cutChars(std::string_view s) {
    std::size_t i = 0, n = 0;
    while (i < s.size() && n < kMaxChars) {
        i += utf8SequenceLength(s, i);
        ++n;
    }
    return std::string(s.substr(0, i));
}

std::string_view stripQuotes(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// One line of the file: its text is [begin, end), its line end [end, next).
struct Line {
    std::size_t begin, end, next;
};

std::vector<Line> splitLines(std::string_view file, std::size_t from) {
    std::vector<Line> lines;
    std::size_t i = from;
    while (i < file.size()) {
        std::size_t b = i;
        while (i < file.size() && file[i] != '\n' && file[i] != '\r') ++i;
        std::size_t e = i;
        if (i < file.size()) {
            if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') i += 2;
            else ++i;
        }
        lines.push_back({b, e, i});
    }
    return lines;
}

enum class Kind { Blank, Section, Key, Other };

struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name;       // the section's or key's name, trimmed
    std::string_view value;      // a key's value, trimmed
    std::size_t valueBegin = 0;  // a key's line: where the value (after "=" and blanks) starts in the file
};

Parsed parse(std::string_view file, const Line& line) {
    Parsed p;
    std::string_view raw = file.substr(line.begin, line.end - line.begin);
    std::string_view text = trim(raw);
    if (text.empty()) {
        p.kind = Kind::Blank;
        return p;
    }
    if (text.front() == '[') {
        std::size_t close = text.rfind(']');
        if (close != std::string_view::npos && close > 0) {
            p.kind = Kind::Section;
            p.name = trim(text.substr(1, close - 1));
            return p;
        }
    }
    std::size_t eq = raw.find('=');
    if (eq == std::string_view::npos) return p;  // Kind::Other
    p.kind = Kind::Key;
    p.name = trim(raw.substr(0, eq));
    std::size_t v = eq + 1;
    while (v < raw.size() && isBlank(raw[v])) ++v;
    p.valueBegin = line.begin + v;
    p.value = trim(raw.substr(v));
    return p;
}

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// Where a key stands in the file.
struct Location {
    std::size_t header = npos;   // the line of the first section of the name
    std::size_t lastKey = npos;  // the last key line of that section
    std::size_t key = npos;      // the first line of the key in that section
    Parsed keyLine;
};

std::size_t bomLength(std::string_view file) { return file.substr(0, kBom.size()) == kBom ? kBom.size() : 0; }

Location locate(std::string_view file, const std::vector<Line>& lines, std::string_view section,
                std::string_view key) {
    Location loc;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Parsed p = parse(file, lines[i]);
        if (p.kind == Kind::Section) {
            if (loc.header != npos) break;  // the end of the first section of the name
            if (!p.name.empty() && equalNoCase(p.name, section)) loc.header = i;
            continue;
        }
        if (loc.header == npos || p.kind != Kind::Key) continue;
        loc.lastKey = i;
        if (loc.key == npos && !p.name.empty() && equalNoCase(p.name, key)) {
            loc.key = i;
            loc.keyLine = p;
        }
    }
    return loc;
}

enum class Load { Ok, Missing, Failed };

// Reads the whole regular file at `path`.
Load loadFile(const std::string& path, std::string& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return (errno == ENOENT || errno == ENOTDIR) ? Load::Missing : Load::Failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Load::Failed;
    }
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            out.clear();
            return Load::Failed;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return Load::Ok;
}

std::string defaultValue(std::string_view def) {
    while (!def.empty() && def.back() == ' ') def.remove_suffix(1);
    return cutChars(def);
}

// The line end that inserted lines use: the file's first one, else CRLF.
std::string_view lineEndOf(std::string_view file) {
    std::size_t i = file.find_first_of("\r\n");
    if (i == std::string_view::npos) return "\r\n";
    if (file[i] == '\n') return "\n";
    return (i + 1 < file.size() && file[i + 1] == '\n') ? std::string_view("\r\n") : std::string_view("\r");
}

bool hasControl(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The new contents of the file, or false when the arguments cannot be written.
bool edit(std::string& file, std::string_view section, std::string_view key, std::string_view value) {
    const std::size_t bom = bomLength(file);
    const std::vector<Line> lines = splitLines(file, bom);
    const Location loc = locate(file, lines, section, key);
    const std::string eol(lineEndOf(file));
    std::string keyLine = std::string(key) + "=" + std::string(value);

    if (loc.key != npos) {
        const Line& l = lines[loc.key];
        file.replace(loc.keyLine.valueBegin, l.end - loc.keyLine.valueBegin, value);
        return true;
    }
    if (loc.header != npos) {
        const Line& l = lines[loc.lastKey != npos ? loc.lastKey : loc.header];
        std::string insert;
        if (l.next == l.end) insert += eol;  // that line is the last one and has no line end
        insert += keyLine + eol;
        file.insert(l.next, insert);
        return true;
    }
    std::string append;
    if (file.size() > bom && file.back() != '\n' && file.back() != '\r') append += eol;
    append += "[" + std::string(section) + "]" + eol + keyLine + eol;
    file += append;
    return true;
}

std::string parentOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Creates every missing directory of `dir`, each with mode 0700.
bool makeDirectories(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    for (std::size_t i = 1; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '/') continue;
        std::string prefix = dir.substr(0, i);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes `data` to a temporary file beside `target` and renames it over `target`.
bool replaceFile(const std::string& target, std::string_view data, const struct stat* old) {
    static std::atomic<unsigned> counter{0};
    const std::string dir = parentOf(target);
    std::size_t slash = target.find_last_of('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // A new file may come to hold the server's password: its owner's alone.
    const mode_t mode = old ? (old->st_mode & 07777) : 0600;

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "/." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    bool ok = writeAll(fd, data);
    if (ok && old) {
        // Keep the old file's owner where we may (root, or the same owner) and its exact mode.
        if (::fchown(fd, old->st_uid, old->st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), old->st_gid);
        ok = ::fchmod(fd, mode) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);  // best effort: the rename reaches the disk
        ::close(dfd);
    }
    return true;
}

}  // namespace

std::string readString(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& def) {
    const std::string_view s = trim(section), k = trim(key);
    std::string bytes;
    if (s.empty() || k.empty() || loadFile(path, bytes) != Load::Ok) return defaultValue(def);
    const std::string file = decodeText(bytes, detectEncoding(bytes));
    const std::vector<Line> lines = splitLines(file, bomLength(file));
    const Location loc = locate(file, lines, s, k);
    if (loc.key == npos) return defaultValue(def);
    return cutChars(stripQuotes(loc.keyLine.value));
}

bool writeString(const std::string& path, const std::string& section, const std::string& key,
                 const std::string& value, std::string* why) {
    const std::string_view s = trim(section), k = trim(key);
    if (s.empty() || k.empty() || hasControl(s) || hasControl(k) || hasControl(value)) return false;
    if (k.find('=') != std::string_view::npos || k.front() == '[') return false;
    if (path.empty()) return false;
    auto refuse = [&](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    if (!isValidUtf8(s) || !isValidUtf8(k) || !isValidUtf8(value)) return refuse("the text is no valid UTF-8");

    // A symbolic link stays: its target is the file that is replaced.
    std::string target = path;
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) return false;
        target = real;
        std::free(real);
    }

    std::string bytes;
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode) || ::access(target.c_str(), W_OK) != 0) return false;
        if (loadFile(target, bytes) != Load::Ok) return false;
    } else if (errno != ENOENT || !makeDirectories(parentOf(target))) {
        return false;
    }
    const FileEncoding encoding = detectEncoding(bytes);
    std::string file = decodeText(bytes, encoding), bad;
    if (!edit(file, s, k, value)) return false;
    if (encoding != FileEncoding::Utf8) {
        if (!encodeText(file, encoding, bytes, &bad))
            return refuse(std::string("the file is in ") + encodingName(encoding) + ", which has no \"" + bad + "\"");
        // A Windows-1251 file has no mark: what is left of it must still read as such.
        if (decodeText(bytes, detectEncoding(bytes)) != file)
            return refuse(std::string("the file would no longer read as ") + encodingName(encoding));
    } else {
        bytes = std::move(file);
    }
    return replaceFile(target, bytes, exists ? &st : nullptr);
}

}  // namespace dbtool::profile
