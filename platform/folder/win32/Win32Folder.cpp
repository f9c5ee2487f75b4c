// The folder's steps on Windows. The folder is held open without delete
// sharing, so that nobody can rename it or put a junction in its place while
// the run works in it; every file is opened with FILE_FLAG_OPEN_REPARSE_POINT
// (a link or junction is opened itself, never followed) and checked on its
// handle: no reparse point, no directory, one name.
#include <windows.h>

#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/folder/Folder.h"

namespace dbtool::fs {

namespace {

bool failed(std::string* why, const std::string& what) {
    // Taken first, since fetching the system's text may itself change the last error.
    const DWORD code = GetLastError();
    if (why) {
        // A code without a system text is given as its number, such as "Error 5".
        const std::string said = text::systemText(code);
        *why = what + ": " + (!said.empty() ? trimSystemDescription(said) : "Error " + std::to_string(code));
    }
    return false;
}

bool refused(std::string* why, const std::string& what) {
    if (why) *why = what;
    return false;
}

// For opens that only look, read, flush or delete: they leave other programs free to write, rename
// or delete the file meanwhile.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Why the object behind `h` is not a plain file with one name, or "".
std::string notPlain(HANDLE h, const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return path + ": its kind cannot be read";
    // Asked before the directory bit, because a junction carries both and should be named as a
    // link.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return path + " is a link or junction: not followed";
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return path + " is a folder: not used";
    if (info.nNumberOfLinks != 1) return path + " has another name as well (a hard link): not used";
    return {};
}

// Owns a handle from CreateFileW and closes it at the end of the scope. That call reports failure
// as INVALID_HANDLE_VALUE and not as null, so ok() compares with it.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (ok()) CloseHandle(h_);
    }
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// The plain file `path`, opened without following a link; `wasRefused` when
// something else stands there.
HANDLE openPlain(const std::string& path, DWORD access, DWORD share, DWORD disposition, bool& wasRefused,
                 std::string* why) {
    wasRefused = false;
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened here, so it normally fails in
    // this call and `wasRefused` stays false.
    HANDLE h = CreateFileW(text::toWide(path).c_str(), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        failed(why, path);
        SetLastError(code);  // for the caller's retry
        return h;
    }
    // The check runs on the opened handle, so it speaks of the object the caller then works with.
    // An invalid handle with `wasRefused` set means the open worked but the object was turned
    // down, which a retry would not change.
    if (const std::string e = notPlain(h, path); !e.empty()) {
        CloseHandle(h);
        wasRefused = true;
        refused(why, e);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

std::int64_t ageOf(const FILETIME& written) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& t) {
        // The low half is unsigned, so its top bit does not spread into the high half when
        // widened.
        return (static_cast<std::int64_t>(t.dwHighDateTime) << 32) | static_cast<std::int64_t>(t.dwLowDateTime);
    };
    // File times count steps of 100 nanoseconds, 10000000 to the second: a difference of 25000000
    // gives 2 seconds.
    return (ticks(now) - ticks(written)) / 10000000;
}

}  // namespace

Folder::~Folder() {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

bool Folder::open(const std::string& path, std::string* why) {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
    // Cleared before the new attempt, so that after a failed open isOpen() is false and the
    // destructor does not close the old handle again.
    handle_ = nullptr;
    // Trailing separators go, but three characters stay, so "D:\backup\" becomes "D:\backup" while
    // "C:\" remains the root of the drive.
    path_ = path;
    while (path_.size() > 3 && (path_.back() == '\\' || path_.back() == '/')) path_.pop_back();
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at all. Adding
    // FILE_SHARE_DELETE here would let others rename the folder during the run.
    HANDLE h = CreateFileW(text::toWide(path_).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed(why, path_);
    BY_HANDLE_FILE_INFORMATION info;
    // The open above also succeeds on a file or on a junction itself; both are sorted out here,
    // before handle_ is set.
    if (!GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(h);
        return refused(why, path_ + " is a link or junction, or no folder: not followed; give the folder itself");
    }
    handle_ = h;
    return true;
}

bool Folder::isOpen() const { return handle_ != nullptr; }

// The file steps here go by this full path and not by the handle; handle_, kept open, is what
// holds the folder in its place under path_.
std::string Folder::pathOf(const std::string& name) const { return path_ + "\\" + name; }

std::vector<std::string> Folder::names() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAW f;
    // An empty list can also mean that the folder could not be listed.
    HANDLE h = FindFirstFileW(text::toWide(path_ + "\\*").c_str(), &f);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = f.cFileName;
        if (name != L"." && name != L"..") names.push_back(text::fromWide(name));
    } while (FindNextFileW(h, &f));
    FindClose(h);
    return names;
}

