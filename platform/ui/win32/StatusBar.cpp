// The status bar docked at the bottom: its panels' right edges from the
// design's widths, each panel's text from the model.
#include "platform/ui/win32/NativeControl.h"

namespace dbtool::ui::win32 {

namespace {

class StatusBar : public NativeControl {
public:
    using NativeControl::NativeControl;

    void create() override {
        // CCS_NORESIZE and CCS_NOPARENTALIGN stop the bar from sizing and docking itself, so it
        // stays in the rectangle it was made with.
        make(STATUSCLASSNAMEW, CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, 0, L"");
        std::vector<int> edges;
        int right = 0;
        for (int p = 0; p < bar().panelCount(); ++p) {
            // SB_SETPARTS takes right edges, not widths: at 120 dpi, panels of 100 and 80 scale to
            // 125 and 100, giving edges 125 and 225.
            right += kit_.scaled(bar().panel(p).width());
            edges.push_back(right);
        }
        SendMessageW(hwnd_, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
        SendMessageW(hwnd_, SB_SIMPLE, FALSE, 0);
    }

    void showModel() override {
        for (int p = 0; p < bar().panelCount(); ++p) panelChanged(p);
    }

    // The temporary string lives until SendMessageW returns, which is long enough because the bar
    // keeps its own copy.
    void panelChanged(int panel) override {
        SendMessageW(hwnd_, SB_SETTEXTW, static_cast<WPARAM>(panel),
                     reinterpret_cast<LPARAM>(wide(bar().panel(panel).text()).c_str()));
    }

private:
    TStatusBar& bar() const { return static_cast<TStatusBar&>(model_); }
};

}  // namespace

std::unique_ptr<NativeControl> makeStatusBar(Kit& kit, TControl& model, int index) {
    return std::make_unique<StatusBar>(kit, model, index);
}

}  // namespace dbtool::ui::win32
