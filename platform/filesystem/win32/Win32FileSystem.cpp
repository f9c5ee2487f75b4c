// The file steps on Windows: the W calls of the API, the system's text for a
// failure.
#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/Errors.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/filesystem/Retries.h"
#include "platform/Text.h"

namespace dbtool::fs {

using detail::failed;
using detail::withRetries;

namespace {

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 0 give 4294967296.
std::uint64_t join(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

// The same rule as extensionOf, on wide text: the ending includes its dot, and a name whose only
// dot comes first has none.
std::wstring extensionOfName(const std::wstring& name) {
    if (name == L"." || name == L"..") return {};
    const std::size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos || dot == 0) return {};
    return name.substr(dot);
}

// For comparing paths component by component: one kind of separator, no
// repeated ones (a leading "\\" of a UNC path stays).
std::wstring normalised(std::wstring p) {
    for (auto& c : p)
        if (c == L'/') c = L'\\';
    std::wstring out;
    // The first two characters are copied unconditionally, which keeps the start of a UNC path and
    // means out is not empty when back() is read. "C:/a//b" becomes "C:\a\b".
    for (std::size_t i = 0; i < p.size(); ++i)
        if (!(p[i] == L'\\' && i > 1 && out.back() == L'\\')) out += p[i];
    return out;
}

// The volume and file index of an existing file or directory.
bool fileId(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
    // Access 0 asks for no reading or writing, so a file that another program holds without
    // sharing can still be identified. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a
    // directory.
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
}

std::wstring fullPathOf(const std::wstring& path) {
    // The first call returns the length with the terminator, the second the length without it: for
    // "C:\a" that is 5, then 4.
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    // A count that no longer fits means the current folder changed between the two calls and the
    // path grew; the buffer is then not used.
    if (n == 0 || n >= full.size()) return {};
    full.resize(n);
    return full;
}

}  // namespace

bool exists(const std::string& path) {
    // The attributes are those of the name itself, so a link whose target is gone still exists
    // here.
    return !path.empty() && GetFileAttributesW(text::toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::uint64_t size(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    // Reads the directory data without opening the file for reading, so a file in use elsewhere
    // can be measured too.
    if (path.empty() || !GetFileAttributesExW(text::toWide(path).c_str(), GetFileExInfoStandard, &d)) return 0;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
    return join(d.nFileSizeHigh, d.nFileSizeLow);
}

std::uint64_t newestFileSize(const std::string& directory, const std::string& extension, const std::string& except) {
    const std::wstring dir = text::toWide(directory), ext = text::toWide(extension);
    const std::wstring skip = normalised(text::toWide(except));
    const bool endsInSeparator = !dir.empty() && (dir.back() == L'\\' || dir.back() == L'/');
    // An empty directory leaves the prefix empty, which searches the current folder; a separator
    // already there is not doubled.
    const std::wstring prefix = dir.empty() || endsInSeparator ? dir : dir + L"\\";
    WIN32_FIND_DATAW f;
    // The pattern is a plain "*" because Windows wildcards can also match a file's short 8.3 name,
    // so "*.abc" could bring in "x.abcd". The ending is compared below instead.
    HANDLE h = FindFirstFileW((prefix + L"*").c_str(), &f);
    if (h == INVALID_HANDLE_VALUE) return 0;
    std::uint64_t size = 0, newest = 0;
    bool found = false;
    do {
        const std::wstring name = f.cFileName;
        // In a do-while loop, continue goes to the condition, so FindNextFileW still moves on to
        // the next entry.
        if ((f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || extensionOfName(name) != ext) continue;
        if (normalised(prefix + name) == skip) continue;
        const std::uint64_t t = join(f.ftLastWriteTime.dwHighDateTime, f.ftLastWriteTime.dwLowDateTime);
        // The found flag lets the first match count even if its time is 0; with equal times the
        // earlier match stays.
        if (found && t <= newest) continue;
        newest = t;
        size = join(f.nFileSizeHigh, f.nFileSizeLow);
        found = true;
    } while (FindNextFileW(h, &f));
    FindClose(h);
    return size;
}

bool samePath(const std::string& a, const std::string& b) {
    const std::wstring wa = text::toWide(a), wb = text::toWide(b);
    BY_HANDLE_FILE_INFORMATION ia, ib;
    // The file index is unique within one volume, so the volume's serial number has to match as
    // well. If either path cannot be opened, the full paths are compared as text.
    if (fileId(wa, ia) && fileId(wb, ib))
        return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
               ia.nFileIndexLow == ib.nFileIndexLow;
    const std::wstring fa = fullPathOf(wa), fb = fullPathOf(wb);
    if (fa.empty() || fb.empty()) return false;
    // Windows file names compare without case.
    auto lower = [](std::wstring s) {
        for (auto& c : s)
            if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        return s;
    };
    return lower(normalised(fa)) == lower(normalised(fb));
}

std::string absolutePath(const std::string& path) {
    if (path.empty()) return path;
    const std::wstring full = fullPathOf(text::toWide(path));
    // If the system cannot resolve the path, it goes back as given, as on POSIX when there is no
    // current folder.
    return full.empty() ? path : text::fromWide(full);
}

bool isRegularFile(const std::string& path) {
    const DWORD a = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(text::toWide(path).c_str());
    // A symbolic link carries the reparse-point attribute, which is how links are kept out.
    return a != INVALID_FILE_ATTRIBUTES && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

std::vector<std::string> namesIn(const std::string& directory) {
    std::vector<std::string> names;
    const std::wstring dir = text::toWide(directory);
    const bool endsInSeparator = !dir.empty() && (dir.back() == L'\\' || dir.back() == L'/');
    WIN32_FIND_DATAW f;
    // The separator is added just where it is missing: "C:\" searches "C:\*", and an empty
    // directory searches "*".
    HANDLE h = FindFirstFileW((dir.empty() || endsInSeparator ? dir + L"*" : dir + L"\\*").c_str(), &f);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = f.cFileName;
        if (name != L"." && name != L"..") names.push_back(text::fromWide(name));
    } while (FindNextFileW(h, &f));
    FindClose(h);
    return names;
}

// DeleteFileW refuses a directory, and the last error stays in place for lastErrorText.
bool removeOnce(const std::string& path) { return DeleteFileW(text::toWide(path).c_str()) != 0; }

std::string lastErrorText() {
    // Taken before any other call, since those that follow may replace the thread's last error.
    const DWORD code = GetLastError();
    const std::string said = text::systemText(code);
    // A code for which the system has no text is shown by number, such as "Error 5".
    return !said.empty() ? trimSystemDescription(said) : "Error " + std::to_string(code);
}

bool isDirectory(const std::string& path) {
    DWORD a = GetFileAttributesW(text::toWide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isFile(const std::string& path) {
    DWORD a = GetFileAttributesW(text::toWide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The system's codes go out unchanged; the POSIX version translates its common errors to match
// them.
std::uint32_t createDirectory(const std::string& path) {
    if (CreateDirectoryW(text::toWide(path).c_str(), nullptr)) return 0;
    return GetLastError();
}

// The new directory inherits the parent's ACL.
std::uint32_t createDirectoryLikeParent(const std::string& path, const std::string&) { return createDirectory(path); }

bool removeFile(const std::string& path, std::string* why) {
    const std::wstring p = text::toWide(path);
    for (int attempt = 0;; ++attempt) {
        // Asked again in each round, so a name that disappears while this waits ends in success.
        const DWORD a = GetFileAttributesW(p.c_str());
        if (a == INVALID_FILE_ATTRIBUTES) return true;
        // RemoveDirectoryW takes just an empty directory. A full one is tried again like a file in
        // use, and fails after the last round.
        if ((a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(p.c_str()) : DeleteFileW(p.c_str())) return true;
        // Eleven tries with ten waits of 100 ms, as on POSIX.
        if (attempt == 10) return failed(why);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

namespace {
// A directory cannot be flushed on Windows: a rename returns only once it is
// on the disk instead.
constexpr DWORD kDurable = MOVEFILE_WRITE_THROUGH;
}  // namespace

bool renameFile(const std::string& from, const std::string& to, int retries, std::string* why) {
    const std::wstring f = text::toWide(from), t = text::toWide(to);
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy
    // and a delete, which would not be one step.
    return withRetries(retries, why, [&] { return MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | kDurable) != 0; });
}

bool renameNoReplace(const std::string& from, const std::string& to, int retries, std::string* why) {
    const std::wstring f = text::toWide(from), t = text::toWide(to);
    // With no replace flag an existing `to` makes the call fail, and each retry tests it again.
    // The system does check and move in one call, so no other program can slip in between.
    return withRetries(retries, why, [&] { return MoveFileExW(f.c_str(), t.c_str(), kDurable) != 0; });
}

bool flushFile(const std::string& path, std::string* why) {
    // FlushFileBuffers needs a handle that may write; others may keep theirs.
    HANDLE h = CreateFileW(text::toWide(path).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed(why);
    const bool ok = FlushFileBuffers(h) != 0;
    // CloseHandle may change the last error, so it is put back for failed() to read.
    const DWORD e = GetLastError();
    CloseHandle(h);
    SetLastError(e);
    return ok || failed(why);
}

// Reports success so that code shared by both systems can call it after a rename without a special
// case.
bool flushDirectory(const std::string&, std::string*) { return true; }

// No exchange of two names in one step on Windows (ReplaceFileW is several
// steps and may stop between them without either name): the caller moves.
Exchange exchangeFiles(const std::string&, const std::string&, std::string* why) {
    // No system call has failed here, so lastErrorText would describe some earlier, unrelated
    // error.
    if (why) *why = "not supported";
    return Exchange::Unsupported;
}

std::string fileIdentity(const std::string& path) {
    BY_HANDLE_FILE_INFORMATION i;
    if (path.empty() || !fileId(text::toWide(path), i)) return {};
    // The same three numbers that samePath compares. The colons keep them apart: without them 1
    // and 23 would read like 12 and 3.
    return std::to_string(i.dwVolumeSerialNumber) + ":" + std::to_string(i.nFileIndexHigh) + ":" +
           std::to_string(i.nFileIndexLow);
}

std::string fileVersion(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (path.empty() || !GetFileAttributesExW(text::toWide(path).c_str(), GetFileExInfoStandard, &d)) return {};
    // The time counts in FILETIME units of 100 ns, unlike the nanoseconds on POSIX, so compare
    // these strings for equality and just with ones made on the same system.
    return std::to_string(join(d.nFileSizeHigh, d.nFileSizeLow)) + ":" +
           std::to_string(join(d.ftLastWriteTime.dwHighDateTime, d.ftLastWriteTime.dwLowDateTime));
}

std::uint64_t freeSpace(const std::string& directory) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(text::toWide(directory.empty() ? "." : directory).c_str(), &available, nullptr,
                             nullptr))
        return 0;
    // This first figure is what the calling user may still use, so a disk quota can make it
    // smaller than the volume's free space.
    return available.QuadPart;
}

ExclusiveFile::~ExclusiveFile() { close(); }

ExclusiveFile::Open ExclusiveFile::open(const std::string& path, std::string* why) {
    close();
    // Share mode 0 refuses any second open for reading or writing, from this process too.
    // OPEN_ALWAYS creates a missing file and leaves the content of an existing one alone.
    HANDLE h = CreateFileW(text::toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Read before failed(), which may change the last error while it builds the text.
        const bool busy = GetLastError() == ERROR_SHARING_VIOLATION;
        failed(why);
        return busy ? Open::Busy : Open::Failed;
    }
    // A failed open never gets this far, so INVALID_HANDLE_VALUE is never stored and a null handle
    // is the one sign of a closed file.
    handle_ = h;
    return Open::Done;
}

bool ExclusiveFile::isOpen() const { return handle_ != nullptr; }

std::string ExclusiveFile::read() {
    std::string text;
    // ReadFile goes on from the handle's current position, so an earlier read or rewrite would
    // otherwise leave nothing to read.
    if (!handle_ || SetFilePointer(handle_, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return text;
    char buf[4096];
    DWORD n = 0;
    while (text.size() < 65536 && ReadFile(handle_, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    return text;
}

bool ExclusiveFile::rewrite(const std::string& content, std::string* why) {
    if (!handle_) return false;
    // SetEndOfFile cuts the file at the current position, so the move to the start has to come
    // first.
    if (SetFilePointer(handle_, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER || !SetEndOfFile(handle_))
        return failed(why);
    DWORD n = 0;
    // For empty content the cut above is the whole change, and just the flush remains. A write
    // that stores fewer bytes than asked counts as a failure.
    if (!content.empty() &&
        (!WriteFile(handle_, content.data(), static_cast<DWORD>(content.size()), &n, nullptr) || n != content.size()))
        return failed(why);
    return FlushFileBuffers(handle_) != 0 || failed(why);
}

void ExclusiveFile::closeRemovingIfEmpty(const std::string& path) {
    LARGE_INTEGER n;
    // The size has to be read while the handle is still open.
    const bool empty = handle_ && GetFileSizeEx(handle_, &n) && n.QuadPart == 0;
    // Closed before the removal, the reverse of the POSIX order: this handle shares nothing, so
    // DeleteFileW would be refused while it is open. If another process opens the file through
    // this class in between, its handle blocks the removal in the same way.
    close();
    if (empty) DeleteFileW(text::toWide(path).c_str());
}

void ExclusiveFile::close() {
    if (!handle_) return;
    CloseHandle(handle_);
    // Cleared so that a second close, from the destructor for example, does nothing.
    handle_ = nullptr;
}

bool EngineLock::take(const std::string&) { return true; }
void EngineLock::release() {}

}  // namespace dbtool::fs
