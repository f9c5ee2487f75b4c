// The claim is a named mutex in the session's namespace ("Local\"): another
// user's session has its own window. The second start finds the first's
// window by class and caption and brings it to the front itself, which the
// system allows the process the user has just started.
#include "platform/instance/SingleInstance.h"

#include <windows.h>

#include "platform/Text.h"

namespace dbtool::instance {

namespace {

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

    void bringFirstToFront() override {
        const std::wstring cls = text::toWide(identity_.windowClass), caption = text::toWide(identity_.caption);
        // The first may still be starting (its service stop comes before its window).
        for (int waited = 0; waited < 10000; waited += 100) {
            if (HWND w = FindWindowW(cls.c_str(), caption.c_str()); w && IsWindowVisible(w)) {
                if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
                SetForegroundWindow(w);
                return;
            }
            Sleep(100);
        }
    }

    void listen(std::function<void()>) override {}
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
