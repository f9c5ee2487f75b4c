// The claim is a named mutex in the session's namespace ("Local\"): another
// user's session has its own window. The second start finds the first's
// window by class and caption and brings it to the front itself, which the
// system allows the process the user has just started; a window that does
// not answer a message within 2 s is reported instead.
#include "platform/instance/SingleInstance.h"

#include <windows.h>

#include "platform/Text.h"

namespace dbtool::instance {

namespace {

// The exe a process runs; empty when it cannot be asked.
std::string programOf(DWORD pid) {
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!p) return {};
    wchar_t buf[MAX_PATH] = {};
    DWORD n = MAX_PATH;
    const BOOL ok = QueryFullProcessImageNameW(p, 0, buf, &n);  // Vista and later
    CloseHandle(p);
    return ok ? text::fromWide(std::wstring(buf, n)) : std::string();
}

class Win32Claim : public WindowClaim {
public:
    explicit Win32Claim(const WindowIdentity& id) : identity_(id) {
        mutex_ = CreateMutexW(nullptr, FALSE, (L"Local\\" + text::toWide(id.name)).c_str());
        // No mutex at all (no rights in the namespace): go on as the first.
        second_ = mutex_ && GetLastError() == ERROR_ALREADY_EXISTS;
    }
    ~Win32Claim() override {
        if (mutex_) CloseHandle(mutex_);
    }
    Win32Claim(const Win32Claim&) = delete;
    Win32Claim& operator=(const Win32Claim&) = delete;

    bool first() const override { return !second_; }

    std::string bringFirstToFront() override {
        const std::wstring cls = text::toWide(identity_.windowClass), caption = text::toWide(identity_.caption);
        // The first may still be starting.
        for (int waited = 0; waited < 10000; waited += 100) {
            if (HWND w = FindWindowW(cls.c_str(), caption.c_str()); w && IsWindowVisible(w)) {
                DWORD pid = 0;
                GetWindowThreadProcessId(w, &pid);
                // A window whose thread does not take its messages gets nothing done by us.
                DWORD_PTR result = 0;
                if (!SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, 2000, &result))
                    return NoAnswerText(static_cast<long>(pid), programOf(pid));
                if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
                SetForegroundWindow(w);
                return {};
            }
            Sleep(100);
        }
        return NoAnswerText(0, {});
    }

    void listen(std::function<void(Answered)>) override {}
    void stopListening() override {}

private:
    WindowIdentity identity_;
    HANDLE mutex_ = nullptr;
    bool second_ = false;
};

}  // namespace

std::unique_ptr<WindowClaim> claimWindow(const WindowIdentity& identity) {
    return std::make_unique<Win32Claim>(identity);
}

}  // namespace dbtool::instance
