/*
 * Finds somewhere for a run's lines to go, and takes the arguments and exe path as UTF-16. A
 * session picks its handles once, when it is built: the standard ones, else the parent's console,
 * else a new window if someone can see it. Every later line follows that choice, and only a window
 * opened here waits for a key.
 */
#include <windows.h>
#include <shellapi.h>

#include "platform/Text.h"
#include "platform/console/Console.h"

namespace dbtool::console {

std::vector<std::string> arguments(int, char**) {
    std::vector<std::string> args;
    int n = 0;
    // Windows' own UTF-16 command line is split here, since argv would lose characters outside the
    // ANSI code page.
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!argv) return args;
    for (int i = 1; i < n; ++i) args.push_back(text::fromWide(argv[i]));
    LocalFree(argv);
    return args;
}

std::string executablePath(const char* argv0) {
    std::wstring buf(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return argv0 ? argv0 : "";
    buf.resize(n);
    return text::fromWide(buf);
}

namespace {

bool usable(HANDLE h) { return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN; }

// GetConsoleMode fails for files and pipes, which is what tells them from a console.
bool isConsole(HANDLE h) {
    DWORD mode = 0;
    return GetConsoleMode(h, &mode) != 0;
}

// A person sees this process's windows: not so in the service session of a
// task that runs whether or not anyone is logged on.
bool interactive() {
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    HWINSTA station = GetProcessWindowStation();
    if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return false;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

HANDLE consoleOutput() {
    // Read access is needed too: GetConsoleMode asks for it on an output handle.
    return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
}

void write(HANDLE h, bool console, const std::string& line) {
    if (!usable(h)) return;
    // A console takes UTF-16 directly, whatever its code page; a file or pipe gets the line's
    // bytes unchanged.
    if (console) {
        const std::wstring w = text::toWide(line) + L"\r\n";
        DWORD done = 0;
        WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &done, nullptr);
    } else {
        const std::string bytes = line + "\r\n";
        DWORD done = 0;
        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    }
}

}  // namespace

Session::Session() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    // One usable stream serves for both: with only stdout redirected to a file, error lines land
    // in that file too.
    if (usable(out) || usable(err)) {
        out_ = usable(out) ? out : err;
        err_ = usable(err) ? err : out;
    } else if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        out_ = err_ = consoleOutput();
    } else if (interactive() && AllocConsole()) {
        own_ = true;
        SetConsoleTitleW(L"dbtool");
        out_ = err_ = consoleOutput();
    }
    outIsConsole_ = usable(static_cast<HANDLE>(out_)) && isConsole(static_cast<HANDLE>(out_));
    errIsConsole_ = usable(static_cast<HANDLE>(err_)) && isConsole(static_cast<HANDLE>(err_));
}

Session::~Session() {
    // Closes only a handle that consoleOutput opened; err_ is then the same handle, so one close
    // covers both.
    if (out_ && out_ != GetStdHandle(STD_OUTPUT_HANDLE) && out_ != GetStdHandle(STD_ERROR_HANDLE))
        CloseHandle(static_cast<HANDLE>(out_));
}

void Session::out(const std::string& line) { write(static_cast<HANDLE>(out_), outIsConsole_, line); }
void Session::err(const std::string& line) { write(static_cast<HANDLE>(err_), errIsConsole_, line); }

void Session::waitForKey(const std::string& prompt) {
    if (!own_) return;
    out(prompt);
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (!usable(in)) return;
    // Drops keys typed during the run, which would otherwise end the wait at once.
    FlushConsoleInputBuffer(in);
    for (;;) {
        INPUT_RECORD r{};
        DWORD n = 0;
        if (!ReadConsoleInputW(in, &r, 1, &n) || n == 0) break;
        // Mouse, focus and key-release events are read and passed over.
        if (r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown) break;
    }
    CloseHandle(in);
}

}  // namespace dbtool::console
