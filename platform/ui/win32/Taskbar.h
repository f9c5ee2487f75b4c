#pragma once
// Progress on the window's task-bar button (ITaskbarList3), the convention
// Windows users know. The shell says when the button exists.
// clang-format off
#include <windows.h>
// clang-format on

struct ITaskbarList3;

namespace dbtool::ui::win32 {

class TaskbarButton {
public:
    TaskbarButton();
    ~TaskbarButton();
    TaskbarButton(const TaskbarButton&) = delete;
    TaskbarButton& operator=(const TaskbarButton&) = delete;

    // The message the shell sends once the button exists; the window lets it
    // through to an elevated process.
    UINT createdMessage() const { return created_; }
    void allowCreatedMessage(HWND window) const;
    // On the created message: the button's interface, and what it shows now.
    void attach(HWND window);
    void detach();
    // 0..100: that share; -1 while `busy`: moving without a figure; -1 otherwise: nothing.
    void show(int percent, bool busy);

private:
    void apply();
    UINT created_ = 0;
    HWND window_ = nullptr;
    ITaskbarList3* list_ = nullptr;
    int percent_ = -1;
    bool busy_ = false;
};

}  // namespace dbtool::ui::win32
