/*
 * Gives each control model a native child window and leads that window's messages back to it.
 * makeControl() picks the class by the model's kind, the constructor takes font and colours from
 * the design row, and make() creates the window and enrolls its handle, by which routeToControl()
 * later finds the control. Kit owns the controls and the fonts and brushes they share. A parent's
 * window must exist before its children's, because make() needs its handle and placement() may
 * need its size.
 */
#include "platform/ui/win32/NativeControl.h"

#include "platform/Text.h"
#include "platform/ui/win32/Win32Backend.h"

namespace dbtool::ui::win32 {

std::wstring wide(const std::string& s) { return text::toWide(s); }

std::string windowText(HWND h) {
    int n = GetWindowTextLengthW(h);
    std::wstring w(static_cast<size_t>(n) + 1, L'\0');
    // The length asked for first may be more than the text really has, so the count of characters
    // copied decides the final size.
    n = GetWindowTextW(h, w.data(), n + 1);
    w.resize(static_cast<size_t>(n));
    return text::fromWide(w);
}

COLORREF colorRef(const Color& c) {
    switch (c.system) {
        case Color::System::BtnFace: return GetSysColor(COLOR_BTNFACE);
        case Color::System::WindowText: return GetSysColor(COLOR_WINDOWTEXT);
        case Color::System::Window: return GetSysColor(COLOR_WINDOW);
        case Color::System::None: break;
    }
    return RGB(c.r, c.g, c.b);
}

void registerClass(HINSTANCE instance, const wchar_t* name, WNDPROC proc, HICON icon) {
    WNDCLASSEXW wc{};
    // Controls of one kind share a class, so those after the first find it registered already.
    if (GetClassInfoExW(instance, name, &wc)) return;
    wc.cbSize = sizeof wc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = name;
    wc.lpfnWndProc = proc;
    wc.hIcon = wc.hIconSm = icon;
    RegisterClassExW(&wc);
}

// --- Kit ---------------------------------------------------------------

HFONT Kit::font(const Font& f) {
    // The colour is not part of the key: it is set when text is drawn, so fonts differing only in
    // colour share a handle.
    auto key = std::make_pair(f.name, f.height);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    // A height below zero is matched against the characters themselves; one above zero would
    // include the internal leading.
    HFONT h = CreateFontW(-scaled(f.height), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                          wide(f.name).c_str());
    fonts_[key] = h;
    return h;
}

// The brush stays the kit's until release(), so callers must not delete it.
HBRUSH Kit::brush(COLORREF c) {
    auto it = brushes_.find(c);
    if (it != brushes_.end()) return it->second;
    HBRUSH b = CreateSolidBrush(c);
    brushes_[c] = b;
    return b;
}

// A control whose parent is the form, is absent or has no native control goes straight into the
// main window.
HWND Kit::nativeParent(const TControl& c) const {
    if (!c.parent() || c.parent() == form) return main;
    NativeControl* p = controlOf(c.parent());
    return p ? p->hwnd() : main;
}

NativeControl* Kit::controlOf(HWND h) const {
    auto it = byHwnd_.find(h);
    return it == byHwnd_.end() ? nullptr : it->second;
}

NativeControl* Kit::controlOf(const TControl* model) const {
    for (const auto& c : controls)
        if (&c->model() == model) return c.get();
    return nullptr;
}

void Kit::requestFlush() {
    // One posted message serves all requests until the flag is cleared; if posting fails the flag
    // stays false and the next request tries again.
    if (!flushPosted_ && main) flushPosted_ = PostMessageW(main, flushMessage, 0, 0) != FALSE;
}

// To be called before the window is disabled, while GetFocus() can still name it. Only one window
// is remembered, the latest that qualified.
void Kit::greying(HWND h) {
    if (GetFocus() == h) {
        // A box shown meanwhile deactivates the window: what it saved then
        // would be older than this.
        focusOwed_ = savedFocus = h;
    } else if (savedFocus == h && GetActiveWindow() != main) {
        // An inactive window gives the saved control the focus at activation.
        focusOwed_ = h;
    }
}

void Kit::enabledAgain(HWND h) {
    // Controls greyed without having had the focus end here, so giving back a whole group moves
    // the focus at most once.
    if (focusOwed_ != h) return;
    focusOwed_ = nullptr;
    // SetFocus() would also activate the main window, so the handle is only left for the next
    // activation.
    if (GetActiveWindow() != main) {
        savedFocus = h;
        return;
    }
    // Not if something else has taken it meanwhile (a box's owner gets it back).
    const HWND f = GetFocus();
    if (!f || f == main) SetFocus(h);
}

void Kit::release() {
    // Controls use the fonts and brushes without owning them, so they go before the handles are
    // deleted.
    controls.clear();
    byHwnd_.clear();
    for (auto& [key, f] : fonts_) DeleteObject(f);
    fonts_.clear();
    for (auto& [key, b] : brushes_) DeleteObject(b);
    brushes_.clear();
    flushPosted_ = false;
    focusOwed_ = savedFocus = nullptr;
}

// --- NativeControl -----------------------------------------------------

NativeControl::NativeControl(Kit& kit, TControl& model, int index) : kit_(kit), model_(model), index_(index) {
    const FormDesign& design = kit.form->formDesign();
    // The text colour comes with the font, so a row with a font of its own does not take the
    // form's text colour.
    const Font f = row().font.value_or(design.font);
    font_ = kit.font(f);
    textColor_ = colorRef(f.color);
    backColor_ = row().color ? colorRef(*row().color) : kit.formColor();
    backBrush_ = kit.brush(backColor_);
}

NativeControl::~NativeControl() {
    // The model may have been given another view meanwhile, and that one must stay.
    if (model_.view() == this) model_.setView(nullptr);
}

int NativeControl::id() const { return kControlIdBase + index_; }

void NativeControl::useWindowColors() {
    // Colour and brush change together: one lies behind the text, the other fills the rest, and a
    // mismatch would show as boxes round the text.
    backColor_ = GetSysColor(COLOR_WINDOW);
    backBrush_ = kit_.brush(backColor_);
}

RECT NativeControl::placement() const {
    const DesignRow& r = row();
    if (r.align == Align::None)
        return RECT{kit_.scaled(r.left), kit_.scaled(r.top), kit_.scaled(r.left + r.width),
                    kit_.scaled(r.top + r.height)};
    RECT client{};
    GetClientRect(kit_.nativeParent(model_), &client);
    // In a parent 400 high, a scaled height of 20 gives top 380 and bottom 400. Other alignments
    // fill the whole client area.
    if (r.align == Align::Bottom) client.top = client.bottom - kit_.scaled(r.height);
    return client;
}

HWND NativeControl::make(const wchar_t* cls, DWORD style, DWORD exStyle, const std::wstring& text) {
    const RECT rc = placement();
    hwnd_ = CreateWindowExW(exStyle, cls, text.c_str(), style | WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, rc.left,
                            rc.top, rc.right - rc.left, rc.bottom - rc.top, kit_.nativeParent(model_),
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id())), kit_.instance, nullptr);
    // Enrolled only once creation has returned, so messages sent during it do not find this
    // control by its handle.
    kit_.enroll(hwnd_, this);
    SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return hwnd_;
}

