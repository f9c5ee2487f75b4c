#include "platform/ui/win32/Win32Backend.h"

// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>
// clang-format on

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <cmath>
#include <map>
#include <unordered_map>
#include <vector>

#include "platform/Text.h"
#include "platform/ui/Application.h"
#include "platform/ui/Components.h"
#include "platform/ui/Operation.h"
#include "resources/win32/resource.h"

namespace dbtool::ui {

namespace {

constexpr const wchar_t* kPageClass = L"dbtool.Page";
constexpr const wchar_t* kLabelClass = L"dbtool.Label";
constexpr const wchar_t* kImageClass = L"dbtool.Image";
constexpr const wchar_t* kGradientClass = L"dbtool.Gradient";

// Appends the memo lines collected since the window last handled its messages.
constexpr UINT kFlushMessage = WM_APP + 1;
constexpr UINT kRunPosted = WM_APP + 2;  // a thread message: calls posted from other threads

// Width of the browse button inside a path field, at 96 dpi.
constexpr int kBrowseButtonWidth = 19;

COLORREF colorRef(const Color& c, int fallback) {
    switch (c.system) {
        case Color::System::BtnFace: return GetSysColor(COLOR_BTNFACE);
        case Color::System::WindowText: return GetSysColor(COLOR_WINDOWTEXT);
        case Color::System::Window: return GetSysColor(COLOR_WINDOW);
        case Color::System::None: break;
    }
    (void)fallback;
    return RGB(c.r, c.g, c.b);
}

std::wstring wide(const std::string& s) { return text::toWide(s); }

std::string windowText(HWND h) {
    int n = GetWindowTextLengthW(h);
    std::wstring w(static_cast<size_t>(n) + 1, L'\0');
    n = GetWindowTextW(h, w.data(), n + 1);
    w.resize(static_cast<size_t>(n));
    return text::fromWide(w);
}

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

class Win32Backend;
Win32Backend* g_backend = nullptr;

LRESULT CALLBACK containerProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK paintedProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK forwardingSubclass(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
LRESULT CALLBACK pathFieldSubclass(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);

class Win32Backend : public UiBackend {
public:
    Win32Backend() {
        g_backend = this;
        instance_ = GetModuleHandleW(nullptr);
        // The folder dialog is a shell object.
        OleInitialize(nullptr);
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&icc);
        HDC screen = GetDC(nullptr);
        dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        if (dpi_ <= 0) dpi_ = 96;
        sqlWait_ = LoadCursorW(instance_, MAKEINTRESOURCEW(DBTOOL_CURSOR_SQLWAIT));
        if (!sqlWait_) sqlWait_ = LoadCursorW(nullptr, IDC_WAIT);
    }

    ~Win32Backend() override {
        if (main_) DestroyWindow(main_);
        releaseResources();
        OleUninitialize();
        if (g_backend == this) g_backend = nullptr;
    }

    // --- UiBackend -------------------------------------------------------

    void messageBox(const std::string& caption, const std::string& text, BoxKind kind) override {
        UINT type = MB_OK | (kind == BoxKind::Error ? MB_ICONERROR : MB_ICONINFORMATION);
        HWND owner = main_ && IsWindowVisible(main_) ? main_ : nullptr;
        if (!owner) type |= MB_TASKMODAL;
        MessageBoxW(owner, wide(text).c_str(), wide(caption).c_str(), type);
    }

    std::optional<std::string> selectDirectory(const std::string& initialDir) override {
        std::wstring start = wide(initialDir);
        if (start.empty()) start = currentDrive();
        BROWSEINFOW bi{};
        bi.hwndOwner = main_;
        bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NONEWFOLDERBUTTON | BIF_STATUSTEXT;
        bi.lpfn = &Win32Backend::browseCallback;
        bi.lParam = reinterpret_cast<LPARAM>(start.c_str());
        PIDLIST_ABSOLUTE pidl = SHBrowseForFolderW(&bi);
        if (!pidl) return std::nullopt;
        std::wstring path(32768, L'\0');
        BOOL ok = SHGetPathFromIDListEx(pidl, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT);
        CoTaskMemFree(pidl);
        if (!ok) return std::nullopt;
        path.resize(wcslen(path.c_str()));
        return text::fromWide(path);
    }

    std::optional<std::string> openFileName(const OpenFileOptions& o) override {
        std::wstring filter = wide(o.filterName);
        filter.push_back(L'\0');
        filter += wide(o.filterPattern);
        filter.push_back(L'\0');
        filter.push_back(L'\0');
        const std::wstring title = wide(o.title), dir = wide(o.initialDir);
        std::wstring file = wide(o.fileName);
        file.resize(32768, L'\0');
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = main_;
        ofn.lpstrFilter = filter.c_str();
        ofn.nFilterIndex = 1;
        ofn.lpstrFile = file.data();
        ofn.nMaxFile = static_cast<DWORD>(file.size());
        ofn.lpstrInitialDir = dir.empty() ? nullptr : dir.c_str();
        ofn.lpstrTitle = title.c_str();
        ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
        if (!GetOpenFileNameW(&ofn)) return std::nullopt;
        file.resize(wcslen(file.c_str()));
        return text::fromWide(file);
    }

    void messageBeep(unsigned type) override { MessageBeep(type); }

    void setCursor(int cursor) override {
        screenCursor_ = cursor;
        SetCursor(cursor == crDefault ? LoadCursorW(nullptr, IDC_ARROW) : sqlWait_);
    }

    std::uint32_t tickCount() override { return GetTickCount(); }

    void processMessages() override {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // Leave it for the message loop.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            dispatch(msg);
        }
    }

