/*
 * Derives one keyboard order from the design rows and uses it twice. childrenInOrder() sorts the
 * controls under one parent by rank; orderSiblings() stacks the native windows in that order, and
 * moveFocus() walks the list of tab stops that collectStops() gathers from the same tree. Nothing
 * is cached here, so each call sees the kit's present controls.
 */
#include "platform/ui/win32/Keyboard.h"

#include <algorithm>

namespace dbtool::ui::win32 {

namespace {

// Keyboard rank among siblings: tab stops and containers by their tab order,
// the rest after them in design order (pages too), a background last.
int rank(const DesignRow& r) {
    // Being last also puts the background at the bottom of the stacking order, beneath the
    // siblings it would otherwise cover.
    if (r.kind == ControlKind::Gradient) return 1 << 30;
    return r.tabOrder >= 0 ? r.tabOrder : (1 << 20);
}

std::vector<NativeControl*> childrenInOrder(const Kit& kit, const TControl* parent) {
    std::vector<NativeControl*> out;
    for (const auto& c : kit.controls) {
        const TControl* p = c->model().parent();
        // A null parent stands for the form, so controls that name the form as parent and those
        // with none are both taken.
        if (p == parent || (!parent && p == kit.form)) out.push_back(c.get());
    }
    // The sort has to be stable: controls without a tab order share one rank and must keep their
    // order in the kit.
    std::stable_sort(out.begin(), out.end(),
                     [](NativeControl* a, NativeControl* b) { return rank(a->row()) < rank(b->row()); });
    return out;
}

void collectStops(const Kit& kit, const TControl* parent, std::vector<HWND>& out) {
    for (NativeControl* c : childrenInOrder(kit, parent)) {
        const DesignRow& r = c->row();
        // A page is no stop itself; its children stand in its place. Those of hidden pages are
        // listed too, and usable() rejects them later.
        if (r.kind == ControlKind::TabSheet) {
            collectStops(kit, &c->model(), out);
            continue;
        }
        if (r.tabOrder < 0) continue;
        if (r.kind != ControlKind::GroupBox) out.push_back(c->hwnd());
        if (r.kind == ControlKind::GroupBox || r.kind == ControlKind::PageControl) collectStops(kit, &c->model(), out);
    }
}

bool usable(HWND h) { return IsWindowVisible(h) && IsWindowEnabled(h); }

}  // namespace

void orderSiblings(Kit& kit) {
    std::vector<const TControl*> parents{nullptr};
    for (const auto& c : kit.controls)
        if (dynamic_cast<TWinControl*>(&c->model())) parents.push_back(&c->model());
    for (const TControl* parent : parents) {
        HWND after = HWND_TOP;
        for (NativeControl* c : childrenInOrder(kit, parent)) {
            for (HWND h : c->windows()) {
                if (!h) continue;
                // Each window goes directly behind the one before, so the first in keyboard order
                // ends up on top.
                SetWindowPos(h, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
                after = h;
            }
        }
    }
}

bool moveFocus(Kit& kit, bool backwards) {
    std::vector<HWND> stops;
    collectStops(kit, nullptr, stops);
    if (stops.empty()) return false;
    HWND focus = GetFocus();
    if (!focus || (focus != kit.main && !IsChild(kit.main, focus))) return false;
    // The stop that holds the focus (a field's browse button counts as its field).
    int at = -1;
    for (int i = 0; i < static_cast<int>(stops.size()) && at < 0; ++i)
        if (stops[i] == focus) at = i;
    if (at < 0)
        if (NativeControl* c = kit.controlOf(focus))
            for (int i = 0; i < static_cast<int>(stops.size()); ++i)
                if (stops[i] == c->hwnd()) at = i;
    const int n = static_cast<int>(stops.size());
    for (int step = 1; step <= n; ++step) {
        // The added n keeps the index from going negative: with 4 stops, at 0 and going backwards,
        // -1 % 4 is -1, and -1 + 4 gives 3, the last. With no current stop the walk starts at the
        // first, or backwards at the last.
        const int i = at < 0 ? (backwards ? n - step : step - 1) : ((at + (backwards ? -step : step)) % n + n) % n;
        if (!usable(stops[i])) continue;
        SetFocus(stops[i]);
        // As the dialog manager does: an edit's whole text is selected.
        if (SendMessageW(stops[i], WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(stops[i], EM_SETSEL, 0, -1);
        return true;
    }
    // No stop can take the focus, so it stays where it is; the result still says that the focus
    // was in this window.
    return true;
}

}  // namespace dbtool::ui::win32
