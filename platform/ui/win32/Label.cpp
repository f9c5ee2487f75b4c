// A label: its caption drawn in its font and colour, on its parent's colour
// or, when transparent, over the gradient of its page.
#include "platform/ui/win32/NativeControl.h"

namespace dbtool::ui::win32 {

namespace {

class Label : public PaintedControl {
public:
    using PaintedControl::PaintedControl;
    void create() override { makePainted(L"dbtool.Label", wide(row().text)); }

protected:
    void paint(HDC dc, const RECT& client) override {
        paintBackground(dc);
        const std::wstring caption = wide(windowText(hwnd_));
        HGDIOBJ oldFont = SelectObject(dc, font_);
        SetTextColor(dc, textColor_);
        SetBkMode(dc, TRANSPARENT);
        UINT format = DT_NOPREFIX | (row().wordWrap ? DT_WORDBREAK : DT_SINGLELINE);
        if (row().alignment == TextAlign::Center) format |= DT_CENTER;
        RECT area = client;
        DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &area, format);
        SelectObject(dc, oldFont);
    }
};

}  // namespace

std::unique_ptr<NativeControl> makeLabel(Kit& kit, TControl& model, int index) {
    return std::make_unique<Label>(kit, model, index);
}

}  // namespace dbtool::ui::win32