    void createWindow(TForm& form) override;
    void runMainWindow(TForm& form) override;
    void destroyWindow(TForm& form) override;

    // Paints and answers the system while an operation runs; input to the
    // window is dropped, so nothing the user does meanwhile runs later.
    void waitForOperation() override {
        for (;;) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    PostQuitMessage(static_cast<int>(msg.wParam));
                    break;
                }
                if (inputForWindow(msg)) continue;
                dispatch(msg);
            }
            if (Operation::drain()) return;
            MsgWaitForMultipleObjects(1, &wake_, FALSE, static_cast<DWORD>(Operation::msUntilProbe()), QS_ALLINPUT);
        }
    }
    void wakeOperation() override { SetEvent(wake_); }
    void postToWindowThread(std::function<void()> fn) override {
        {
            std::lock_guard<std::mutex> lock(postedMutex_);
            posted_.push_back(std::move(fn));
        }
        PostThreadMessageW(thread_, kRunPosted, 0, 0);
        SetEvent(wake_);
    }
    void runPosted() {
        std::deque<std::function<void()>> calls;
        {
            std::lock_guard<std::mutex> lock(postedMutex_);
            calls.swap(posted_);
        }
        for (auto& fn : calls) guarded([&] { fn(); });
    }
    void bringToFront() override {
        if (!main_) return;
        if (IsIconic(main_)) ShowWindow(main_, SW_RESTORE);
        SetForegroundWindow(main_);
    }
    void requestClose(bool) override {
        if (main_) PostMessageW(main_, WM_CLOSE, 0, 0);
    }
    bool inputForWindow(const MSG& msg) const {
        const bool input = (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) ||
                           (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST && msg.message != WM_MOUSEMOVE) ||
                           (msg.message >= WM_NCLBUTTONDOWN && msg.message <= WM_NCMBUTTONDBLCLK) ||
                           msg.message == WM_NCXBUTTONDOWN || msg.message == WM_NCXBUTTONUP ||
                           msg.message == WM_NCXBUTTONDBLCLK;
        return input && main_ && (msg.hwnd == main_ || IsChild(main_, msg.hwnd));
    }

    // --- window procedures ----------------------------------------------

    LRESULT container(HWND h, UINT msg, WPARAM wp, LPARAM lp);
    LRESULT painted(HWND h, UINT msg, WPARAM wp, LPARAM lp);
    bool routed(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result);
    LRESULT pathField(HWND h, UINT msg, WPARAM wp, LPARAM lp, int index);
    LRESULT groupBox(HWND h, UINT msg, WPARAM wp, LPARAM lp);

private:
    struct Entry;
    HANDLE wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD thread_ = GetCurrentThreadId();
    std::mutex postedMutex_;
    std::deque<std::function<void()>> posted_;

    class View : public ControlView {
    public:
        View(Win32Backend& b, std::size_t index) : b_(b), index_(index) {}
        void textChanged() override { b_.showText(index_); }
        void lineAdded(const std::string& line) override { b_.appendLine(index_, line); }
        void linesCleared() override { b_.showLines(index_); }
        void panelChanged(int panel) override { b_.showPanel(index_, panel); }
        void activePageChanged() override { b_.showActivePage(index_); }

    private:
        Win32Backend& b_;
        std::size_t index_;
    };

    struct Entry {
        TControl* model = nullptr;
        HWND hwnd = nullptr;
        HWND browse = nullptr;  // the button of a path field
        HFONT font = nullptr;
        COLORREF textColor = 0;
        COLORREF backColor = 0;
        HBRUSH backBrush = nullptr;
        HICON icon = nullptr;
        HBITMAP bitmap = nullptr;
        std::unique_ptr<View> view;
        std::wstring pending;  // memo lines not yet in the control
    };

    int scaled(int v) const { return MulDiv(v, dpi_, 96); }
    static std::wstring currentDrive();
    static int CALLBACK browseCallback(HWND h, UINT msg, LPARAM lp, LPARAM data);
    void registerClasses(const FormDesign& design);
    HFONT fontFor(const Font& f);
    HBRUSH brushFor(COLORREF c);
    HWND parentWindow(const TControl& c) const;
    RECT placement(const Entry& e) const;
    void createControl(std::size_t index);
    void orderTabStops();
    void browse(std::size_t index);
    void showText(std::size_t index);
    void appendLine(std::size_t index, const std::string& line);
    void showLines(std::size_t index);
    void flushLines();
    void showPanel(std::size_t index, int panel);
    void showActivePage(std::size_t index);
    void paintGradient(HDC dc, const Entry& gradient, const RECT& area, POINT origin);
    void paintBackground(HDC dc, HWND h, const Entry& e);
    Entry* entryOf(HWND h);
    Entry* entryOfId(int id);
    void dispatch(MSG& msg);
    void releaseResources();

    HINSTANCE instance_ = nullptr;
    int dpi_ = 96;
    HCURSOR sqlWait_ = nullptr;
    int screenCursor_ = crDefault;
    TForm* form_ = nullptr;
    HWND main_ = nullptr;
    HWND savedFocus_ = nullptr;
    HBRUSH formBrush_ = nullptr;
    std::vector<Entry> entries_;
    std::unordered_map<HWND, std::size_t> byHwnd_;
    std::map<std::pair<std::string, int>, HFONT> fonts_;
    std::map<COLORREF, HBRUSH> brushes_;
    bool updating_ = false;  // our own change of a control's text: no echo into the model
    bool quitting_ = false;
    bool flushPosted_ = false;
    bool classesRegistered_ = false;
};

