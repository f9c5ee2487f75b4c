#include "platform/process/win32/Win32Launcher.h"

#include <windows.h>

#include "platform/Text.h"

namespace dbtool {

bool Win32Launcher::start(const std::string& programPath) {
    const std::wstring path = text::toWide(programPath);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION pi{};
    // The path is the application name, never parsed: blanks in it need no quotes.
    if (!CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    // Not waited for: the tool keeps no track of the programs it starts.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

}  // namespace dbtool
