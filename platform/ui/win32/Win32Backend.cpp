// The backend's core: the main window built from the design table, the
// message loop, the close check, session end, calls posted from other threads.
#include "platform/ui/win32/Win32Backend.h"

#include "platform/ui/Operation.h"
#include "platform/ui/win32/Keyboard.h"
#include "platform/ui/win32/Win32Window.h"
#include "resources/win32/resource.h"

namespace dbtool::ui {

namespace win32 {

namespace {

constexpr UINT kFlushMessage = WM_APP + 1;   // memo lines wait
constexpr UINT kRunPosted = WM_APP + 2;      // calls posted from other threads
constexpr UINT kSessionEndClose = WM_APP + 3;  // a session end held during an operation

Win32Backend* g_backend = nullptr;

}  // namespace

Win32Backend::Win32Backend() {
    g_backend = this;
    kit_.instance = GetModuleHandleW(nullptr);
    kit_.flushMessage = kFlushMessage;
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    thread_ = GetCurrentThreadId();
    // The folder dialog and the task-bar button are COM objects of this thread.
    OleInitialize(nullptr);
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    HDC screen = GetDC(nullptr);
    kit_.dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    if (kit_.dpi <= 0) kit_.dpi = 96;
    sqlWait_ = LoadCursorW(kit_.instance, MAKEINTRESOURCEW(DBTOOL_CURSOR_SQLWAIT));
    if (!sqlWait_) sqlWait_ = LoadCursorW(nullptr, IDC_WAIT);
    watchLateInput();
}

Win32Backend::~Win32Backend() {
    unwatchLateInput();
    taskbar_.detach();
    if (kit_.main) DestroyWindow(kit_.main);
    kit_.release();
    OleUninitialize();
    CloseHandle(wake_);
    if (g_backend == this) g_backend = nullptr;
}

void Win32Backend::setCursor(int cursor) {
    kit_.busyCursor = cursor == crDefault ? nullptr : sqlWait_;
    SetCursor(kit_.busyCursor ? kit_.busyCursor : LoadCursorW(nullptr, IDC_ARROW));
}

void Win32Backend::processMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // left for the message loop
            return;
        }
        dispatch(msg);
    }
}

// --- the window ----------------------------------------------------------

void Win32Backend::createWindow(TForm& form) {
    kit_.form = &form;
    const FormDesign& design = form.formDesign();
    HICON appIcon = LoadIconW(kit_.instance, MAKEINTRESOURCEW(DBTOOL_ICON_APP));
    const std::wstring cls = wide(design.className);
    registerClass(kit_.instance, cls.c_str(), &Win32Backend::mainProc, appIcon);

    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_CONTROLPARENT;
    RECT frame{0, 0, kit_.scaled(design.clientWidth), kit_.scaled(design.clientHeight)};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    kit_.main = CreateWindowExW(exStyle, cls.c_str(), wide(design.caption).c_str(), style, CW_USEDEFAULT,
                                CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                kit_.instance, nullptr);
    SendMessageW(kit_.main, WM_SETFONT, reinterpret_cast<WPARAM>(kit_.font(design.font)), FALSE);
    taskbar_.allowCreatedMessage(kit_.main);

    const auto& controls = form.allControls();
    kit_.controls.clear();
    for (std::size_t i = 0; i < controls.size(); ++i)
        kit_.controls.push_back(makeControl(kit_, *controls[i], static_cast<int>(i)));
    for (auto& c : kit_.controls) c->create();
    orderSiblings(kit_);
    // The model already carries what happened before the window existed (the
    // stop's status text, the active page): the views show it now and follow it.
    for (auto& c : kit_.controls) {
        c->model().setView(c.get());
        c->showModel();
    }
}