// --- set-up ------------------------------------------------------------

std::wstring Win32Backend::currentDrive() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, buffer);
    std::wstring cur(buffer, n <= MAX_PATH ? n : 0);
    if (cur.size() >= 2 && cur[1] == L':') return cur.substr(0, 2) + L"\\";
    return cur;
}

int CALLBACK Win32Backend::browseCallback(HWND h, UINT msg, LPARAM lp, LPARAM data) {
    if (msg == BFFM_INITIALIZED) {
        SetWindowTextW(h, L"Select Directory");
        SendMessageW(h, BFFM_SETSELECTIONW, TRUE, data);
    } else if (msg == BFFM_SELCHANGED) {
        // The chosen directory's name, shown and not editable.
        wchar_t path[MAX_PATH];
        if (SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(lp), path))
            SendMessageW(h, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(path));
    }
    return 0;
}

void Win32Backend::registerClasses(const FormDesign& design) {
    if (classesRegistered_) return;
    HICON appIcon = LoadIconW(instance_, MAKEINTRESOURCEW(DBTOOL_ICON_APP));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = instance_;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);

    std::wstring formClass = wide(design.className);
    wc.lpszClassName = formClass.c_str();
    wc.lpfnWndProc = containerProc;
    wc.hIcon = appIcon;
    wc.hIconSm = appIcon;
    wc.hbrBackground = nullptr;
    RegisterClassExW(&wc);

    wc.hIcon = wc.hIconSm = nullptr;
    wc.lpszClassName = kPageClass;
    RegisterClassExW(&wc);

    wc.lpfnWndProc = paintedProc;
    for (const wchar_t* name : {kLabelClass, kImageClass, kGradientClass}) {
        wc.lpszClassName = name;
        RegisterClassExW(&wc);
    }
    classesRegistered_ = true;
}

HFONT Win32Backend::fontFor(const Font& f) {
    auto key = std::make_pair(f.name, f.height);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    HFONT h = CreateFontW(-scaled(f.height), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                          wide(f.name).c_str());
    fonts_[key] = h;
    return h;
}

HBRUSH Win32Backend::brushFor(COLORREF c) {
    auto it = brushes_.find(c);
    if (it != brushes_.end()) return it->second;
    HBRUSH b = CreateSolidBrush(c);
    brushes_[c] = b;
    return b;
}

HWND Win32Backend::parentWindow(const TControl& c) const {
    if (!c.parent() || c.parent() == form_) return main_;
    for (const auto& e : entries_)
        if (e.model == c.parent()) return e.hwnd;
    return main_;
}

// Where a control goes in its parent's client area, in device pixels.
RECT Win32Backend::placement(const Entry& e) const {
    const DesignRow& r = e.model->design();
    RECT rc{scaled(r.left), scaled(r.top), scaled(r.left + r.width), scaled(r.top + r.height)};
    HWND parent = parentWindow(*e.model);
    RECT client{};
    GetClientRect(parent, &client);
    if (r.kind == ControlKind::TabSheet) {
        TabCtrl_AdjustRect(parent, FALSE, &client);
        return client;
    }
    if (r.align == Align::Client) return client;
    if (r.align == Align::Bottom) {
        int h = scaled(r.height);
        return RECT{client.left, client.bottom - h, client.right, client.bottom};
    }
    return rc;
}