HBRUSH NativeControl::colors(HDC dc) {
    SetTextColor(dc, textColor_);
    SetBkColor(dc, backColor_);
    return backBrush_;
}

void NativeControl::paintBackground(HDC dc) {
    RECT client{};
    GetClientRect(hwnd_, &client);
    if (row().transparent) {
        for (const auto& g : kit_.controls) {
            if (g->row().kind != ControlKind::Gradient || g->model().parent() != model_.parent()) continue;
            RECT area = client;
            // A label 100 x 15 lying at 20, 30 on the gradient becomes 20, 30, 120, 45, which
            // tells paintGradient() which bands to draw at the label's own 0, 0.
            MapWindowPoints(hwnd_, g->hwnd(), reinterpret_cast<POINT*>(&area), 2);
            paintGradient(dc, g->hwnd(), g->row().gradient.value_or(GradientDesign{}), area, POINT{0, 0});
            return;
        }
    }
    // Also the way for a transparent control that has no gradient beside it.
    FillRect(dc, &client, backBrush_);
}

// --- PaintedControl ----------------------------------------------------

HWND PaintedControl::makePainted(const wchar_t* cls, const std::wstring& text) {
    registerClass(kit_.instance, cls, &PaintedControl::proc);
    HWND h = make(cls, 0, 0, text);
    // Until this is stored, proc() finds no object and leaves messages, those of creation
    // included, to the default procedure.
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return h;
}

