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

// Closes at the end of its scope; INVALID_HANDLE_VALUE, which CreateFileW returns on failure,
// marks it as empty. Keep it uncopied: each copy would close the same handle.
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
        // Closed by the end of this block: opened without sharing, the file could not be renamed
        // below while still open.
        Handle f;
        f.h = CreateFileW(text::toWide(tmp).c_str(), GENERIC_WRITE, 0, &sa, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        if (f.h == INVALID_HANDLE_VALUE || !WriteFile(f.h, out.pbData, out.cbData, &written, nullptr) ||
            written != out.cbData || !FlushFileBuffers(f.h))
            e = GetLastError();
    }
    // The blob is enough to recover the password on this machine, so its bytes are wiped before
    // the memory is freed.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    LocalFree(sd);
    // A rename within the folder, so the old password stays in place until the new file is
    // complete; write-through waits until the move is on disk.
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
        // A link at this name is opened itself, not followed to its target.
        f.h = CreateFileW(text::toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (f.h == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            // Only a missing file means nothing is stored; a missing folder is
            // ERROR_PATH_NOT_FOUND and throws.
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
    // Taken by length, as the bytes carry no terminating zero, and copied before the buffer is
    // wiped.
    std::string password(reinterpret_cast<char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return password;
}

namespace {

// The console whose echo is off, and its mode before, for the control handler.
HANDLE g_quietConsole = INVALID_HANDLE_VALUE;
DWORD g_savedMode = 0;
// Set on the handler's thread, read on the one waiting for the line.
volatile LONG g_interrupted = 0;
// Manual-reset event, created at the first prompt and kept for later ones; once signalled,
// g_interrupted is already set.
HANDLE g_handlerRan = nullptr;

// Runs on a thread of its own. Ctrl+C and Ctrl+Break end the typed line's read
// (the run then says it was interrupted); a closed console window, a log-off or
// a shut-down ends the run after this: the console gets its echo back first.
BOOL WINAPI giveBackConsole(DWORD event) {
    if (g_quietConsole != INVALID_HANDLE_VALUE) SetConsoleMode(g_quietConsole, g_savedMode);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        InterlockedExchange(&g_interrupted, 1);
        if (g_handlerRan) SetEvent(g_handlerRan);
        // Handled: the system's default handler, which would end the process, is not reached.
        return TRUE;
    }
    return FALSE;
}

}  // namespace

bool readSecretLine(bool fromStdin, const std::string& prompt, std::string& line, std::string& why) {
    line.clear();
    if (fromStdin) {
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        char c;
        DWORD n = 0;
        while (in && in != INVALID_HANDLE_VALUE && ReadFile(in, &c, 1, &n, nullptr) && n == 1 && c != '\n') line += c;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A lone "\n" leaves n at 1 and is a valid empty line; with no input n is 0. "abc\r\n" and
        // "abc" without a line end both give "abc".
        if (line.empty() && n == 0) {
            why = "nothing to read on standard input";
            return false;
        }
        return true;
    }
    Handle in, out;
    // Opens the console itself, so typing works even with standard input and output redirected.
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
    // What the handler uses is set before it is installed, as it may run at once on its own
    // thread.
    g_quietConsole = in.h;
    g_savedMode = mode;
    InterlockedExchange(&g_interrupted, 0);
    if (!g_handlerRan) g_handlerRan = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_handlerRan) ResetEvent(g_handlerRan);
    const bool handled = SetConsoleCtrlHandler(giveBackConsole, TRUE) != 0;
    // Quiet before the prompt shows: what is typed after it is never echoed.
    SetConsoleMode(in.h, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
    if (out.h != INVALID_HANDLE_VALUE) WriteConsoleW(out.h, p.c_str(), static_cast<DWORD>(p.size()), &n, nullptr);
    std::wstring typed;
    wchar_t buf[256];
    bool aborted = false;
    for (;;) {
        // ReadConsoleW can succeed with n at 0 after Ctrl+C; clearing the error first ensures that
        // ERROR_OPERATION_ABORTED comes from this read.
        SetLastError(ERROR_SUCCESS);
        const BOOL read = ReadConsoleW(in.h, buf, 256, &n, nullptr);
        if (!read || n == 0) {
            aborted = GetLastError() == ERROR_OPERATION_ABORTED;
            break;
        }
        // A long line comes in pieces: 600 characters and "\r\n" make 602 units, read as 256, 256
        // and 90.
        typed.append(buf, n);
        if (typed.find(L'\n') != std::wstring::npos) break;
    }
    SetConsoleMode(in.h, mode);
    // The read ends before the handler's thread runs; removed sooner, the
    // system's own handler would end the run instead.
    if (aborted && handled && g_handlerRan && !g_interrupted) WaitForSingleObject(g_handlerRan, 1000);
    if (handled) SetConsoleCtrlHandler(giveBackConsole, FALSE);
    g_quietConsole = INVALID_HANDLE_VALUE;
    // Enter was not echoed, so the cursor is moved on here.
    if (out.h != INVALID_HANDLE_VALUE) WriteConsoleW(out.h, L"\r\n", 2, &n, nullptr);
    // A recorded interrupt discards even a completed line; an abort the handler did not record
    // counts only if no whole line arrived.
    if (g_interrupted || (aborted && typed.find(L'\n') == std::wstring::npos)) {
        SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
        why = "interrupted: nothing stored";
        return false;
    }
    // For "abc\r\n" end is 3. For Enter alone it is 0, and an empty line is returned as typed.
    // Without a line end, substr takes everything.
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
    // False also covers rights that could not be read.
    if (GetNamedSecurityInfoW(text::toWide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    // A null DACL grants everyone access; an empty one grants nobody, and the loop then finds
    // nothing.
    bool readable = dacl == nullptr;
    for (DWORD i = 0; dacl && i < dacl->AceCount && !readable; ++i) {
        ACE_HEADER* ace = nullptr;
        // Inherit-only entries do not apply to the file itself. Deny entries are not weighed, so
        // the answer leans towards readable.
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (ace->AceFlags & INHERIT_ONLY_ACE))
            continue;
        auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (!(allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL))) continue;
        // The well-known groups Users, Authenticated Users, Everyone and Interactive. An entry for
        // a single account or another group goes unnoticed; the three entries of kFileRights match
        // none of these.
        for (const wchar_t* o : {L"S-1-5-32-545", L"S-1-5-11", L"S-1-1-0", L"S-1-5-4"}) {
            PSID sid = nullptr;
            if (ConvertStringSidToSidW(o, &sid)) {
                if (EqualSid(&allowed->SidStart, sid)) readable = true;
                LocalFree(sid);
            }
        }
    }
    // dacl points into sd, so this one call releases both, and only after the loop.
    LocalFree(sd);
    return readable;
}

}  // namespace dbtool::secrets
