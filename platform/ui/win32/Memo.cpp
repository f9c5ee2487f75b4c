// A log memo: a multi-line edit that wraps at its width, with both scroll
// bars. Lines are collected and appended at its end in one piece when the
// window next handles its messages: the edit control does work in proportion
// to its whole text on each change, so a batch costs one change.
#include "platform/ui/win32/NativeControl.h"

namespace dbtool::ui::win32 {

namespace {

class Memo : public NativeControl {
public:
    Memo(Kit& kit, TControl& model, int index) : NativeControl(kit, model, index) { useWindowColors(); }

    void create() override {
        // Wrapping: no ES_AUTOHSCROLL and, at creation, no WS_HSCROLL (which
        // would turn wrapping off); the horizontal bar is shown afterwards.
        DWORD style = ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | ES_NOHIDESEL;
        if (row().tabOrder >= 0) style |= WS_TABSTOP;
        if (row().scrollBars) style |= WS_VSCROLL;
        make(L"EDIT", style, WS_EX_CLIENTEDGE, L"");
        SendMessageW(hwnd_, EM_SETLIMITTEXT, 0, 0);
        if (row().scrollBars) ShowScrollBar(hwnd_, SB_HORZ, TRUE);
    }

    void showModel() override { linesCleared(); }

    void lineAdded(const std::string& line) override {
        if (memo().lines().count() > 1) pending_ += L"\r\n";
        pending_ += wide(line);
        kit_.requestFlush();
    }

    void linesCleared() override {
        pending_.clear();
        std::wstring all;
        for (std::size_t i = 0; i < memo().lines().count(); ++i) {
            if (i) all += L"\r\n";
            all += wide(memo().lines()[i]);
        }
        kit_.updating = true;
        SetWindowTextW(hwnd_, all.c_str());
        kit_.updating = false;
    }

    void flush() override {
        if (pending_.empty()) return;
        kit_.updating = true;
        LRESULT end = GetWindowTextLengthW(hwnd_);
        SendMessageW(hwnd_, EM_SETSEL, end, end);
        SendMessageW(hwnd_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(pending_.c_str()));
        kit_.updating = false;
        pending_.clear();
        pending_.shrink_to_fit();
    }

    // The user's typing reaches the model as lines split at line breaks.
    bool command(HWND, int code) override {
        if (code != EN_CHANGE || kit_.updating) return true;
        const std::string t = windowText(hwnd_);
        guarded([&] {
            std::vector<std::string> lines;
            std::size_t start = 0;
            for (std::size_t br; (br = t.find("\r\n", start)) != std::string::npos; start = br + 2)
                lines.push_back(t.substr(start, br - start));
            lines.push_back(t.substr(start));
            if (lines.size() == 1 && lines[0].empty()) lines.clear();
            memo().lines().replaceFromUser(std::move(lines));
        });
        return true;
    }

private:
    TMemo& memo() const { return static_cast<TMemo&>(model_); }
    std::wstring pending_;
};

}  // namespace

std::unique_ptr<NativeControl> makeMemo(Kit& kit, TControl& model, int index) {
    return std::make_unique<Memo>(kit, model, index);
}

}  // namespace dbtool::ui::win32
