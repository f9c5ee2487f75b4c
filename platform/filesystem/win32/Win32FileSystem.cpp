// The file steps on Windows: the W calls of the API, the system's text for a
// failure.
#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/Errors.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace dbtool::fs {

namespace {

bool failed(std::string* why) {
    const DWORD code = GetLastError();
    if (!why) return false;
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    *why = n ? trimSystemDescription(text::fromWide(std::wstring(buffer, n))) : "Error " + std::to_string(code);
    if (buffer) LocalFree(buffer);
    return false;
}

template <class Step>
bool withRetries(int retries, std::string* why, Step step) {
    for (int attempt = 0;; ++attempt) {
        if (step()) return true;
        if (attempt >= retries) return failed(why);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

std::filesystem::path pathOf(const std::string& utf8) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

bool isDirectory(const std::string& path) {
    DWORD a = GetFileAttributesW(text::toWide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isFile(const std::string& path) {
    DWORD a = GetFileAttributesW(text::toWide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::uint32_t createDirectory(const std::string& path) {
    if (CreateDirectoryW(text::toWide(path).c_str(), nullptr)) return 0;
    return GetLastError();
}

// The new directory inherits the parent's ACL.
std::uint32_t createDirectoryLikeParent(const std::string& path, const std::string&) { return createDirectory(path); }

bool removeFile(const std::string& path, std::string* why) {
    const std::wstring p = text::toWide(path);
    for (int attempt = 0;; ++attempt) {
        const DWORD a = GetFileAttributesW(p.c_str());
        if (a == INVALID_FILE_ATTRIBUTES) return true;
        if ((a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(p.c_str()) : DeleteFileW(p.c_str())) return true;
        if (attempt == 10) return failed(why);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool renameFile(const std::string& from, const std::string& to, int retries, std::string* why) {
    const std::wstring f = text::toWide(from), t = text::toWide(to);
    return withRetries(retries, why, [&] { return MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; });
}

bool renameNoReplace(const std::string& from, const std::string& to, int retries, std::string* why) {
    const std::wstring f = text::toWide(from), t = text::toWide(to);
    return withRetries(retries, why, [&] { return MoveFileExW(f.c_str(), t.c_str(), 0) != 0; });
}

bool EngineLock::take(const std::string&) { return true; }
void EngineLock::release() {}

}  // namespace dbtool::fs
