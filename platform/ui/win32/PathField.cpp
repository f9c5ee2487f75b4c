// The directory and file-name fields: a single-line edit with a browse button
// over its right end (inside its border, as a sibling above it; the text stops
// short of it). The button and Alt+Down open the field's dialog.
#include "platform/ui/win32/NativeControl.h"
#include "platform/ui/win32/Win32Backend.h"
#include "resources/win32/resource.h"

namespace dbtool::ui::win32 {

namespace {

// Width of the browse button, at 96 dpi.
constexpr int kBrowseButtonWidth = 19;

class PathField : public NativeControl {
public:
    PathField(Kit& kit, TControl& model, int index) : NativeControl(kit, model, index) { useWindowColors(); }
    // LoadImageW was called without LR_SHARED, and a button does not take over an image set with
    // BM_SETIMAGE, so the icon is freed here.
    ~PathField() override {
        if (icon_) DestroyIcon(icon_);
    }

    void create() override {
        make(L"EDIT", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, L"");
        RECT client{};
        GetClientRect(hwnd_, &client);
        POINT origin{0, 0};
        HWND parent = GetParent(hwnd_);
        // The edit's client corner in the parent's coordinates puts the button inside the border.
        // At 96 dpi, an edit client 200 wide and 17 high at (12, 30) gives a button at x = 12 +
        // 200 - 19 = 193, y = 30, sized 19 by 17.
        MapWindowPoints(hwnd_, parent, &origin, 1);
        const int w = kit_.scaled(kBrowseButtonWidth);
        browse_ = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | BS_PUSHBUTTON | BS_ICON,
                                  origin.x + client.right - w, origin.y, w, client.bottom, parent,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBrowseButtonIdBase + index_)),
                                  kit_.instance, nullptr);
        // The button sends its clicks to the parent, not to the edit; enrolling it lets the lookup
        // by window lead to this object's command().
        kit_.enroll(browse_, this);
        icon_ = static_cast<HICON>(LoadImageW(kit_.instance, MAKEINTRESOURCEW(DBTOOL_ICON_BROWSE), IMAGE_ICON,
                                              kit_.scaled(14), kit_.scaled(14), LR_DEFAULTCOLOR));
        if (icon_) SendMessageW(browse_, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon_));
        // The right margin is one pixel more than the button's width: 20 at 96 dpi.
        SendMessageW(hwnd_, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(0, w + 1));
        SetWindowSubclass(hwnd_, &PathField::proc, 0, reinterpret_cast<DWORD_PTR>(this));
    }

    void showModel() override { textChanged(); }
    std::vector<HWND> windows() const override { return {browse_, hwnd_}; }

    void textChanged() override {
        // SetWindowTextW sends EN_CHANGE before it returns; the flag makes command() ignore it, or
        // the model's own text would come back as a user's edit.
        kit_.updating = true;
        SetWindowTextW(hwnd_, wide(edit().text()).c_str());
        kit_.updating = false;
    }

    bool command(HWND from, int code) override {
        if (from == browse_) {
            if (code == BN_CLICKED) browse();
            return true;
        }
        if (code == EN_CHANGE && !kit_.updating) {
            const std::string t = windowText(hwnd_);
            guarded([&] { edit().textEdited(t); });
        }
        return true;
    }

private:
    TCustomEdit& edit() const { return static_cast<TCustomEdit&>(model_); }

    void browse() {
        guarded([&] { edit().browse(); });
        // Focus goes to the edit whether the dialog was opened by the button or the key, also
        // after an exception that guarded() caught.
        SetFocus(hwnd_);
    }

    static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
        auto* self = reinterpret_cast<PathField*>(data);
        if (msg == WM_SYSKEYDOWN && wp == VK_DOWN) {
            self->browse();
            return 0;
        }
        // A subclass procedure must be taken off before its window is gone; the message still goes
        // on down the chain.
        if (msg == WM_NCDESTROY) RemoveWindowSubclass(h, &PathField::proc, 0);
        return DefSubclassProc(h, msg, wp, lp);
    }

    HWND browse_ = nullptr;
    HICON icon_ = nullptr;
};

}  // namespace

std::unique_ptr<NativeControl> makePathField(Kit& kit, TControl& model, int index) {
    return std::make_unique<PathField>(kit, model, index);
}

}  // namespace dbtool::ui::win32
