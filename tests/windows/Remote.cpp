/*
 * Starts a program and drives its windows from outside, through window messages, system queries
 * and synthesized input, with handles passed around as plain integers. A caller starts a process,
 * waits for its window by process id, class and caption, then works on the controls found below
 * it. Control texts and states are read by sent messages with a time limit, while the post
 * functions return before the window has handled anything, so sync belongs between such a step and
 * a check of its effect. The process handle stays open until release. The cursor checks at the end
 * look at the calling thread only.
 */
#include "Remote.h"

// clang-format off
#include <windows.h>
#include <tlhelp32.h>
#include <commctrl.h>
// clang-format on

#include <cstdio>

#include "platform/Text.h"
#include "resources/win32/resource.h"

namespace dbtool::ui::remote {

namespace {

HWND hwnd(Window w) { return reinterpret_cast<HWND>(w); }
Window id(HWND h) { return reinterpret_cast<Window>(h); }

// Milliseconds for one message; a function that sends several can wait this long for each.
constexpr UINT kTimeout = 5000;

// No answer in time gives 0, the same as a real answer of 0: tabSelected would then name the first
// tab. Callers that must tell the two apart use SendMessageTimeoutW directly, as queryEndSession
// and ping do.
LRESULT send(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(h, msg, wp, lp, SMTO_NORMAL, kTimeout, &result)) return 0;
    return static_cast<LRESULT>(result);
}

// Memory in the window's process for the common controls' messages whose
// answer lands behind a pointer (status bar parts and texts): unlike the
// system's own messages, they are not carried across processes.
class Buffer {
public:
    // Allocates here when the window is our own, otherwise inside its process. If that process
    // cannot be opened or the allocation fails, mem_ stays null, so callers ask ok() before they
    // use the buffer.
    Buffer(HWND w, std::size_t size) : size_(size) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        local_ = pid == GetCurrentProcessId();
        if (local_) {
            mem_ = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        } else {
            process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
            if (process_) mem_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        }
    }
    ~Buffer() {
        if (local_ && mem_) VirtualFree(mem_, 0, MEM_RELEASE);
        // The memory goes first, because freeing it needs the process handle that is closed last.
        if (!local_ && mem_) VirtualFreeEx(process_, mem_, 0, MEM_RELEASE);
        if (process_) CloseHandle(process_);
    }
    // A copy would free the same memory and close the same handle twice.
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Valid in the window's process only, so it may be put into a message but not dereferenced
    // here unless the window is local.
    LPARAM address() const { return reinterpret_cast<LPARAM>(mem_); }
    bool ok() const { return mem_ != nullptr; }
    // The caller has checked ok() and keeps n within size(); the same holds for read.
    void write(const void* data, std::size_t n) {
        if (local_)
            memcpy(mem_, data, n);
        else
            WriteProcessMemory(process_, mem_, data, n, nullptr);
    }
    void read(void* data, std::size_t n) const {
        if (local_)
            memcpy(data, mem_, n);
        else
            ReadProcessMemory(process_, mem_, data, n, nullptr);
    }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    bool local_ = false;
    // Stays null for a window of this process.
    HANDLE process_ = nullptr;
    void* mem_ = nullptr;
};

// Turns edges into a size: left 10 and right 110 become x 10 and width 100.
Rect toRect(const RECT& r) { return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top}; }

std::wstring wclassName(HWND h) {
    wchar_t buffer[256];
    int n = GetClassNameW(h, buffer, 256);
    // A window that is already gone gives n = 0 and so an empty name, which matches no class
    // searched for.
    return std::wstring(buffer, static_cast<size_t>(n > 0 ? n : 0));
}

}  // namespace

// --- processes ---

Process start(const std::string& exe, const std::string& workDir) {
    std::wstring path = text::toWide(exe), dir = text::toWide(workDir);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    Process p;
    // The path is passed as the application name, so blanks in it never split it. An empty workDir
    // lets the child inherit our current directory.
    if (!CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, dir.empty() ? nullptr : dir.c_str(),
                        &si, &pi))
        return p;
    // Only the process handle is kept; it belongs to the caller, who ends it with release.
    CloseHandle(pi.hThread);
    p.handle = reinterpret_cast<std::uintptr_t>(pi.hProcess);
    p.id = pi.dwProcessId;
    return p;
}

