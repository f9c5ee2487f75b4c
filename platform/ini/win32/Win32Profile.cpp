// The profile functions are Windows' own: GetPrivateProfileStringW and
// WritePrivateProfileStringW on the UTF-16 path. Windows keeps the file in the
// ANSI code page and converts the values itself.
#include <windows.h>

#include "platform/Text.h"
#include "platform/ini/Profile.h"

namespace dbtool::profile {

namespace {
// A value is read up to 2047 characters; longer ones are cut there.
constexpr DWORD kValueBuffer = 2048;
}  // namespace

std::string readString(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& def) {
    const std::wstring wsection = text::toWide(section), wkey = text::toWide(key), wdef = text::toWide(def),
                       wpath = text::toWide(path);
    wchar_t buffer[kValueBuffer];
    DWORD n = GetPrivateProfileStringW(wsection.c_str(), wkey.c_str(), wdef.c_str(), buffer, kValueBuffer,
                                       wpath.c_str());
    return text::fromWide(std::wstring(buffer, n));
}

bool writeString(const std::string& path, const std::string& section, const std::string& key,
                 const std::string& value, std::string*) {
    const std::wstring wsection = text::toWide(section), wkey = text::toWide(key), wvalue = text::toWide(value),
                       wpath = text::toWide(path);
    return WritePrivateProfileStringW(wsection.c_str(), wkey.c_str(), wvalue.c_str(), wpath.c_str()) != 0;
}

}  // namespace dbtool::profile
