/*
 * Implements the UiBackend interface on Win32 calls, with one object holding the window's handles
 * and state while its members are defined across several source files. Window messages reach it
 * through a static callback and a member with the same arguments. Functions handed over from other
 * threads wait in a queue under its own mutex, and an event handle wakes a waiting operation loop.
 */
#pragma once
// The backend's core, shared by its files: Win32Backend.cpp (the window, the
// message loop, close and session end), Dialogs.cpp (boxes and the two browse
// dialogs) and OperationWait.cpp (the loop that runs while an operation works).
#include <deque>
#include <functional>
#include <mutex>

#include "platform/ui/Backend.h"
#include "platform/ui/win32/NativeControl.h"
#include "platform/ui/win32/Taskbar.h"

namespace dbtool::ui::win32 {

class Win32Backend : public UiBackend {
public:
    Win32Backend();
    ~Win32Backend() override;

    void messageBox(const std::string& caption, const std::string& text, BoxKind kind) override;
    std::optional<std::string> selectDirectory(const std::string& initialDir) override;
    std::optional<std::string> openFileName(const OpenFileOptions& options) override;
    void messageBeep(unsigned type) override { MessageBeep(type); }
    void setCursor(int cursor) override;
    // The value wraps to 0 after 2^32 milliseconds, about 49.7 days, so callers must compare
    // unsigned differences and not the ticks themselves.
    std::uint32_t tickCount() override { return GetTickCount(); }
    void processMessages() override;

    void createWindow(TForm& form) override;
    void runMainWindow(TForm& form) override;
    void destroyWindow(TForm& form) override;

    void waitForOperation() override;
    // Setting an event that is already set changes nothing, so several wakes can merge into one;
    // the waiter must not count them.
    void wakeOperation() override { SetEvent(wake_); }
    void dropLateInput() override { dropPendingInput(); }
    void showTaskbarProgress(int percent) override;
    void postToWindowThread(std::function<void()> fn) override;
    void bringToFront() override;
    void requestClose(bool sessionEnd) override;

private:
    // Static, because Windows calls a plain function pointer that carries no object.
    static LRESULT CALLBACK mainProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT mainWindow(HWND h, UINT msg, WPARAM wp, LPARAM lp);
    void dispatch(MSG& msg);
    void runPosted();
    void quit();
    // False while there is no main window. IsChild covers descendants at any depth but not the
    // window itself, hence the separate comparison.
    bool forWindow(HWND h) const { return kit_.main && (h == kit_.main || IsChild(kit_.main, h)); }
    // OperationWait.cpp
    bool isInput(const MSG& msg) const;
    bool isCloseGesture(const MSG& msg) const;
    void dropPendingInput();
    void watchLateInput();
    void unwatchLateInput();
    bool heldDuringOperation(UINT msg, WPARAM wp, LRESULT& result);

    Kit kit_;
    TaskbarButton taskbar_;
    HCURSOR sqlWait_ = nullptr;
    HANDLE wake_ = nullptr;
    DWORD thread_ = 0;
    std::mutex postedMutex_;
    std::deque<std::function<void()>> posted_;  // guarded by postedMutex_
    HHOOK lateInput_ = nullptr;
    bool quitting_ = false;
};

}  // namespace dbtool::ui::win32