LRESULT CALLBACK PaintedControl::proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<PaintedControl*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (!self) return DefWindowProcW(h, msg, wp, lp);
    switch (msg) {
        // Reported as done without drawing, because paint() covers the background itself and
        // erasing first would flicker.
        case WM_ERASEBKGND: return 1;
        case WM_SETTEXT: {
            LRESULT r = DefWindowProcW(h, msg, wp, lp);
            // The default procedure only stores the text; without this the old caption would stay
            // visible until something else caused a repaint.
            InvalidateRect(h, nullptr, FALSE);
            return r;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            RECT client{};
            GetClientRect(h, &client);
            self->paint(dc, client);
            EndPaint(h, &ps);
            return 0;
        }
        default: return DefWindowProcW(h, msg, wp, lp);
    }
}

// --- routing -----------------------------------------------------------

bool routeToControl(Kit& kit, UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_COMMAND: {
            const int id = LOWORD(wp), code = HIWORD(wp);
            HWND from = reinterpret_cast<HWND>(lp);
            if (!from && id == IDOK) {
                // Enter: the focused push button is pressed, as Space does.
                NativeControl* f = kit.controlOf(GetFocus());
                if (f && (f->row().kind == ControlKind::Button || f->row().kind == ControlKind::BitBtn))
                    f->model().click();
                result = 0;
                return true;
            }
            NativeControl* c = kit.controlOf(from);
            // False leaves the message to the calling window procedure's own handling.
            if (!c || !c->command(from, code)) return false;
            result = 0;
            return true;
        }
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lp);
            NativeControl* c = kit.controlOf(hdr->hwndFrom);
            if (!c || !c->notify(*hdr)) return false;
            result = 0;
            return true;
        }
        // An edit that is disabled or read-only asks with the STATIC message, so it keeps its
        // control's colours too.
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORBTN: {
            NativeControl* c = kit.controlOf(reinterpret_cast<HWND>(lp));
            if (!c) return false;
            result = reinterpret_cast<LRESULT>(c->colors(reinterpret_cast<HDC>(wp)));
            return true;
        }
        case WM_SETCURSOR:
            if (!kit.busyCursor) return false;
            SetCursor(kit.busyCursor);
            // A child's default handling asks its parent first, and TRUE stops it there, so the
            // busy cursor also holds over children.
            result = TRUE;
            return true;
        default: return false;
    }
}

bool eraseContainer(Kit& kit, HWND h, HDC dc) {
    NativeControl* c = kit.controlOf(h);
    RECT rc{};
    GetClientRect(h, &rc);
    // A handle that belongs to no control, such as the main window's, is filled with the form's
    // colour.
    FillRect(dc, &rc, c ? c->backBrush() : kit.brush(kit.formColor()));
    return true;
}

std::unique_ptr<NativeControl> makeControl(Kit& kit, TControl& model, int index) {
    switch (model.kind()) {
        case ControlKind::Label: return makeLabel(kit, model, index);
        case ControlKind::Image: return makeImage(kit, model, index);
        case ControlKind::Gradient: return makeGradient(kit, model, index);
        case ControlKind::Button:
        case ControlKind::BitBtn: return makeButton(kit, model, index);
        case ControlKind::GroupBox: return makeGroupBox(kit, model, index);
        case ControlKind::DirectoryEdit:
        case ControlKind::FilenameEdit: return makePathField(kit, model, index);
        case ControlKind::Memo: return makeMemo(kit, model, index);
        case ControlKind::PageControl: return makePageControl(kit, model, index);
        case ControlKind::TabSheet: return makeTabSheet(kit, model, index);
        case ControlKind::StatusBar: return makeStatusBar(kit, model, index);
    }
    // Reached only for a kind without a case above, so a new kind needs its line there or gets no
    // control.
    return nullptr;
}

}  // namespace dbtool::ui::win32
