// The window's thread while an operation works: paint, timers and the
// system's messages are handled, the operation's queued calls run, and no
// input reaches the window. A click or key press made meanwhile is dropped,
// never handled later; a close (the close button, Alt+F4, the system menu's
// or the task bar's Close, a WM_CLOSE) is held and made once the operation
// has ended, and a session end is refused with a reason the system shows.
// Input that the system hands over only after the end is known by its time
// stamp and dropped by every loop of the thread, a message box's too.
#include "platform/ui/Operation.h"
#include "platform/ui/win32/Win32Window.h"

namespace dbtool::ui::win32 {

namespace {

// Messages handled in one turn before the queued calls get theirs.
constexpr int kMessagesPerTurn = 200;
const wchar_t* const kShutdownReason =
    L"\x0418\x0434\x0451\x0442 \x0440\x0430\x0431\x043E\x0442\x0430 \x0441 \x0431\x0430\x0437\x043E\x0439 "
    L"\x0434\x0430\x043D\x043D\x044B\x0445: \x0434\x043E\x0436\x0434\x0438\x0442\x0435\x0441\x044C "
    L"\x0435\x0451 \x043E\x043A\x043E\x043D\x0447\x0430\x043D\x0438\x044F";  // Идёт работа с базой данных: дождитесь её окончания

// Input stamped before this tick was made while work ran. Only looked at for
// a while after the end: the tick count wraps.
DWORD g_inputBarrier = 0;
bool g_barrierSet = false;
constexpr DWORD kBarrierWatchMs = 10000;

bool isInputMessage(UINT x) {
    return (x >= WM_KEYFIRST && x <= WM_KEYLAST) || (x >= WM_MOUSEFIRST && x <= WM_MOUSELAST && x != WM_MOUSEMOVE) ||
           (x >= WM_NCLBUTTONDOWN && x <= WM_NCXBUTTONDBLCLK);
}

LRESULT CALLBACK lateInputHook(int code, WPARAM wp, LPARAM lp) {
    auto* m = reinterpret_cast<MSG*>(lp);
    if (code == HC_ACTION && m && g_barrierSet && isInputMessage(m->message) &&
        GetTickCount() - g_inputBarrier < kBarrierWatchMs && static_cast<LONG>(m->time - g_inputBarrier) < 0)
        m->message = WM_NULL;
    return CallNextHookEx(nullptr, code, wp, lp);
}

}  // namespace

void Win32Backend::watchLateInput() {
    lateInput_ = SetWindowsHookExW(WH_GETMESSAGE, lateInputHook, nullptr, GetCurrentThreadId());
}

void Win32Backend::unwatchLateInput() {
    if (lateInput_) UnhookWindowsHookEx(lateInput_);
    lateInput_ = nullptr;
}

// Keys, mouse buttons and the wheel, in the client and the non-client area
// (the close button, the system menu) of the window and its controls.
bool Win32Backend::isInput(const MSG& m) const { return isInputMessage(m.message) && forWindow(m.hwnd); }

// The input a person closes a window with: held, not carried out.
bool Win32Backend::isCloseGesture(const MSG& m) const {
    if (m.message == WM_NCLBUTTONDOWN && m.wParam == HTCLOSE) return m.hwnd == kit_.main;
    return m.message == WM_SYSKEYDOWN && m.wParam == VK_F4 && forWindow(m.hwnd);
}

// What is sent to the window rather than queued: the system's commands that
// input would start (the task bar's and the system menu's Close, the menu
// keys, moving), and the session's end.
bool Win32Backend::heldDuringOperation(UINT msg, WPARAM wp, LRESULT& result) {
    switch (msg) {
        case WM_SYSCOMMAND:
            switch (wp & 0xFFF0) {
                case SC_CLOSE: Operation::holdClose(); result = 0; return true;
                case SC_KEYMENU:
                case SC_MOUSEMENU:
                case SC_MOVE:
                case SC_SIZE:
                case SC_MAXIMIZE:
                case SC_TASKLIST: result = 0; return true;
                default: return false;
            }
        case WM_QUERYENDSESSION: result = FALSE; return true;
        case WM_ENDSESSION:
            // The session ends anyway: close as a session end once the work is done.
            if (wp && kit_.form) kit_.form->closeQuery(CloseReason::SessionEnd);
            result = 0;
            return true;
        default: return false;
    }
}

void Win32Backend::waitForOperation() {
    HWND main = kit_.main;
    if (main) ShutdownBlockReasonCreate(main, kShutdownReason);
    bool quit = false;
    WPARAM quitCode = 0;
    for (;;) {
        MSG msg;
        for (int n = 0; n < kMessagesPerTurn && !quit && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
            if (msg.message == WM_QUIT) {
                quit = true;
                quitCode = msg.wParam;
            } else if (!isInput(msg)) {
                dispatch(msg);
            } else if (isCloseGesture(msg)) {
                Operation::holdClose();
            }
        }
        if (Operation::drain()) break;
        MsgWaitForMultipleObjectsEx(1, &wake_, static_cast<DWORD>(Operation::msUntilProbe()), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
    }
    dropPendingInput();
    taskbar_.show(-1, false);
    if (main) ShutdownBlockReasonDestroy(main);
    if (quit) PostQuitMessage(static_cast<int>(quitCode));  // left for the message loop
}

// Input that reached the queue by the end was made during the operation.
// Input still on its way (Wine hands the window system's events over only
// when the queue is asked) is waited for until 50 ms pass without any.
void Win32Backend::dropPendingInput() {
    const UINT ranges[][2] = {
        {WM_KEYFIRST, WM_KEYLAST}, {WM_MOUSEFIRST, WM_MOUSELAST}, {WM_NCLBUTTONDOWN, WM_NCXBUTTONDBLCLK}};
    constexpr DWORD kQuietMs = 50;
    for (DWORD quietSince = GetTickCount();;) {
        MSG msg;
        bool any = false;
        for (const auto& r : ranges)
            while (PeekMessageW(&msg, nullptr, r[0], r[1], PM_REMOVE)) {
                any = true;
                if (!isInput(msg))
                    dispatch(msg);
                else if (isCloseGesture(msg))
                    Operation::holdClose();
            }
        if (any) quietSince = GetTickCount();
        const DWORD quiet = GetTickCount() - quietSince;
        if (quiet >= kQuietMs) break;
        MsgWaitForMultipleObjectsEx(0, nullptr, kQuietMs - quiet, QS_INPUT, MWMO_INPUTAVAILABLE);
    }
    g_inputBarrier = GetTickCount();
    g_barrierSet = true;
}

}  // namespace dbtool::ui::win32
