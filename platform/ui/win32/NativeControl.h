#pragma once
// The native side of one window: what its controls share (scale, fonts,
// brushes, the lookup from a native window to its control), and the base of
// the small wrapper that each kind of control has in a file of its own.
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Before <windows.h>: the model names MB_ICONWARNING itself.
#include "platform/ui/Application.h"
#include "platform/ui/Components.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

namespace dbtool::ui::win32 {

std::wstring wide(const std::string& s);
std::string windowText(HWND h);
COLORREF colorRef(const Color& c);

// Runs a model callback from a window procedure: no exception may cross into
// Windows, so anything uncaught ends in the default error box.
template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        Application.handleException(e);
    } catch (...) {
        Application.showException("Unexpected error");
    }
}

// A window class of ours, registered once per process.
void registerClass(HINSTANCE instance, const wchar_t* name, WNDPROC proc, HICON icon = nullptr);

class NativeControl;

class Kit {
public:
    HINSTANCE instance = nullptr;
    int dpi = 96;
    TForm* form = nullptr;
    HWND main = nullptr;
    UINT flushMessage = 0;      // posted to `main` when memo lines wait
    bool updating = false;      // our own change of a control's text: no echo into the model
    HCURSOR busyCursor = nullptr;  // the SQL-wait cursor while it is the screen cursor
    // The control that had the focus when the window was last deactivated;
    // activation gives it back, as a dialog does.
    HWND savedFocus = nullptr;

    // Greying a control takes the focus off it; it gets it back once enabled.
    void greying(HWND h);
    void enabledAgain(HWND h);

    int scaled(int v) const { return MulDiv(v, dpi, 96); }
    HFONT font(const Font& f);
    HBRUSH brush(COLORREF c);
    COLORREF formColor() const { return colorRef(form->formDesign().color); }
    HWND nativeParent(const TControl& c) const;

    std::vector<std::unique_ptr<NativeControl>> controls;  // in design order
    NativeControl* controlOf(HWND h) const;
    NativeControl* controlOf(const TControl* model) const;
    void enroll(HWND h, NativeControl* c) { byHwnd_[h] = c; }

    // Memo lines are appended in one piece when the window next handles its messages.
    void requestFlush();
    void flushed() { flushPosted_ = false; }
    // Destroys the controls' native parts, fonts and brushes.
    void release();

private:
    std::unordered_map<HWND, NativeControl*> byHwnd_;
    std::map<std::pair<std::string, int>, HFONT> fonts_;
    std::map<COLORREF, HBRUSH> brushes_;
    bool flushPosted_ = false;
    HWND focusOwed_ = nullptr;
};

class NativeControl : public ControlView {
public:
    NativeControl(Kit& kit, TControl& model, int index);
    ~NativeControl() override;
    NativeControl(const NativeControl&) = delete;
    NativeControl& operator=(const NativeControl&) = delete;

    // Creates the native window from the design row (its parent exists).
    virtual void create() = 0;
    // Shows what the model holds now: it may have changed before the window existed.
    virtual void showModel() {}
    // WM_COMMAND from one of its windows.
    virtual bool command(HWND /*from*/, int /*code*/) { return false; }
    virtual bool notify(const NMHDR& /*hdr*/) { return false; }
    // WM_CTLCOLOR*: sets the colours into `dc` and gives the background brush.
    virtual HBRUSH colors(HDC dc);
    // Its windows in sibling (keyboard) order.
    virtual std::vector<HWND> windows() const { return {hwnd_}; }
    // Memo lines not yet in the control.
    virtual void flush() {}

    HWND hwnd() const { return hwnd_; }
    TControl& model() const { return model_; }
    const DesignRow& row() const { return model_.design(); }
    int id() const;
    HBRUSH backBrush() const { return backBrush_; }
    // What lies beneath a transparent control: the gradient of its page, else its colour.
    void paintBackground(HDC dc);

protected:
    // The control's window, of `cls`, at its design place with its font.
    HWND make(const wchar_t* cls, DWORD style, DWORD exStyle, const std::wstring& text);
    // Where it goes in its parent's client area, in device pixels.
    virtual RECT placement() const;
    void useWindowColors();  // fields and memos: the system's window colour

    Kit& kit_;
    TControl& model_;
    int index_;
    HWND hwnd_ = nullptr;
    HFONT font_ = nullptr;
    COLORREF textColor_ = 0, backColor_ = 0;
    HBRUSH backBrush_ = nullptr;
};

// A control we draw ourselves (label, picture, gradient), of a class of our own.
class PaintedControl : public NativeControl {
public:
    using NativeControl::NativeControl;

protected:
    HWND makePainted(const wchar_t* cls, const std::wstring& text);
    virtual void paint(HDC dc, const RECT& client) = 0;

private:
    static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
};

// The messages that controls send to their parent (clicks, edits, tab
// changes, colours, the cursor); every container passes them here.
bool routeToControl(Kit& kit, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
// A container's background where no control covers it.
bool eraseContainer(Kit& kit, HWND h, HDC dc);

// One wrapper per kind of control, each in the file of its name.
std::unique_ptr<NativeControl> makeLabel(Kit& kit, TControl& model, int index);
std::unique_ptr<NativeControl> makeImage(Kit& kit, TControl& model, int index);
std::unique_ptr<NativeControl> makeGradient(Kit& kit, TControl& model, int index);
std::unique_ptr<NativeControl> makeButton(Kit& kit, TControl& model, int index);
std::unique_ptr<NativeControl> makeGroupBox(Kit& kit, TControl& model, int index);
std::unique_ptr<NativeControl> makePathField(Kit& kit, TControl& model, int index);
std::unique_ptr<NativeControl> makeMemo(Kit& kit, TControl& model, int index);
std::unique_ptr<NativeControl> makePageControl(Kit& kit, TControl& model, int index);
std::unique_ptr<NativeControl> makeTabSheet(Kit& kit, TControl& model, int index);
std::unique_ptr<NativeControl> makeStatusBar(Kit& kit, TControl& model, int index);
std::unique_ptr<NativeControl> makeControl(Kit& kit, TControl& model, int index);

// Gradient.cpp: bands of the gradient window `g` over `area` (its client
// coordinates), drawn into `dc` at `origin`.
void paintGradient(HDC dc, HWND g, const GradientDesign& design, const RECT& area, POINT origin);

}  // namespace dbtool::ui::win32