void Win32Backend::createWindow(TForm& form) {
    form_ = &form;
    const FormDesign& design = form.formDesign();
    registerClasses(design);
    formBrush_ = brushFor(colorRef(design.color, COLOR_BTNFACE));

    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_CONTROLPARENT;
    RECT frame{0, 0, scaled(design.clientWidth), scaled(design.clientHeight)};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    main_ = CreateWindowExW(exStyle, wide(design.className).c_str(), wide(design.caption).c_str(), style,
                            CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                            nullptr, nullptr, instance_, nullptr);
    SendMessageW(main_, WM_SETFONT, reinterpret_cast<WPARAM>(fontFor(design.font)), FALSE);

    const auto& controls = form.allControls();
    entries_.clear();
    entries_.resize(controls.size());
    for (std::size_t i = 0; i < controls.size(); ++i) entries_[i].model = controls[i];
    for (std::size_t i = 0; i < controls.size(); ++i) createControl(i);
    orderTabStops();
    // The model already carries what happened before the window existed (the
    // stop's status text, the active page): the views show it now and follow it.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        entries_[i].view = std::make_unique<View>(*this, i);
        entries_[i].model->setView(entries_[i].view.get());
        switch (entries_[i].model->kind()) {
            case ControlKind::DirectoryEdit:
            case ControlKind::FilenameEdit: showText(i); break;
            case ControlKind::Memo: showLines(i); break;
            case ControlKind::StatusBar:
                for (int p = 0; p < static_cast<TStatusBar*>(entries_[i].model)->panelCount(); ++p) showPanel(i, p);
                break;
            case ControlKind::PageControl: showActivePage(i); break;
            default: break;
        }
    }
}

void Win32Backend::createControl(std::size_t index) {
    Entry& e = entries_[index];
    const DesignRow& r = e.model->design();
    const FormDesign& design = form_->formDesign();
    const Font font = r.font.value_or(design.font);
    const int id = kControlIdBase + static_cast<int>(index);
    HWND parent = parentWindow(*e.model);
    e.font = fontFor(font);
    e.textColor = colorRef(font.color, COLOR_WINDOWTEXT);
    e.backColor = r.color ? colorRef(*r.color, COLOR_BTNFACE) : colorRef(design.color, COLOR_BTNFACE);

    const wchar_t* cls = L"STATIC";
    DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
    DWORD exStyle = 0;
    std::wstring caption = wide(r.text);
    if (r.tabOrder >= 0 && r.kind != ControlKind::GroupBox) style |= WS_TABSTOP;
    switch (r.kind) {
        case ControlKind::Label: cls = kLabelClass; break;
        case ControlKind::Image: cls = kImageClass; break;
        case ControlKind::Gradient: cls = kGradientClass; break;
        case ControlKind::Button:
        case ControlKind::BitBtn:
            cls = L"BUTTON";
            style |= BS_PUSHBUTTON;
            break;
        case ControlKind::GroupBox:
            cls = L"BUTTON";
            style |= BS_GROUPBOX;
            exStyle |= WS_EX_CONTROLPARENT;
            break;
        case ControlKind::DirectoryEdit:
        case ControlKind::FilenameEdit:
            cls = L"EDIT";
            style |= ES_AUTOHSCROLL;
            exStyle |= WS_EX_CLIENTEDGE;
            caption.clear();
            e.backColor = GetSysColor(COLOR_WINDOW);
            break;
        case ControlKind::Memo:
            cls = L"EDIT";
            // Wrapping: no ES_AUTOHSCROLL and, at creation, no WS_HSCROLL (which
            // would turn wrapping off); the horizontal bar is shown afterwards.
            style |= ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | ES_NOHIDESEL;
            if (r.scrollBars) style |= WS_VSCROLL;
            exStyle |= WS_EX_CLIENTEDGE;
            caption.clear();
            e.backColor = GetSysColor(COLOR_WINDOW);
            break;
        case ControlKind::PageControl:
            cls = WC_TABCONTROLW;
            style |= WS_CLIPCHILDREN;
            exStyle |= WS_EX_CONTROLPARENT;
            break;
        case ControlKind::TabSheet:
            cls = kPageClass;
            style = (style & ~WS_VISIBLE) | WS_CLIPCHILDREN;
            exStyle |= WS_EX_CONTROLPARENT;
            break;
        case ControlKind::StatusBar:
            cls = STATUSCLASSNAMEW;
            style |= CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER;
            caption.clear();
            break;
    }
    e.backBrush = brushFor(e.backColor);
    RECT rc = placement(e);
    e.hwnd = CreateWindowExW(exStyle, cls, caption.c_str(), style, rc.left, rc.top, rc.right - rc.left,
                             rc.bottom - rc.top, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_,
                             nullptr);
    byHwnd_[e.hwnd] = index;
    SendMessageW(e.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(e.font), FALSE);

    switch (r.kind) {
        case ControlKind::GroupBox:
            // Its buttons report to it; it passes their messages on.
            SetWindowSubclass(e.hwnd, forwardingSubclass, 0, 0);
            break;
        case ControlKind::DirectoryEdit:
        case ControlKind::FilenameEdit: {
            // The browse button lies over the field's right end, inside its
            // border, as a sibling above it; the text stops short of it.
            RECT client{};
            GetClientRect(e.hwnd, &client);
            POINT origin{0, 0};
            MapWindowPoints(e.hwnd, parent, &origin, 1);
            int w = scaled(kBrowseButtonWidth);
            e.browse = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | BS_PUSHBUTTON | BS_ICON,
                                       origin.x + client.right - w, origin.y, w, client.bottom, parent,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBrowseButtonIdBase + index)),
                                       instance_, nullptr);
            e.icon = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(DBTOOL_ICON_BROWSE), IMAGE_ICON,
                                                   scaled(14), scaled(14), LR_DEFAULTCOLOR));
            if (e.icon) SendMessageW(e.browse, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(e.icon));
            SendMessageW(e.hwnd, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELONG(0, w + 1));
            SetWindowSubclass(e.hwnd, pathFieldSubclass, 0, static_cast<DWORD_PTR>(index));
            break;
        }
        case ControlKind::BitBtn:
            e.icon = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(DBTOOL_ICON_ADMIN), IMAGE_ICON,
                                                   scaled(16), scaled(16), LR_DEFAULTCOLOR));
            if (e.icon) SendMessageW(e.hwnd, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(e.icon));
            break;
        case ControlKind::Memo:
            SendMessageW(e.hwnd, EM_SETLIMITTEXT, 0, 0);
            if (r.scrollBars) ShowScrollBar(e.hwnd, SB_HORZ, TRUE);
            break;
        case ControlKind::PageControl: break;
        case ControlKind::TabSheet: {
            auto* pc = static_cast<TPageControl*>(e.model->parent());
            auto pages = pc->pages();
            int position = 0;
            for (std::size_t p = 0; p < pages.size(); ++p)
                if (pages[p] == e.model) position = static_cast<int>(p);
            TCITEMW item{};
            item.mask = TCIF_TEXT;
            item.pszText = caption.data();
            SendMessageW(parent, TCM_INSERTITEMW, position, reinterpret_cast<LPARAM>(&item));
            // The display area depends on the tabs' row: place the page again.
            rc = placement(e);
            MoveWindow(e.hwnd, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, FALSE);
            break;
        }
        case ControlKind::StatusBar: {
            auto* sb = static_cast<TStatusBar*>(e.model);
            std::vector<int> edges;
            int right = 0;
            for (int p = 0; p < sb->panelCount(); ++p) {
                right += scaled(sb->panel(p).width());
                edges.push_back(right);
            }
            SendMessageW(e.hwnd, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
            SendMessageW(e.hwnd, SB_SIMPLE, FALSE, 0);
            break;
        }
        case ControlKind::Image:
            if (r.picture == "photo")
                e.bitmap = static_cast<HBITMAP>(LoadImageW(instance_, MAKEINTRESOURCEW(DBTOOL_BITMAP_PHOTO),
                                                           IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
            else if (r.picture == "folder")
                e.icon = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(DBTOOL_ICON_FOLDER), IMAGE_ICON,
                                                       scaled(32), scaled(32), LR_DEFAULTCOLOR));
            break;
        default: break;
    }
}

