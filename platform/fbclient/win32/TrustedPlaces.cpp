/*
 * Works out the full paths from which a Firebird client DLL may be loaded, and does the loading.
 * Folders named by the registry come first, then the exe's own folder if the trust check finds
 * nothing there. The two loaders make no trust check of their own, so a path for loadByFullPath
 * should come from the list built here, while loadFromSystemFolder takes a bare file name. Both
 * pick their flags by the same one-time test of what the system supports.
 */
#include "platform/fbclient/win32/TrustedPlaces.h"

#include "platform/Text.h"
#include "platform/trust/Trust.h"

namespace dbtool::fb {

namespace {

// The flags of the KB2533623 update (built into Windows 8 and later).
constexpr DWORD kSearchDllLoadDir = 0x00000100;  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
constexpr DWORD kSearchSystem32 = 0x00000800;    // LOAD_LIBRARY_SEARCH_SYSTEM32

// Windows 7 without the update has no AddDllDirectory, and refuses the flags.
bool hasSearchFlags() {
    static const bool has = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory") != nullptr;
    return has;
}

std::string readInstance(REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Firebird Project\\Firebird Server\\Instances", 0,
                      KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
        return {};
    // The buffer is zeroed and its last character is kept out of the size passed on, so the text
    // ends in a null even when the registry value was stored without one. A longer value makes the
    // query fail, which gives an empty result.
    wchar_t buf[MAX_PATH + 1] = {};
    DWORD bytes = sizeof buf - sizeof(wchar_t), type = 0;
    const LSTATUS rc = RegQueryValueExW(key, L"DefaultInstance", nullptr, &type, reinterpret_cast<BYTE*>(buf), &bytes);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    // The byte count may include the stored terminator: "C:\FB" can arrive as 12 bytes, 6
    // characters. Going through c_str() cuts at the first null.
    std::string folder = text::fromWide(std::wstring(buf, bytes / sizeof(wchar_t)).c_str());
    // Only a full path: "X:\..." or "\\server\...".
    const bool full = (folder.size() > 2 && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/')) ||
                      folder.compare(0, 2, "\\\\") == 0;
    if (!full) return {};
    if (folder.back() != '\\') folder += '\\';
    return folder;
}

std::string exeFolder() {
    std::wstring buf(32768, L'\0');
    // On failure n is 0, the path becomes empty and so does the result.
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    buf.resize(n);
    const std::string path = text::fromWide(buf);
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

std::vector<std::string> firebirdInstallationFolders() {
    std::vector<std::string> r;
    if (std::string f = readInstance(0); !f.empty()) r.push_back(f);
#ifndef _WIN64
    // A 64-bit server keeps its 32-bit client in WOW64\.
    if (std::string f = readInstance(KEY_WOW64_64KEY); !f.empty() && (r.empty() || f != r[0]))
        r.push_back(f + "WOW64\\");
#endif
    return r;
}

std::vector<std::string> trustedClientLibraryPaths(const std::string& name) {
    std::vector<std::string> r;
    for (const std::string& folder : firebirdInstallationFolders())
        for (const char* sub : {"", "bin\\"})
            for (const std::string& file : {std::string("fbclient.dll"), name}) r.push_back(folder + sub + file);
    // The exe's folder only when no ordinary user can plant a DLL there.
    const std::string own = exeFolder();
    if (!own.empty() && trust::othersCanChange(own, trust::TrustedPath::Program).empty())
        r.push_back(own + "\\" + name);
    return r;
}

HMODULE loadByFullPath(const std::string& path) {
    const std::wstring wide = text::toWide(path);
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) return nullptr;
    if (hasSearchFlags()) return LoadLibraryExW(wide.c_str(), nullptr, kSearchDllLoadDir | kSearchSystem32);
    return LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE loadFromSystemFolder(const std::string& name) {
    if (hasSearchFlags()) return LoadLibraryExW(text::toWide(name).c_str(), nullptr, kSearchSystem32);
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    // When the buffer is too small the call returns the size it needs and fills in no path.
    if (n == 0 || n >= MAX_PATH) return nullptr;
    return LoadLibraryExW((std::wstring(dir, n) + L"\\" + text::toWide(name)).c_str(), nullptr,
                          LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace dbtool::fb
