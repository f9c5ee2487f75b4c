/*
 * Keeps the last progress given to show() and passes it to the shell whenever the button's
 * interface is held. show() may come before attach(): the value is stored, and attach() applies it
 * once the interface is ready. A repeated attach() first releases the old interface, and detach()
 * leaves the stored progress in place for the next one.
 */
#include "platform/ui/win32/Taskbar.h"

// clang-format off
#include <shobjidl.h>
// clang-format on

namespace dbtool::ui::win32 {

TaskbarButton::TaskbarButton() : created_(RegisterWindowMessageW(L"TaskbarButtonCreated")) {}

TaskbarButton::~TaskbarButton() { detach(); }

void TaskbarButton::allowCreatedMessage(HWND window) const {
    // The exe runs elevated; the shell does not: without this the message never arrives.
    ChangeWindowMessageFilterEx(window, created_, MSGFLT_ALLOW, nullptr);
}

void TaskbarButton::attach(HWND window) {
    detach();
    window_ = window;
    void* p = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, &p)) || !p)
        return;
    list_ = static_cast<ITaskbarList3*>(p);
    if (FAILED(list_->HrInit())) {
        detach();
        return;
    }
    apply();
}

void TaskbarButton::detach() {
    if (list_) list_->Release();
    list_ = nullptr;
}

void TaskbarButton::show(int percent, bool busy) {
    // Clamped: 150 becomes 100, and any negative value becomes -1, the mark for no figure.
    percent_ = percent < 0 ? -1 : percent > 100 ? 100 : percent;
    busy_ = busy;
    apply();
}

void TaskbarButton::apply() {
    if (!list_ || !window_) return;
    if (percent_ >= 0) {
        list_->SetProgressState(window_, TBPF_NORMAL);
        list_->SetProgressValue(window_, static_cast<ULONGLONG>(percent_), 100);
    } else {
        list_->SetProgressState(window_, busy_ ? TBPF_INDETERMINATE : TBPF_NOPROGRESS);
    }
}

}  // namespace dbtool::ui::win32
