#include "platform/FileSystem.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/Text.h"
#else
#include <sys/stat.h>

#include <cerrno>
#endif

namespace dbtool::fs {

#ifdef _WIN32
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
#else
bool isDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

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
#endif

}  // namespace dbtool::fs