void Win32Backend::runMainWindow(TForm&) {
    // Centred on the desktop's work area.
    HWND main = kit_.main;
    RECT work{}, frame{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(main, &frame);
    const int w = frame.right - frame.left, h = frame.bottom - frame.top;
    SetWindowPos(main, nullptr, work.left + (work.right - work.left - w) / 2,
                 work.top + (work.bottom - work.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(main, SW_SHOWNORMAL);
    UpdateWindow(main);
    if (HWND first = GetNextDlgTabItem(main, nullptr, FALSE)) SetFocus(first);

    quitting_ = false;
    MSG msg;
    while (!quitting_) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        dispatch(msg);
    }
}

void Win32Backend::destroyWindow(TForm&) {
    if (!kit_.main) return;
    ShowWindow(kit_.main, SW_HIDE);
    for (auto& c : kit_.controls) c->model().setView(nullptr);
    taskbar_.detach();
    DestroyWindow(kit_.main);
    kit_.main = nullptr;
    kit_.release();
    kit_.form = nullptr;
}

void Win32Backend::dispatch(MSG& msg) {
    if (!msg.hwnd && msg.message == kRunPosted) {
        runPosted();
        return;
    }
    // Tab goes round the design's keyboard order; memos do not keep it.
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB && forWindow(msg.hwnd) && GetKeyState(VK_CONTROL) >= 0 &&
        moveFocus(kit_, GetKeyState(VK_SHIFT) < 0))
        return;
    if (msg.message == WM_CHAR && msg.wParam == L'\t' && forWindow(msg.hwnd)) return;
    if (kit_.main && IsDialogMessageW(kit_.main, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void Win32Backend::quit() {
    quitting_ = true;
    PostMessageW(kit_.main, WM_NULL, 0, 0);  // GetMessage returns and sees it
}

LRESULT CALLBACK Win32Backend::mainProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (!g_backend) return DefWindowProcW(h, msg, wp, lp);
    return g_backend->mainWindow(h, msg, wp, lp);
}

LRESULT Win32Backend::mainWindow(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT result = 0;
    if (routeToControl(kit_, msg, wp, lp, result)) return result;
    if (Operation::running() && heldDuringOperation(msg, wp, result)) return result;
    if (msg == taskbar_.createdMessage() && msg) {
        taskbar_.attach(h);
        return 0;
    }
    switch (msg) {
        case kFlushMessage:
            kit_.flushed();
            for (auto& c : kit_.controls) c->flush();
            return 0;
        case kRunPosted: runPosted(); return 0;
        case WM_CLOSE:
            if (kit_.form && kit_.form->closeQuery(CloseReason::User)) quit();
            return 0;
        case kSessionEndClose:
            // A session end never waits for a person and is never refused.
            if (kit_.form) kit_.form->closeQuery(CloseReason::SessionEnd);
            quit();
            return 0;
        case WM_QUERYENDSESSION:
            // The close check runs as for a session end, and the answer is yes.
            if (kit_.form) kit_.form->closeQuery(CloseReason::SessionEnd);
            return TRUE;
        case WM_ENDSESSION:
            if (wp) quit();
            return 0;
        case WM_ACTIVATE:
            // Keep the focused control across deactivation, as a dialog does.
            if (LOWORD(wp) == WA_INACTIVE) {
                HWND f = GetFocus();
                if (f && IsChild(h, f)) kit_.savedFocus = f;
            } else if (!HIWORD(wp) && kit_.savedFocus && IsWindow(kit_.savedFocus) &&
                       IsWindowEnabled(kit_.savedFocus)) {
                SetFocus(kit_.savedFocus);
                return 0;
            }
            break;
        case WM_SYSCOMMAND:
            // Minimising takes the focus away before the window is deactivated.
            if ((wp & 0xFFF0) == SC_MINIMIZE) {
                HWND f = GetFocus();
                if (f && IsChild(h, f)) kit_.savedFocus = f;
            }
            break;
        case WM_SIZE:
            // Activated while still minimised, the window itself got the
            // focus; once it is restored (by the user or a second start) the
            // control that had it gets it back.
            if (wp == SIZE_RESTORED && GetFocus() == h && kit_.savedFocus && IsWindow(kit_.savedFocus) &&
                IsChild(h, kit_.savedFocus) && IsWindowEnabled(kit_.savedFocus))
                SetFocus(kit_.savedFocus);
            break;
        case WM_ERASEBKGND: return eraseContainer(kit_, h, reinterpret_cast<HDC>(wp));
        default: break;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// --- other threads ---------------------------------------------------------

void Win32Backend::postToWindowThread(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(postedMutex_);
        posted_.push_back(std::move(fn));
    }
    // To the window when there is one: a modal loop (a box, a dialog, a move)
    // drops thread messages but dispatches window messages.
    HWND main = kit_.main;
    if (!main || !PostMessageW(main, kRunPosted, 0, 0)) PostThreadMessageW(thread_, kRunPosted, 0, 0);
    SetEvent(wake_);
}

void Win32Backend::runPosted() {
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard<std::mutex> lock(postedMutex_);
        calls.swap(posted_);
    }
    for (auto& fn : calls) guarded([&] { fn(); });
}

void Win32Backend::bringToFront() {
    if (!kit_.main) return;
    if (IsIconic(kit_.main)) ShowWindow(kit_.main, SW_RESTORE);
    SetForegroundWindow(kit_.main);
}

void Win32Backend::requestClose(bool sessionEnd) {
    if (kit_.main) PostMessageW(kit_.main, sessionEnd ? kSessionEndClose : WM_CLOSE, 0, 0);
}

void Win32Backend::showTaskbarProgress(int percent) { taskbar_.show(percent, Operation::running()); }

}  // namespace win32

std::unique_ptr<UiBackend> makeWin32Backend() { return std::make_unique<win32::Win32Backend>(); }

}  // namespace dbtool::ui
