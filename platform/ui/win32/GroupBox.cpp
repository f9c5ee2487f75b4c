// A group box: a frame with a caption whose buttons report to it; it passes
// their messages on and fills its inside, which the window (clipping its
// children) leaves unpainted.
#include "platform/ui/win32/NativeControl.h"

namespace dbtool::ui::win32 {

namespace {

class GroupBox : public NativeControl {
public:
    using NativeControl::NativeControl;
    void create() override {
        make(L"BUTTON", BS_GROUPBOX, WS_EX_CONTROLPARENT, wide(row().text));
        SetWindowSubclass(hwnd_, &GroupBox::proc, 0, reinterpret_cast<DWORD_PTR>(this));
    }

private:
    static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
        auto* self = reinterpret_cast<GroupBox*>(data);
        LRESULT result = 0;
        if (routeToControl(self->kit_, msg, wp, lp, result)) return result;
        if (msg == WM_ERASEBKGND) return eraseContainer(self->kit_, h, reinterpret_cast<HDC>(wp));
        if (msg == WM_NCDESTROY) RemoveWindowSubclass(h, &GroupBox::proc, 0);
        return DefSubclassProc(h, msg, wp, lp);
    }
};

}  // namespace

std::unique_ptr<NativeControl> makeGroupBox(Kit& kit, TControl& model, int index) {
    return std::make_unique<GroupBox>(kit, model, index);
}

}  // namespace dbtool::ui::win32
