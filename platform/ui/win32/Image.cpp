// A picture from the exe's resources: the photograph stretched to the
// control, an icon at its own size from the top left.
#include "platform/ui/win32/NativeControl.h"
#include "resources/win32/resource.h"

namespace dbtool::ui::win32 {

namespace {

// At most one of the two handles is set. With another picture name, or when loading fails, both
// stay null and only the background is painted.
class Image : public PaintedControl {
public:
    using PaintedControl::PaintedControl;
    // Both were loaded without LR_SHARED, so they belong to this object and have to be released
    // here.
    ~Image() override {
        if (icon_) DestroyIcon(icon_);
        if (bitmap_) DeleteObject(bitmap_);
    }

    void create() override {
        makePainted(L"dbtool.Image", L"");
        if (row().picture == "photo")
            bitmap_ = static_cast<HBITMAP>(LoadImageW(kit_.instance, MAKEINTRESOURCEW(DBTOOL_BITMAP_PHOTO),
                                                      IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
        else if (row().picture == "folder")
            icon_ = static_cast<HICON>(LoadImageW(kit_.instance, MAKEINTRESOURCEW(DBTOOL_ICON_FOLDER), IMAGE_ICON,
                                                  kit_.scaled(32), kit_.scaled(32), LR_DEFAULTCOLOR));
    }

protected:
    void paint(HDC dc, const RECT& client) override {
        paintBackground(dc);
        if (bitmap_) {
            BITMAP bm{};
            GetObjectW(bitmap_, sizeof bm, &bm);
            HDC mem = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(mem, bitmap_);
            SetStretchBltMode(dc, HALFTONE);
            // Windows asks for the brush origin to be set again after HALFTONE is chosen, or the
            // brush pattern may be misaligned.
            SetBrushOrgEx(dc, 0, 0, nullptr);
            if (row().stretch)
                StretchBlt(dc, 0, 0, client.right, client.bottom, mem, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
            else
                BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
            // A bitmap still selected into a device context cannot be deleted, so the old one goes
            // back first.
            SelectObject(mem, old);
            DeleteDC(mem);
        } else if (icon_) {
            // Zero width and height without DI_DEFAULTSIZE mean the icon's own size, here the
            // scaled 32 it was loaded at.
            DrawIconEx(dc, 0, 0, icon_, 0, 0, 0, nullptr, DI_NORMAL);
        }
    }

private:
    HICON icon_ = nullptr;
    HBITMAP bitmap_ = nullptr;
};

}  // namespace

std::unique_ptr<NativeControl> makeImage(Kit& kit, TControl& model, int index) {
    return std::make_unique<Image>(kit, model, index);
}

}  // namespace dbtool::ui::win32
