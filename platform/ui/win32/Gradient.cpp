// The about page's background: horizontal bands of one pixel, the start colour
// at the top and bottom edges, the end colour at the centre line, drawn off
// screen and copied at once.
#include <cmath>

#include "platform/ui/win32/NativeControl.h"

namespace dbtool::ui::win32 {

void paintGradient(HDC dc, HWND g, const GradientDesign& design, const RECT& area, POINT origin) {
    RECT full{};
    GetClientRect(g, &full);
    const COLORREF a = colorRef(design.start), b = colorRef(design.end);
    const int height = full.bottom - full.top, width = area.right - area.left, rows = area.bottom - area.top;
    if (width <= 0 || rows <= 0 || height <= 0) return;
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bmp = CreateCompatibleBitmap(dc, width, rows);
    HGDIOBJ old = SelectObject(mem, bmp);
    const double half = height / 2.0;
    for (int y = 0; y < rows; ++y) {
        double row = area.top + y + 0.5;
        double t = half > 0 ? std::abs(row - half) / half : 0;  // 0 at the centre, 1 at the edges
        if (t > 1) t = 1;
        auto mix = [t](int from, int to) { return static_cast<BYTE>(to + (from - to) * t + 0.5); };
        HBRUSH br = CreateSolidBrush(RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)),
                                         mix(GetBValue(a), GetBValue(b))));
        RECT band{0, y, width, y + 1};
        FillRect(mem, &band, br);
        DeleteObject(br);
    }
    BitBlt(dc, origin.x, origin.y, width, rows, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
}

namespace {

class Gradient : public PaintedControl {
public:
    using PaintedControl::PaintedControl;
    void create() override { makePainted(L"dbtool.Gradient", L""); }

protected:
    void paint(HDC dc, const RECT& client) override {
        paintGradient(dc, hwnd_, row().gradient.value_or(GradientDesign{}), client, POINT{0, 0});
    }
};

}  // namespace

std::unique_ptr<NativeControl> makeGradient(Kit& kit, TControl& model, int index) {
    return std::make_unique<Gradient>(kit, model, index);
}

}  // namespace dbtool::ui::win32
