/*
 * Converts text between UTF-8, UTF-16 and the ANSI code page on Windows; elsewhere the server
 * conversions hand the bytes back unchanged. On Windows the conversions go through decode and
 * encode, with UTF-16 as the middle step.
 */
#include "platform/Text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace dbtool::text {

std::string upperAscii(std::string s) {
    // Works byte by byte and leaves UTF-8 intact, as the bytes of its multi-byte characters are
    // all above 127.
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

#ifdef _WIN32
namespace {
std::wstring decode(const std::string& s, UINT cp) {
    // An empty text returns early because the system call treats a length of 0 as an error.
    if (s.empty()) return {};
    // The first call only measures and the second fills a string of exactly that size; encode
    // works the same way.
    int n = MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(cp, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}
std::string encode(const std::wstring& w, UINT cp) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}
}  // namespace

std::wstring toWide(const std::string& utf8) { return decode(utf8, CP_UTF8); }
std::string fromWide(const std::wstring& wide) { return encode(wide, CP_UTF8); }

std::string systemText(unsigned long code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, which is why LocalFree follows. Inserts are ignored because
    // no arguments are passed for placeholders such as %1.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                                   nullptr);
    std::string text = n && buffer ? fromWide(std::wstring(buffer, n)) : std::string();
    if (buffer) LocalFree(buffer);
    return text;
}
// Characters the ANSI code page lacks do not survive, so fromServer may not restore the original.
std::string toServer(const std::string& utf8) { return encode(decode(utf8, CP_UTF8), CP_ACP); }
std::string fromServer(const std::string& bytes) { return encode(decode(bytes, CP_ACP), CP_UTF8); }
#else
std::string toServer(const std::string& utf8) { return utf8; }
std::string fromServer(const std::string& bytes) { return bytes; }
#endif

}  // namespace dbtool::text
