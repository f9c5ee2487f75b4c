// DPAPI in the machine's scope: any process of this computer may unprotect
// the blob, so the file's own access list is what keeps it to the
// administrators and the scheduled task's account (LOCAL SERVICE).
#include <windows.h>
#include <aclapi.h>
#include <dpapi.h>
#include <sddl.h>

#include "platform/Errors.h"
#include "platform/Text.h"
#include "platform/secrets/Secrets.h"

namespace dbtool::secrets {

namespace {

// Protected from inheritance: Administrators and SYSTEM full, LOCAL SERVICE read.
const wchar_t* const kFileRights = L"D:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;LS)";

[[noreturn]] void fail(const std::string& what, DWORD code) { throw OsError(code, what + ": " + text::systemText(code)); }

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

}  // namespace

void storePassword(const std::string& settingsFile, const std::string& password, const std::string& name) {
    DATA_BLOB in{static_cast<DWORD>(password.size()), reinterpret_cast<BYTE*>(const_cast<char*>(password.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"dbtool", nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN,
                          &out))
        fail("Cannot protect the password", GetLastError());
    const std::string path = passwordFileFor(settingsFile, name), tmp = path + ".new";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kFileRights, SDDL_REVISION_1, &sd, nullptr)) {
        LocalFree(out.pbData);
        fail("Cannot write " + tmp, GetLastError());
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    DWORD e = 0;
    {
        Handle f;
        f.h = CreateFileW(text::toWide(tmp).c_str(), GENERIC_WRITE, 0, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        if (f.h == INVALID_HANDLE_VALUE || !WriteFile(f.h, out.pbData, out.cbData, &written, nullptr) ||
            written != out.cbData || !FlushFileBuffers(f.h))
            e = GetLastError();
    }
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    LocalFree(sd);
    if (e == 0 && !MoveFileExW(text::toWide(tmp).c_str(), text::toWide(path).c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        e = GetLastError();
    if (e != 0) {
        DeleteFileW(text::toWide(tmp).c_str());
        fail("Cannot write " + path, e);
    }
}

std::optional<std::string> storedPassword(const std::string& settingsFile, const std::string& name) {
    const std::string path = passwordFileFor(settingsFile, name);
    std::string blob;
    {
        Handle f;
        f.h = CreateFileW(text::toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (f.h == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            if (e == ERROR_FILE_NOT_FOUND) return std::nullopt;
            fail("Cannot read " + path, e);
        }
        char buf[512];
        DWORD n = 0;
        while (ReadFile(f.h, buf, sizeof buf, &n, nullptr) && n > 0) blob.append(buf, n);
    }
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        fail("Cannot unprotect the password in " + path, GetLastError());
    std::string password(reinterpret_cast<char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return password;
}

bool readSecretLine(bool fromStdin, const std::string& prompt, std::string& line, std::string& why) {
    line.clear();
    if (fromStdin) {
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        char c;
        DWORD n = 0;
        while (in && in != INVALID_HANDLE_VALUE && ReadFile(in, &c, 1, &n, nullptr) && n == 1 && c != '\n') line += c;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() && n == 0) {
            why = "nothing to read on standard input";
            return false;
        }
        return true;
    }
    Handle in, out;
    in.h = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
    out.h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (in.h == INVALID_HANDLE_VALUE || !GetConsoleMode(in.h, &mode)) {
        why = "no console to type it at: give it on standard input with --stdin";
        return false;
    }
    const std::wstring p = text::toWide(prompt);
    DWORD n = 0;
    if (out.h != INVALID_HANDLE_VALUE) WriteConsoleW(out.h, p.c_str(), static_cast<DWORD>(p.size()), &n, nullptr);
    SetConsoleMode(in.h, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
    std::wstring typed;
    wchar_t buf[256];
    while (ReadConsoleW(in.h, buf, 256, &n, nullptr) && n > 0) {
        typed.append(buf, n);
        if (typed.find(L'\n') != std::wstring::npos) break;
    }
    SetConsoleMode(in.h, mode);
    if (out.h != INVALID_HANDLE_VALUE) WriteConsoleW(out.h, L"\r\n", 2, &n, nullptr);
    const auto end = typed.find_first_of(L"\r\n");
    if (end == std::wstring::npos && typed.empty()) {
        why = "nothing was typed";
        return false;
    }
    line = text::fromWide(typed.substr(0, end));
    SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
    return true;
}

bool othersCanRead(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(text::toWide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    bool readable = dacl == nullptr;
    for (DWORD i = 0; dacl && i < dacl->AceCount && !readable; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (ace->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (!(allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL))) continue;
        for (const wchar_t* o : {L"S-1-5-32-545", L"S-1-5-11", L"S-1-1-0", L"S-1-5-4"}) {
            PSID sid = nullptr;
            if (ConvertStringSidToSidW(o, &sid)) {
                if (EqualSid(&allowed->SidStart, sid)) readable = true;
                LocalFree(sid);
            }
        }
    }
    LocalFree(sd);
    return readable;
}

}  // namespace dbtool::secrets
