// The page control: a tab control whose pages are windows of ours inside its
// display area, one shown at a time. The tab strip is a tab stop; the arrow
// keys switch pages there (the tab control's own keyboard handling).
#include "platform/ui/win32/NativeControl.h"

namespace dbtool::ui::win32 {

namespace {

constexpr const wchar_t* kPageClass = L"dbtool.Page";

class PageControl : public NativeControl {
public:
    using NativeControl::NativeControl;

    void create() override { make(WC_TABCONTROLW, WS_CLIPCHILDREN | WS_TABSTOP, WS_EX_CONTROLPARENT, L""); }
    void showModel() override { activePageChanged(); }

    void activePageChanged() override {
        // TCM_SETCURSEL sends no TCN_SELCHANGE, so a change that starts in the model does not come
        // back through notify(), and the page has to be switched here as well.
        SendMessageW(hwnd_, TCM_SETCURSEL, static_cast<WPARAM>(pages().activePageIndex()), 0);
        showActivePage();
    }

    bool notify(const NMHDR& hdr) override {
        if (hdr.code != TCN_SELCHANGE) return false;
        const int sel = static_cast<int>(SendMessageW(hwnd_, TCM_GETCURSEL, 0, 0));
        guarded([&] { pages().pageSelected(sel); });
        // The page shown follows the model's index rather than `sel`, and this runs even when the
        // callback threw, since guarded() catches the exception.
        showActivePage();
        return true;
    }

private:
    TPageControl& pages() const { return static_cast<TPageControl&>(model_); }
    void showActivePage() {
        const auto all = pages().pages();
        // With three pages and active index 1 the calls are hide, show, hide. A page that has no
        // wrapper is skipped.
        for (std::size_t p = 0; p < all.size(); ++p)
            if (NativeControl* page = kit_.controlOf(all[p]))
                ShowWindow(page->hwnd(), static_cast<int>(p) == pages().activePageIndex() ? SW_SHOW : SW_HIDE);
    }
};

class TabSheet : public NativeControl {
public:
    using NativeControl::NativeControl;

    void create() override {
        registerClass(kit_.instance, kPageClass, &TabSheet::proc);
        HWND tabs = kit_.nativeParent(model_);
        auto* pc = static_cast<TPageControl*>(model_.parent());
        const auto all = pc->pages();
        // The tab goes in at the page's own index, because TCM_SETCURSEL, TCM_GETCURSEL and
        // showActivePage() treat tab number and page number as the same thing.
        int position = 0;
        for (std::size_t p = 0; p < all.size(); ++p)
            if (all[p] == &model_) position = static_cast<int>(p);
        std::wstring caption = wide(row().text);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = caption.data();
        // The display area depends on the tabs' row: the item goes in first.
        SendMessageW(tabs, TCM_INSERTITEMW, position, reinterpret_cast<LPARAM>(&item));
        make(kPageClass, WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, caption);
        // The pages share one display area, so each starts hidden until the page control's
        // showModel() shows the active one.
        ShowWindow(hwnd_, SW_HIDE);
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

protected:
    // With FALSE, TabCtrl_AdjustRect turns the tab control's client rectangle into the area left
    // for a page, in the coordinates of the tab control, which is the page's parent.
    RECT placement() const override {
        HWND tabs = kit_.nativeParent(model_);
        RECT client{};
        GetClientRect(tabs, &client);
        TabCtrl_AdjustRect(tabs, FALSE, &client);
        return client;
    }

private:
    static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
        // Null for messages sent while the window is being created, as create() stores the pointer
        // only afterwards; those get the default handling.
        auto* self = reinterpret_cast<TabSheet*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (!self) return DefWindowProcW(h, msg, wp, lp);
        LRESULT result = 0;
        if (routeToControl(self->kit_, msg, wp, lp, result)) return result;
        if (msg == WM_ERASEBKGND) return eraseContainer(self->kit_, h, reinterpret_cast<HDC>(wp));
        return DefWindowProcW(h, msg, wp, lp);
    }
};

}  // namespace

std::unique_ptr<NativeControl> makePageControl(Kit& kit, TControl& model, int index) {
    return std::make_unique<PageControl>(kit, model, index);
}

std::unique_ptr<NativeControl> makeTabSheet(Kit& kit, TControl& model, int index) {
    return std::make_unique<TabSheet>(kit, model, index);
}

}  // namespace dbtool::ui::win32
