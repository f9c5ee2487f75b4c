// A push button; the button with a picture carries its 16 x 16 glyph left of
// the caption. A press is the model's click, which does nothing while an
// operation runs.
#include "platform/ui/win32/NativeControl.h"
#include "resources/win32/resource.h"

namespace dbtool::ui::win32 {

namespace {

class Button : public NativeControl {
public:
    using NativeControl::NativeControl;
    ~Button() override {
        if (icon_) DestroyIcon(icon_);
    }

    void create() override {
        make(L"BUTTON", BS_PUSHBUTTON | (row().tabOrder >= 0 ? WS_TABSTOP : 0), 0, wide(row().text));
        if (row().kind != ControlKind::BitBtn) return;
        icon_ = static_cast<HICON>(LoadImageW(kit_.instance, MAKEINTRESOURCEW(DBTOOL_ICON_ADMIN), IMAGE_ICON,
                                              kit_.scaled(16), kit_.scaled(16), LR_DEFAULTCOLOR));
        if (icon_) SendMessageW(hwnd_, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon_));
    }

    // Greyed while work runs; a button that had the focus has it again after.
    void showModel() override { enabledChanged(); }
    void enabledChanged() override {
        const bool on = model_.enabled();
        if (!on) kit_.greying(hwnd_);
        EnableWindow(hwnd_, on ? TRUE : FALSE);
        if (on) kit_.enabledAgain(hwnd_);
    }

    bool command(HWND, int code) override {
        if (code != BN_CLICKED) return false;
        model_.click();  // routes its own errors to the default error box
        return true;
    }

private:
    HICON icon_ = nullptr;
};

}  // namespace

std::unique_ptr<NativeControl> makeButton(Kit& kit, TControl& model, int index) {
    return std::make_unique<Button>(kit, model, index);
}

}  // namespace dbtool::ui::win32
