/*
 * Collects what Windows gave this process at its start and appends it to a file as one line, so
 * several runs can share the file.
 */
#include "platform/process/win32/LaunchRecord.h"

#include <windows.h>

#include "platform/Text.h"

namespace dbtool::launchrecord {

Record thisProcess() {
    Record r;
    r.commandLine = text::fromWide(GetCommandLineW());
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, buffer);
    r.currentDirectory = text::fromWide(std::wstring(buffer, n));
    n = GetModuleFileNameW(nullptr, buffer, MAX_PATH + 1);
    r.modulePath = text::fromWide(std::wstring(buffer, n));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    GetStartupInfoW(&si);
    // wShowWindow holds a value only when its flag is set.
    r.showWindow = (si.dwFlags & STARTF_USESHOWWINDOW) ? si.wShowWindow : -1;
    return r;
}

// modulePath is not written.
bool append(const std::string& path, const Record& r) {
    std::string line = r.commandLine + "|" + r.currentDirectory + "|" + std::to_string(r.showWindow) + "\r\n";
    // Append access alone puts each write at the file's end, whatever another writer has added
    // since the open.
    HANDLE f = CreateFileW(text::toWide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(f);
    // A short write counts as a failure too.
    return ok && written == line.size();
}

}  // namespace dbtool::launchrecord