// Sibling order is the keyboard order: tab stops by their tab order first, the
// rest after them in design order, a background (gradient) last.
void Win32Backend::orderTabStops() {
    std::map<HWND, std::vector<std::size_t>> byParent;
    for (std::size_t i = 0; i < entries_.size(); ++i) byParent[GetParent(entries_[i].hwnd)].push_back(i);
    for (auto& [parent, list] : byParent) {
        std::stable_sort(list.begin(), list.end(), [this](std::size_t a, std::size_t b) {
            auto rank = [this](std::size_t i) {
                const DesignRow& r = entries_[i].model->design();
                if (r.kind == ControlKind::Gradient) return 1 << 30;
                return r.tabOrder >= 0 ? r.tabOrder : (1 << 20);
            };
            return rank(a) < rank(b);
        });
        HWND after = HWND_TOP;
        for (std::size_t i : list) {
            for (HWND h : {entries_[i].browse, entries_[i].hwnd}) {
                if (!h) continue;
                SetWindowPos(h, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
                after = h;
            }
        }
    }
}

void Win32Backend::runMainWindow(TForm&) {
    // Centred on the desktop's work area.
    RECT work{}, frame{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    GetWindowRect(main_, &frame);
    int w = frame.right - frame.left, h = frame.bottom - frame.top;
    int x = work.left + (work.right - work.left - w) / 2, y = work.top + (work.bottom - work.top - h) / 2;
    SetWindowPos(main_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(main_, SW_SHOWNORMAL);
    UpdateWindow(main_);
    HWND first = GetNextDlgTabItem(main_, nullptr, FALSE);
    if (first) SetFocus(first);

    quitting_ = false;
    MSG msg;
    while (!quitting_) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        dispatch(msg);
    }
}

void Win32Backend::dispatch(MSG& msg) {
    if (!msg.hwnd && msg.message == kRunPosted) {
        runPosted();
        return;
    }
    if (main_ && IsDialogMessageW(main_, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void Win32Backend::destroyWindow(TForm&) {
    if (!main_) return;
    ShowWindow(main_, SW_HIDE);
    for (auto& e : entries_) {
        if (e.model) e.model->setView(nullptr);
        e.view.reset();
    }
    DestroyWindow(main_);
    main_ = nullptr;
    releaseResources();
    form_ = nullptr;
}

void Win32Backend::releaseResources() {
    for (auto& e : entries_) {
        if (e.model) e.model->setView(nullptr);
        if (e.icon) DestroyIcon(e.icon);
        if (e.bitmap) DeleteObject(e.bitmap);
    }
    entries_.clear();
    byHwnd_.clear();
    for (auto& [key, f] : fonts_) DeleteObject(f);
    fonts_.clear();
    for (auto& [key, b] : brushes_) DeleteObject(b);
    brushes_.clear();
}

// --- model to window ---------------------------------------------------

void Win32Backend::showText(std::size_t index) {
    Entry& e = entries_[index];
    auto* edit = dynamic_cast<TCustomEdit*>(e.model);
    if (!edit) return;
    updating_ = true;
    SetWindowTextW(e.hwnd, wide(edit->text()).c_str());
    updating_ = false;
}

// Lines are collected and appended at the end of the memo in one piece when
// the window next handles its messages: an operation that logs runs without
// handling any, so nothing is seen earlier, and the edit control, which does
// work in proportion to its whole text on each change, changes once.
void Win32Backend::appendLine(std::size_t index, const std::string& line) {
    Entry& e = entries_[index];
    auto* memo = static_cast<TMemo*>(e.model);
    if (memo->lines().count() > 1) e.pending += L"\r\n";
    e.pending += wide(line);
    if (!flushPosted_ && main_) flushPosted_ = PostMessageW(main_, kFlushMessage, 0, 0) != FALSE;
}

void Win32Backend::flushLines() {
    flushPosted_ = false;
    for (auto& e : entries_) {
        if (e.pending.empty()) continue;
        updating_ = true;
        LRESULT end = GetWindowTextLengthW(e.hwnd);
        SendMessageW(e.hwnd, EM_SETSEL, end, end);
        SendMessageW(e.hwnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(e.pending.c_str()));
        updating_ = false;
        e.pending.clear();
        e.pending.shrink_to_fit();
    }
}

void Win32Backend::showLines(std::size_t index) {
    Entry& e = entries_[index];
    e.pending.clear();
    auto* memo = static_cast<TMemo*>(e.model);
    std::wstring all;
    for (std::size_t i = 0; i < memo->lines().count(); ++i) {
        if (i) all += L"\r\n";
        all += wide(memo->lines()[i]);
    }
    updating_ = true;
    SetWindowTextW(e.hwnd, all.c_str());
    updating_ = false;
}

void Win32Backend::showPanel(std::size_t index, int panel) {
    Entry& e = entries_[index];
    auto* sb = static_cast<TStatusBar*>(e.model);
    SendMessageW(e.hwnd, SB_SETTEXTW, static_cast<WPARAM>(panel),
                 reinterpret_cast<LPARAM>(wide(sb->panel(panel).text()).c_str()));
}

void Win32Backend::showActivePage(std::size_t index) {
    Entry& e = entries_[index];
    auto* pc = static_cast<TPageControl*>(e.model);
    int active = pc->activePageIndex();
    SendMessageW(e.hwnd, TCM_SETCURSEL, static_cast<WPARAM>(active), 0);
    auto pages = pc->pages();
    for (std::size_t p = 0; p < pages.size(); ++p)
        for (auto& other : entries_)
            if (other.model == pages[p]) ShowWindow(other.hwnd, static_cast<int>(p) == active ? SW_SHOW : SW_HIDE);
}

// --- painting ----------------------------------------------------------

// Horizontal bands of one pixel: the start colour at the top and bottom edges,
// the end colour at the centre line, drawn off screen and copied at once.
void Win32Backend::paintGradient(HDC dc, const Entry& g, const RECT& area, POINT origin) {
    RECT full{};
    GetClientRect(g.hwnd, &full);
    const GradientDesign grad = g.model->design().gradient.value_or(GradientDesign{});
    const COLORREF a = colorRef(grad.start, COLOR_BTNFACE), b = colorRef(grad.end, COLOR_BTNFACE);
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
        COLORREF c = RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)),
                         mix(GetBValue(a), GetBValue(b)));
        HBRUSH br = CreateSolidBrush(c);
        RECT band{0, y, width, y + 1};
        FillRect(mem, &band, br);
        DeleteObject(br);
    }
    BitBlt(dc, origin.x, origin.y, width, rows, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
}

// A transparent control shows what lies beneath it: the gradient of its page
// when there is one, otherwise its parent's colour.
void Win32Backend::paintBackground(HDC dc, HWND h, const Entry& e) {
    RECT client{};
    GetClientRect(h, &client);
    if (e.model->design().transparent) {
        for (const auto& g : entries_) {
            if (g.model->kind() != ControlKind::Gradient || g.model->parent() != e.model->parent()) continue;
            RECT area = client;
            MapWindowPoints(h, g.hwnd, reinterpret_cast<POINT*>(&area), 2);
            paintGradient(dc, g, area, POINT{0, 0});
            return;
        }
    }
    FillRect(dc, &client, e.backBrush);
}

LRESULT Win32Backend::painted(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Entry* e = entryOf(h);
    if (!e) return DefWindowProcW(h, msg, wp, lp);
    switch (msg) {
        case WM_ERASEBKGND: return 1;
        case WM_SETTEXT: {
            LRESULT r = DefWindowProcW(h, msg, wp, lp);
            InvalidateRect(h, nullptr, FALSE);
            return r;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            RECT client{};
            GetClientRect(h, &client);
            const DesignRow& r = e->model->design();
            switch (r.kind) {
                case ControlKind::Gradient: paintGradient(dc, *e, client, POINT{0, 0}); break;
                case ControlKind::Image:
                    paintBackground(dc, h, *e);
                    if (e->bitmap) {
                        BITMAP bm{};
                        GetObjectW(e->bitmap, sizeof bm, &bm);
                        HDC mem = CreateCompatibleDC(dc);
                        HGDIOBJ old = SelectObject(mem, e->bitmap);
                        SetStretchBltMode(dc, HALFTONE);
                        SetBrushOrgEx(dc, 0, 0, nullptr);
                        if (r.stretch)
                            StretchBlt(dc, 0, 0, client.right, client.bottom, mem, 0, 0, bm.bmWidth, bm.bmHeight,
                                       SRCCOPY);
                        else
                            BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
                        SelectObject(mem, old);
                        DeleteDC(mem);
                    } else if (e->icon) {
                        // At its own size from the top left, not stretched.
                        DrawIconEx(dc, 0, 0, e->icon, 0, 0, 0, nullptr, DI_NORMAL);
                    }
                    break;
                case ControlKind::Label: {
                    paintBackground(dc, h, *e);
                    std::wstring caption(static_cast<size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
                    caption.resize(static_cast<size_t>(GetWindowTextW(h, caption.data(), static_cast<int>(caption.size()))));
                    HGDIOBJ oldFont = SelectObject(dc, e->font);
                    SetTextColor(dc, e->textColor);
                    SetBkMode(dc, TRANSPARENT);
                    UINT format = DT_NOPREFIX | (r.wordWrap ? DT_WORDBREAK : DT_SINGLELINE);
                    if (r.alignment == TextAlign::Center) format |= DT_CENTER;
                    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &client, format);
                    SelectObject(dc, oldFont);
                    break;
                }
                default: break;
            }
            EndPaint(h, &ps);
            return 0;
        }
        default: break;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// --- messages ----------------------------------------------------------

Win32Backend::Entry* Win32Backend::entryOf(HWND h) {
    auto it = byHwnd_.find(h);
    return it == byHwnd_.end() ? nullptr : &entries_[it->second];
}

Win32Backend::Entry* Win32Backend::entryOfId(int id) {
    std::size_t i = static_cast<std::size_t>(id - kControlIdBase);
    return id >= kControlIdBase && i < entries_.size() ? &entries_[i] : nullptr;
}

// The messages that controls send to their parent: clicks, edits, tab changes,
// colours. Every container passes them here.
bool Win32Backend::routed(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
    switch (msg) {
        case WM_COMMAND: {
            const int id = LOWORD(wp), code = HIWORD(wp);
            HWND from = reinterpret_cast<HWND>(lp);
            if (!from && id == IDOK) {
                // Enter: the focused push button is pressed, as Space does.
                Entry* f = entryOf(GetFocus());
                if (f && (f->model->kind() == ControlKind::Button || f->model->kind() == ControlKind::BitBtn)) {
                    TControl* c = f->model;
                    c->click();
                }
                result = 0;
                return true;
            }
            if (id >= kBrowseButtonIdBase && code == BN_CLICKED) {
                std::size_t i = static_cast<std::size_t>(id - kBrowseButtonIdBase);
                if (i < entries_.size() && entries_[i].browse == from) {
                    browse(i);
                    result = 0;
                    return true;
                }
            }
            Entry* e = entryOfId(id);
            if (!e || e->hwnd != from) return false;
            TControl* model = e->model;
            if (code == BN_CLICKED &&
                (model->kind() == ControlKind::Button || model->kind() == ControlKind::BitBtn)) {
                model->click();  // routes its own errors to the default error box
            } else if (code == EN_CHANGE && !updating_) {
                std::string t = windowText(from);
                guarded([&] {
                    if (auto* edit = dynamic_cast<TCustomEdit*>(model)) {
                        edit->textEdited(t);
                    } else if (auto* memo = dynamic_cast<TMemo*>(model)) {
                        std::vector<std::string> lines;
                        std::size_t start = 0;
                        for (;;) {
                            std::size_t br = t.find("\r\n", start);
                            if (br == std::string::npos) break;
                            lines.push_back(t.substr(start, br - start));
                            start = br + 2;
                        }
                        lines.push_back(t.substr(start));
                        if (lines.size() == 1 && lines[0].empty()) lines.clear();
                        memo->lines().replaceFromUser(std::move(lines));
                    }
                });
            }
            result = 0;
            return true;
        }
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lp);
            Entry* e = entryOf(hdr->hwndFrom);
            if (e && e->model->kind() == ControlKind::PageControl && hdr->code == TCN_SELCHANGE) {
                int sel = static_cast<int>(SendMessageW(hdr->hwndFrom, TCM_GETCURSEL, 0, 0));
                auto* pc = static_cast<TPageControl*>(e->model);
                guarded([&] { pc->pageSelected(sel); });
                showActivePage(static_cast<std::size_t>(e - entries_.data()));
                result = 0;
                return true;
            }
            return false;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORBTN: {
            Entry* e = entryOf(reinterpret_cast<HWND>(lp));
            if (!e) return false;
            HDC dc = reinterpret_cast<HDC>(wp);
            SetTextColor(dc, e->textColor);
            SetBkColor(dc, e->backColor);
            result = reinterpret_cast<LRESULT>(e->backBrush);
            return true;
        }
        case WM_SETCURSOR:
            if (screenCursor_ != crDefault) {
                SetCursor(sqlWait_);
                result = TRUE;
                return true;
            }
            return false;
        default: return false;
    }
}

LRESULT Win32Backend::container(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT result = 0;
    if (routed(msg, wp, lp, result)) return result;
    if (h == main_) {
        switch (msg) {
            case kFlushMessage: flushLines(); return 0;
            case WM_CLOSE: {
                bool ok = form_ ? form_->closeQuery() : true;
                if (ok) {
                    quitting_ = true;
                    PostMessageW(main_, WM_NULL, 0, 0);
                }
                return 0;
            }
            case WM_QUERYENDSESSION: return form_ && !form_->closeQuery() ? FALSE : TRUE;
            case WM_ENDSESSION:
                if (wp) {
                    quitting_ = true;
                    PostMessageW(main_, WM_NULL, 0, 0);
                }
                return 0;
            case WM_ACTIVATE:
                // Keep the focused control across deactivation, as a dialog does.
                if (LOWORD(wp) == WA_INACTIVE) {
                    HWND f = GetFocus();
                    if (f && IsChild(main_, f)) savedFocus_ = f;
                } else if (savedFocus_ && IsWindow(savedFocus_)) {
                    SetFocus(savedFocus_);
                    return 0;
                }
                break;
            case WM_ERASEBKGND: {
                RECT rc{};
                GetClientRect(h, &rc);
                FillRect(reinterpret_cast<HDC>(wp), &rc, formBrush_);
                return 1;
            }
            default: break;
        }
    } else if (msg == WM_ERASEBKGND) {
        Entry* e = entryOf(h);
        RECT rc{};
        GetClientRect(h, &rc);
        FillRect(reinterpret_cast<HDC>(wp), &rc, e ? e->backBrush : formBrush_);
        return 1;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

void Win32Backend::browse(std::size_t index) {
    Entry& e = entries_[index];
    auto* edit = static_cast<TCustomEdit*>(e.model);
    HWND field = e.hwnd;
    guarded([&] { edit->browse(); });
    SetFocus(field);
}

// Alt+Down opens the same dialog as the button.
LRESULT Win32Backend::pathField(HWND h, UINT msg, WPARAM wp, LPARAM lp, int index) {
    if (msg == WM_SYSKEYDOWN && wp == VK_DOWN) {
        browse(static_cast<std::size_t>(index));
        return 0;
    }
    return DefSubclassProc(h, msg, wp, lp);
}

// A group box passes its buttons' messages on and fills its inside, which
// the window (clipping its children) leaves unpainted.
LRESULT Win32Backend::groupBox(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    LRESULT result = 0;
    if (routed(msg, wp, lp, result)) return result;
    if (msg == WM_ERASEBKGND) {
        Entry* e = entryOf(h);
        RECT rc{};
        GetClientRect(h, &rc);
        FillRect(reinterpret_cast<HDC>(wp), &rc, e ? e->backBrush : formBrush_);
        return 1;
    }
    return DefSubclassProc(h, msg, wp, lp);
}

LRESULT CALLBACK containerProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (!g_backend) return DefWindowProcW(h, msg, wp, lp);
    return g_backend->container(h, msg, wp, lp);
}

LRESULT CALLBACK paintedProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (!g_backend) return DefWindowProcW(h, msg, wp, lp);
    return g_backend->painted(h, msg, wp, lp);
}

LRESULT CALLBACK forwardingSubclass(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
    if (!g_backend) return DefSubclassProc(h, msg, wp, lp);
    return g_backend->groupBox(h, msg, wp, lp);
}

LRESULT CALLBACK pathFieldSubclass(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
    if (!g_backend) return DefSubclassProc(h, msg, wp, lp);
    return g_backend->pathField(h, msg, wp, lp, static_cast<int>(data));
}

}  // namespace

std::unique_ptr<UiBackend> makeWin32Backend() { return std::make_unique<Win32Backend>(); }

}  // namespace dbtool::ui
