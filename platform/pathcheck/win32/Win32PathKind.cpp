// Attributes tell a folder; a handle opened for no access at all (it reads
// nothing and waits for nobody) tells a disk file from a device (NUL, CON,
// COM1) or a pipe (\\.\pipe\...).
#include <windows.h>

#include "platform/Text.h"
#include "platform/pathcheck/PathKind.h"

namespace dbtool::fs {

PathKind kindOf(const std::string& path) {
    if (path.empty()) return PathKind::Missing;
    const std::wstring w = text::toWide(path);
    const DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return PathKind::Folder;
    HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
        // There, but not to be opened by us (another program holds it without
        // sharing): the server's own open will say what it finds.
        return PathKind::RegularFile;
    }
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    switch (type) {
        case FILE_TYPE_DISK: return PathKind::RegularFile;
        case FILE_TYPE_CHAR: return PathKind::Device;
        case FILE_TYPE_PIPE: return PathKind::Fifo;
        default: return PathKind::Other;
    }
}

}  // namespace dbtool::fs
