/*
 * Works out which settings file to use. settingsFileName derives the name, from the executable's
 * path on Windows and from environment variables elsewhere, and settingsFilePath turns that name
 * into the path to open.
 */
#include "platform/SettingsPath.h"

#include "platform/Text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <cstdlib>
#endif

namespace dbtool {

#ifdef _WIN32
std::string settingsFileName() {
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // Cuts the buffer to the characters written, or the path would carry trailing zeros.
    buf.resize(n);
    std::string path = text::fromWide(buf);
    auto slash = path.find_last_of("\\/");
    auto dot = path.find_last_of('.');
    // Only a dot after the last slash starts an extension: "C:\v1.2\tool" keeps its folder name
    // whole.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot);
    return path + ".ini";
}

std::string settingsFilePath(const std::string& fileName) { return text::upperAscii(fileName); }
#else
std::string settingsFileName() {
    // A system timer's run: the settings systemd handed over (LoadCredential=).
    if (const char* creds = std::getenv("CREDENTIALS_DIRECTORY"); creds && *creds == '/') {
        const std::string handed = std::string(creds) + "/dbtool.ini";
        if (::access(handed.c_str(), F_OK) == 0) return handed;
    }
    std::string base;
    // A relative value is passed over; without HOME as well, the path is relative to the working
    // directory.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        base = ".config";
    return base + "/dbtool/dbtool.ini";
}

std::string settingsFilePath(const std::string& fileName) { return fileName; }
#endif

}  // namespace dbtool