// An empty result means no handle or still running. A timeout of 0 only asks and does not wait.
std::optional<std::uint32_t> waitExit(Process& p, int timeoutMs) {
    if (!p.handle) return std::nullopt;
    HANDLE h = reinterpret_cast<HANDLE>(p.handle);
    if (WaitForSingleObject(h, static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    return code;
}

void kill(Process& p) {
    if (!p.handle) return;
    HANDLE h = reinterpret_cast<HANDLE>(p.handle);
    // Termination is only started by this call, hence the wait of up to five seconds. The handle
    // stays open and still needs release.
    TerminateProcess(h, 99);
    WaitForSingleObject(h, 5000);
}

// Every thread of the process held or let go: a program that does not answer.
void hold(Process& p, bool held) {
    // A thread snapshot covers the whole system whatever process id is given, so the loop picks
    // out the threads by owner.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 t{};
    // Thread32First fails unless the size is set.
    t.dwSize = sizeof t;
    for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t)) {
        if (t.th32OwnerProcessID != p.id) continue;
        if (HANDLE th = OpenThread(THREAD_SUSPEND_RESUME, FALSE, t.th32ThreadID)) {
            // Windows counts suspensions per thread, so each hold with true needs its own hold
            // with false before the program runs again.
            if (held)
                SuspendThread(th);
            else
                ResumeThread(th);
            CloseHandle(th);
        }
    }
    CloseHandle(snap);
}

void release(Process& p) {
    if (p.handle) CloseHandle(reinterpret_cast<HANDLE>(p.handle));
    // A zero handle makes a second release do nothing and lets waitExit and kill return at once.
    // The id is kept.
    p.handle = 0;
}

// --- this process and the system ---

std::string executablePath() {
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // n is the length without the terminator, so this cuts the buffer to the path itself.
    buffer.resize(n);
    return text::fromWide(buffer);
}

bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and Windows' does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

int dpi() {
    HDC dc = GetDC(nullptr);
    int d = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    return d;
}