bool Folder::look(const std::string& name, FileInfo& info) const {
    // Asking for attributes alone does not clash with another program's sharing mode, so a file
    // held exclusively can still be looked at. The backup flag lets folders open too; they come
    // out as not plain.
    Handle h(CreateFileW(text::toWide(pathOf(name)).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION i;
    if (!h.ok() || !GetFileInformationByHandle(h.get(), &i)) return false;
    info.plain = notPlain(h.get(), name).empty();
    info.size = (static_cast<std::uint64_t>(i.nFileSizeHigh) << 32) | i.nFileSizeLow;
    info.ageSeconds = ageOf(i.ftLastWriteTime);
    return true;
}

bool Folder::read(const std::string& name, std::string& content, std::string* why) const {
    content.clear();
    bool refusedHere = false;
    Handle h(openPlain(pathOf(name), GENERIC_READ, kShareAll, OPEN_EXISTING, refusedHere, why));
    if (!h.ok()) return false;
    char buf[65536];
    for (DWORD n = 0;;) {
        // A read that succeeds with 0 bytes is the end of the file. After a failed one `content`
        // holds only the part read so far.
        if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return failed(why, pathOf(name));
        if (n == 0) return true;
        content.append(buf, n);
    }
}

Folder::Append Folder::append(const std::string& name, const std::string& text, const std::string&,
                              std::string* why) {
    bool refusedHere = false;
    // Read too, for the last byte; no one writes meanwhile (no write sharing).
    // One writer at a time: another run's append holds the file for a moment.
    HANDLE opened = INVALID_HANDLE_VALUE;
    // Up to 100 tries with 50 ms between them, so about 5 seconds of waiting. Only a sharing
    // violation is tried again; a refusal or another error ends the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The missing write sharing acts as the lock: a second append cannot open the file until
        // this handle closes. OPEN_ALWAYS creates a missing file.
        opened = openPlain(pathOf(name), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, refusedHere, why);
        if (opened != INVALID_HANDLE_VALUE || refusedHere || GetLastError() != ERROR_SHARING_VIOLATION) break;
        Sleep(50);
    }
    Handle h(opened);
    if (!h.ok()) return refusedHere ? Append::Refused : Append::NotWritten;
    LARGE_INTEGER size{};
    // No one else can write now, so this length is both where the text goes and where a failed
    // write is cut back to.
    if (!GetFileSizeEx(h.get(), &size)) return failed(why, pathOf(name)), Append::NotWritten;
    std::string data;
    if (size.QuadPart > 0) {
        LARGE_INTEGER at{};
        at.QuadPart = size.QuadPart - 1;
        char last = '\n';
        DWORD n = 0;
        // A last line "abc" without its end gets one first, so new text "def" goes in as "\ndef".
        // If the byte cannot be read, nothing is put in front.
        if (SetFilePointerEx(h.get(), at, nullptr, FILE_BEGIN) && ReadFile(h.get(), &last, 1, &n, nullptr) && n == 1 &&
            last != '\n')
            data += '\n';
    }
    data += text;
    // The look at the last byte moved the file pointer, so it is set to the end explicitly.
    SetFilePointerEx(h.get(), size, nullptr, FILE_BEGIN);
    DWORD written = 0;
    // A short write or a failed flush counts as failure like a failed write, so Done means the
    // whole text was flushed.
    const bool whole = WriteFile(h.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
                       written == data.size() && FlushFileBuffers(h.get());
    if (!whole) {
        // Kept because the two calls that cut the file back may change it. SetEndOfFile cuts at
        // the pointer, which is why the pointer moves first. A short write can leave no error
        // code; a full disk is then reported.
        const DWORD code = GetLastError();
        SetFilePointerEx(h.get(), size, nullptr, FILE_BEGIN);
        SetEndOfFile(h.get());
        SetLastError(code ? code : ERROR_DISK_FULL);
        return failed(why, pathOf(name)), Append::NotWritten;
    }
    return Append::Done;
}

bool Folder::flush(const std::string& name, std::string* why) {
    bool refusedHere = false;
    // FlushFileBuffers needs a handle with write access, though nothing is written here.
    Handle h(openPlain(pathOf(name), GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING, refusedHere, why));
    if (!h.ok()) return false;
    return FlushFileBuffers(h.get()) || failed(why, pathOf(name));
}

// The renames are written through; the folder itself has nothing more to flush.
bool Folder::flushFolder(std::string*) { return true; }

bool Folder::renameNoReplace(const std::string& from, const std::string& to, bool& taken, std::string* why) {
    taken = false;
    {
        // Checks the source only; the block's end closes this handle before the move, which goes
        // by name.
        bool refusedHere = false;
        Handle h(openPlain(pathOf(from), FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, refusedHere, why));
        if (!h.ok()) return false;
    }
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail. The write-through
    // flag is what flushFolder() relies on to have nothing left to do.
    if (MoveFileExW(text::toWide(pathOf(from)).c_str(), text::toWide(pathOf(to)).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    taken = GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS;
    return failed(why, pathOf(to));
}

bool Folder::remove(const std::string& name, std::string* why) {
    if (GetFileAttributesW(text::toWide(pathOf(name)).c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    bool refusedHere = false;
    Handle h(openPlain(pathOf(name), DELETE, kShareAll, OPEN_EXISTING, refusedHere, why));
    if (!h.ok()) return false;
    // The mark goes on the checked handle, so what is deleted is the file that was looked at and
    // not whatever the name leads to later. The file goes once its last handle is closed, here by
    // `h` at the return.
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    return SetFileInformationByHandle(h.get(), FileDispositionInfo, &gone, sizeof gone) || failed(why, pathOf(name));
}

bool Folder::narrowLike(const std::string&, const std::string&, std::string*) { return true; }

// `why` is left untouched, so this false comes without a reason.
bool Folder::createLike(const std::string&, const std::string&, std::string*) { return false; }

Folder::Use Folder::inUse(const std::string& name) const {
    // A share mode of 0 asks to be alone with the file, so another program's open handle for
    // reading or writing makes this fail with a sharing violation. A missing file or a lack of
    // rights gives another error and so Unknown.
    HANDLE h = CreateFileW(text::toWide(pathOf(name)).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        // Closed at once, since while it is held others cannot open the file for reading or
        // writing.
        CloseHandle(h);
        return Use::Free;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? Use::Busy : Use::Unknown;
}

}  // namespace dbtool::fs