// Returns the previous setting, or 0 if there was none, in the form that restores it. Over an old
// 96, setUserDpi(120) returns 96 and setUserDpi(96) puts it back; with no old value it returns 0,
// and setUserDpi(0) deletes the entry.
int setUserDpi(int value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 0;
    DWORD old = 0, size = sizeof old, type = 0;
    // A value of another type counts as no value.
    if (RegQueryValueExW(key, L"LogPixels", nullptr, &type, reinterpret_cast<BYTE*>(&old), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        old = 0;
    if (value > 0) {
        DWORD v = static_cast<DWORD>(value);
        RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    } else {
        RegDeleteValueW(key, L"LogPixels");
    }
    RegCloseKey(key);
    return static_cast<int>(old);
}

Rect workArea() {
    RECT r{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return toRect(r);
}

// --- windows ---

Window find(const std::string& cls, const std::string& caption) {
    // Looks through the windows of every process, unlike waitTopWindow.
    return id(FindWindowW(text::toWide(cls).c_str(), text::toWide(caption).c_str()));
}

namespace {
struct TopSearch {
    DWORD pid;
    std::wstring cls, caption;
    HWND found = nullptr;
};

// TRUE goes on to the next window; FALSE ends the enumeration at the first match, which is left in
// found.
BOOL CALLBACK matchTop(HWND h, LPARAM lp) {
    auto* s = reinterpret_cast<TopSearch*>(lp);
    DWORD owner = 0;
    GetWindowThreadProcessId(h, &owner);
    if (owner != s->pid || !IsWindowVisible(h) || wclassName(h) != s->cls) return TRUE;
    wchar_t title[512];
    // For another process's top window this reads the caption the system keeps and sends no
    // message, so a program that does not answer cannot block the search.
    int n = GetWindowTextW(h, title, 512);
    if (std::wstring(title, static_cast<size_t>(n > 0 ? n : 0)) != s->caption) return TRUE;
    s->found = h;
    return FALSE;
}

BOOL CALLBACK collect(HWND h, LPARAM lp) {
    reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
    return TRUE;
}

struct BoxSearch {
    DWORD pid;
    std::vector<HWND> found;
};

// Class #32770 is the system's dialog class, so ordinary dialogs of the process are found as well
// as message boxes. It always returns TRUE in order to gather all of them.
BOOL CALLBACK matchBox(HWND h, LPARAM lp) {
    auto* s = reinterpret_cast<BoxSearch*>(lp);
    DWORD owner = 0;
    GetWindowThreadProcessId(h, &owner);
    if (owner == s->pid && IsWindowVisible(h) && wclassName(h) == L"#32770") s->found.push_back(h);
    return TRUE;
}
}  // namespace

Window waitTopWindow(std::uint32_t pid, const std::string& cls, const std::string& caption, int timeoutMs) {
    TopSearch s{pid, text::toWide(cls), text::toWide(caption)};
    // Searches at least once, even with a timeout of 0. With 120 it searches at 0, 50, 100 and 150
    // ms and then gives up with 0; only the sleeps are counted.
    for (int waited = 0;; waited += 50) {
        EnumWindows(matchTop, reinterpret_cast<LPARAM>(&s));
        if (s.found || waited >= timeoutMs) return id(s.found);
        Sleep(50);
    }
}

std::vector<Child> descendants(Window top) {
    std::vector<HWND> all;
    // Goes through all levels, not just direct children. The handles are gathered first and
    // questioned afterwards, as reading texts sends messages that can take time.
    EnumChildWindows(hwnd(top), collect, reinterpret_cast<LPARAM>(&all));
    std::vector<Child> out;
    for (HWND h : all) {
        Child c;
        c.window = id(h);
        HWND parent = GetParent(h);
        c.parent = id(parent);
        c.id = GetDlgCtrlID(h);
        c.className = text::fromWide(wclassName(h));
        c.text = text(c.window);
        RECT r{};
        GetWindowRect(h, &r);
        // Both corners go from screen to parent coordinates, so the rectangle can be compared with
        // a design's positions.
        MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
        c.rect = toRect(r);
        c.visible = IsWindowVisible(h) != FALSE;
        c.tabStop = (GetWindowLongW(h, GWL_STYLE) & WS_TABSTOP) != 0;
        out.push_back(c);
    }
    return out;
}

Window child(Window top, int controlId) {
    // The first match in enumeration order wins if an id occurs twice.
    for (const auto& c : descendants(top))
        if (c.id == controlId) return c.window;
    return 0;
}

std::string text(Window w) {
    // WM_GETTEXT is sent because GetWindowTextW does not read controls of another process. The
    // length excludes the terminator: two letters need a buffer of three and the result is cut
    // back to two. This function shares its name with the namespace text, but a name before :: is
    // never looked up as a function.
    HWND h = hwnd(w);
    LRESULT n = send(h, WM_GETTEXTLENGTH, 0, 0);
    std::wstring buffer(static_cast<size_t>(n) + 1, L'\0');
    n = send(h, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
    buffer.resize(static_cast<size_t>(n));
    return text::fromWide(buffer);
}

std::string className(Window w) { return text::fromWide(wclassName(hwnd(w))); }

void setText(Window w, const std::string& t) {
    std::wstring wt = text::toWide(t);
    send(hwnd(w), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wt.c_str()));
}

void type(Window edit, const std::string& t) {
    std::wstring wt = text::toWide(t);
    // From 0 to -1 selects everything, so the next message replaces the whole content as typing
    // over it would; TRUE lets it be undone.
    send(hwnd(edit), EM_SETSEL, 0, -1);
    send(hwnd(edit), EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(wt.c_str()));
}

Rect windowRect(Window w) {
    RECT r{};
    GetWindowRect(hwnd(w), &r);
    return toRect(r);
}

Rect clientRect(Window w) {
    RECT r{};
    GetClientRect(hwnd(w), &r);
    // GetClientRect starts at 0,0, so the corners are moved to screen coordinates to match
    // windowRect.
    MapWindowPoints(hwnd(w), HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
    return toRect(r);
}

Frame frame(Window w) {
    LONG style = GetWindowLongW(hwnd(w), GWL_STYLE);
    Frame f;
    // WS_CAPTION consists of two bits, one of them WS_BORDER. Testing for non-zero would take a
    // plain border for a caption.
    f.caption = (style & WS_CAPTION) == WS_CAPTION;
    f.systemMenu = (style & WS_SYSMENU) != 0;
    f.minimizeBox = (style & WS_MINIMIZEBOX) != 0;
    f.maximizeBox = (style & WS_MAXIMIZEBOX) != 0;
    f.sizable = (style & WS_THICKFRAME) != 0;
    return f;
}

// Reads the window's own style bit: a control on a hidden parent still counts as visible here,
// while the visible field from descendants is false for it.
bool visible(Window w) { return (GetWindowLongW(hwnd(w), GWL_STYLE) & WS_VISIBLE) != 0; }
bool enabled(Window w) { return IsWindowEnabled(hwnd(w)) != FALSE; }

Window focus(Window w) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    // GetFocus knows only the caller's own thread, so the window's thread is asked instead.
    DWORD thread = GetWindowThreadProcessId(hwnd(w), nullptr);
    if (!GetGUIThreadInfo(thread, &info)) return 0;
    return id(info.hwndFocus);
}

// Posted, because a click that opens a modal box would hold a sent message until the box is
// closed.
void postClick(Window button) { PostMessageW(hwnd(button), BM_CLICK, 0, 0); }
void postClose(Window w) { PostMessageW(hwnd(w), WM_CLOSE, 0, 0); }
void postMinimize(Window w) { PostMessageW(hwnd(w), WM_SYSCOMMAND, SC_MINIMIZE, 0); }
bool minimized(Window w) { return IsIconic(hwnd(w)) != FALSE; }
Window foreground() { return reinterpret_cast<Window>(GetForegroundWindow()); }

void postKey(Window w, unsigned vk, bool alt) {
    // Bit 0 is a repeat count of one and bit 29 says Alt is down; the release adds bits 30 and 31.
    // A plain key gives 1 and 0xC0000001, with Alt 0x20000001 and 0xE0000001.
    LPARAM lp = 1 | (alt ? (1 << 29) : 0);
    PostMessageW(hwnd(w), alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, lp);
    PostMessageW(hwnd(w), alt ? WM_SYSKEYUP : WM_KEYUP, vk, lp | (1u << 30) | (1u << 31));
}

void postMouseClick(Window w) {
    // The point is 5,5 inside the client area. The real cursor does not move.
    PostMessageW(hwnd(w), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageW(hwnd(w), WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
}

// Only asks whether the session may end and ends nothing. False is a refusal, an empty result no
// answer in time.
std::optional<bool> queryEndSession(Window w, int timeoutMs) {
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(hwnd(w), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL,
                             static_cast<UINT>(timeoutMs), &r))
        return std::nullopt;
    return r != 0;
}

// False if the window is gone or does not answer in time.
bool sync(Window w, int timeoutMs) {
    // A sent message is handled once the thread reads its queue again, which
    // it does after the posted messages taken before it.
    Sleep(150);
    DWORD_PTR r = 0;
    return SendMessageTimeoutW(hwnd(w), WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(timeoutMs), &r) != 0;
}

std::optional<int> ping(Window w, int timeoutMs) {
    LARGE_INTEGER f, a, b;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(hwnd(w), WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(timeoutMs), &r))
        return std::nullopt;
    QueryPerformanceCounter(&b);
    // Whole milliseconds, rounded down: 25000 ticks at 10000000 per second give 2.
    return static_cast<int>((b.QuadPart - a.QuadPart) * 1000 / f.QuadPart);
}

bool hung(Window w) { return IsHungAppWindow(hwnd(w)) != FALSE; }
bool exists(Window w) { return IsWindow(hwnd(w)) != FALSE; }

// --- real input ---

Point centre(Window w) {
    RECT r{};
    GetWindowRect(hwnd(w), &r);
    return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

std::optional<Point> closeButton(Window w) {
    RECT r{};
    GetWindowRect(hwnd(w), &r);
    // Probes from the top right corner in steps of two pixels, at most 60 down and 120 to the
    // left. The first hit is at the button's edge, so the point returned lies four pixels further
    // in: a hit at 498,101 gives 494,105.
    for (int y = r.top + 1; y < r.top + 60 && y < r.bottom; y += 2)
        for (int x = r.right - 2; x > r.right - 120 && x > r.left; x -= 2)
            if (send(hwnd(w), WM_NCHITTEST, 0, MAKELPARAM(x, y)) == HTCLOSE) return Point{x - 4, y + 4};
    return std::nullopt;
}

void activate(Window w) {
    SetForegroundWindow(hwnd(w));
    // Windows may refuse the change, and nothing is reported here; foreground() tells what came of
    // it.
    Sleep(100);
}

std::string describeAt(Point p) {
    HWND h = WindowFromPoint(POINT{p.x, p.y});
    POINT cursor{};
    GetCursorPos(&cursor);
    char where[64];
    std::snprintf(where, sizeof where, " at %d,%d (cursor %ld,%ld)", p.x, p.y, cursor.x, cursor.y);
    return h ? text::fromWide(wclassName(h)) + " \"" + text(id(h)) + "\"" + where : std::string("nothing") + where;
}

void mouseClick(Point p) {
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    // As a hand makes it: there, then down, then up.
    for (DWORD flags : {MOUSEEVENTF_MOVE, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP}) {
        INPUT in{};
        in.type = INPUT_MOUSE;
        // Absolute positions divide the screen's width into 65536 steps, and half a width is added
        // for rounding. On 1920 pixels, x 960 becomes 32768.
        in.mi.dx = static_cast<LONG>((p.x * 65536 + width / 2) / width);
        in.mi.dy = static_cast<LONG>((p.y * 65536 + height / 2) / height);
        // Press and release carry the position too, so they land on p even if the cursor was moved
        // in between.
        in.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        SendInput(1, &in, sizeof(INPUT));
        Sleep(40);
    }
}

void keyPress(unsigned vk, bool alt, bool shift) {
    std::vector<INPUT> in;
    auto key = [&](WORD k, bool up) {
        INPUT i{};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = k;
        i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        in.push_back(i);
    };
    // Modifiers go down before the key and come up after it in reverse order. One SendInput call
    // keeps other input from getting in between; the keys go to whatever has the focus, unlike
    // postKey.
    if (alt) key(VK_MENU, false);
    if (shift) key(VK_SHIFT, false);
    key(static_cast<WORD>(vk), false);
    key(static_cast<WORD>(vk), true);
    if (shift) key(VK_SHIFT, true);
    if (alt) key(VK_MENU, true);
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

// --- common controls ---

std::vector<int> statusParts(Window bar) {
    HWND h = hwnd(bar);
    Buffer b(h, 64 * sizeof(int));
    if (!b.ok()) return {};
    // The answer is the number of parts; the buffer receives their right edges, where -1 means up
    // to the bar's end.
    int n = static_cast<int>(send(h, SB_GETPARTS, 64, b.address()));
    std::vector<int> parts(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0) b.read(parts.data(), parts.size() * sizeof(int));
    return parts;
}

std::string statusText(Window bar, int part) {
    HWND h = hwnd(bar);
    // The low word is the length; the high word holds the drawing style and must be cut off.
    LRESULT len = LOWORD(send(h, SB_GETTEXTLENGTHW, static_cast<WPARAM>(part), 0));
    Buffer b(h, (static_cast<size_t>(len) + 1) * sizeof(wchar_t));
    if (!b.ok()) return {};
    send(h, SB_GETTEXTW, static_cast<WPARAM>(part), b.address());
    std::wstring w(static_cast<size_t>(len), L'\0');
    b.read(w.data(), w.size() * sizeof(wchar_t));
    return text::fromWide(w);
}

int tabCount(Window tab) { return static_cast<int>(send(hwnd(tab), TCM_GETITEMCOUNT, 0, 0)); }
int tabSelected(Window tab) { return static_cast<int>(send(hwnd(tab), TCM_GETCURSEL, 0, 0)); }
// Unlike TCM_SETCURSEL, this makes the control notify its parent, so the page really changes.
void tabFocus(Window tab, int index) { PostMessageW(hwnd(tab), TCM_SETCURFOCUS, static_cast<WPARAM>(index), 0); }

int editLineCount(Window edit) { return static_cast<int>(send(hwnd(edit), EM_GETLINECOUNT, 0, 0)); }

std::string editLine(Window edit, int line) {
    // A system message: Windows (and Wine) carry its buffer across processes.
    HWND h = hwnd(edit);
    // EM_LINELENGTH takes a character index, not a line number, so the line's first character is
    // looked up first.
    LRESULT start = send(h, EM_LINEINDEX, static_cast<WPARAM>(line), 0);
    LRESULT len = send(h, EM_LINELENGTH, static_cast<WPARAM>(start), 0);
    // EM_GETLINE reads the buffer's capacity from its first word, so even an empty line needs
    // room. A line of 5 gets 7 characters; the copy has no terminator and is cut to the count
    // returned.
    std::wstring w(static_cast<size_t>(len) + 2, L'\0');
    *reinterpret_cast<WORD*>(w.data()) = static_cast<WORD>(w.size());
    LRESULT n = send(h, EM_GETLINE, static_cast<WPARAM>(line), reinterpret_cast<LPARAM>(w.data()));
    w.resize(static_cast<size_t>(n));
    return text::fromWide(w);
}

std::string comboText(Window combo) { return text(combo); }

// --- message boxes and dialogs ---

std::vector<Box> boxes(std::uint32_t pid) {
    BoxSearch s{pid, {}};
    EnumWindows(matchBox, reinterpret_cast<LPARAM>(&s));
    std::vector<Box> out;
    for (HWND h : s.found) {
        Box b;
        b.window = id(h);
        b.caption = text(b.window);
        // The system gives a message box's text this id; for a dialog without such a control the
        // text stays empty.
        if (HWND label = GetDlgItem(h, 0xFFFF)) b.text = text(id(label));
        out.push_back(b);
    }
    return out;
}

std::optional<Box> waitBox(std::uint32_t pid, const std::string& caption, int timeoutMs) {
    for (int waited = 0;; waited += 50) {
        // The caption must match exactly. As in waitTopWindow, one look is taken even with a
        // timeout of 0.
        for (const auto& b : boxes(pid))
            if (b.caption == caption) return b;
        if (waited >= timeoutMs) return std::nullopt;
        Sleep(50);
    }
}

void command(Window dialog, int cmd) {
    HWND item = GetDlgItem(hwnd(dialog), cmd);
    // Sends the dialog what its button would send when clicked, without needing the button to be
    // visible or focused.
    PostMessageW(hwnd(dialog), WM_COMMAND, MAKEWPARAM(cmd, BN_CLICKED), reinterpret_cast<LPARAM>(item));
}

Window dialogItem(Window dialog, int item) { return id(GetDlgItem(hwnd(dialog), item)); }

// --- pictures ---

bool capture(Window w, const std::string& bmpPath) {
    RECT r{};
    GetWindowRect(hwnd(w), &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return false;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = height;  // bottom-up, as the file stores it
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, dib);
    // Copies from the screen, so anything covering the window is in the picture. CAPTUREBLT takes
    // layered windows along.
    BitBlt(mem, 0, 0, width, height, screen, r.left, r.top, SRCCOPY | CAPTUREBLT);
    // GDI may still hold the copy back; bits may be read directly only after this.
    GdiFlush();
    // Rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and are stored as 16, so
    // 10 rows make 160.
    const DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) & ~3u), image = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
    fh.bfSize = fh.bfOffBits + image;
    bool ok = false;
    if (FILE* f = _wfopen(text::toWide(bmpPath).c_str(), L"wb")) {
        ok = fwrite(&fh, sizeof fh, 1, f) == 1 && fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
             fwrite(bits, 1, image, f) == image;
        fclose(f);
    }
    // A bitmap cannot be deleted while it is selected into a device context.
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

std::uint32_t pixel(int x, int y) {
    HDC screen = GetDC(nullptr);
    COLORREF c = GetPixel(screen, x, y);
    ReleaseDC(nullptr, screen);
    // COLORREF has red in its lowest byte; this gives 0xRRGGBB, so 0x00332211 becomes 0x112233. A
    // point off the screen comes out as 0xFFFFFF.
    return (static_cast<std::uint32_t>(GetRValue(c)) << 16) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
           GetBValue(c);
}

// --- the tool's own window, in this process ---

bool cursorIsSqlWait() {
    HCURSOR ours = LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(DBTOOL_CURSOR_SQLWAIT));
    // Loading a shared cursor again gives the same handle, so handles can be compared. Without the
    // check for null, a missing resource would equal a thread with no cursor.
    return ours && GetCursor() == ours;
}

bool cursorIsArrow() { return GetCursor() == LoadCursorW(nullptr, IDC_ARROW); }

}  // namespace dbtool::ui::remote
