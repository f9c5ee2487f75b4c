#pragma once
// A small component model for the one window: components own components,
// controls are placed by design rows, and the properties that settings
// persistence looks for are published by name and kind.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dbtool::ui {

struct Color {
    enum class System { None, BtnFace, WindowText, Window };
    std::uint8_t r = 0, g = 0, b = 0;
    System system = System::None;
    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, System::None}; }
    static constexpr Color sys(System s) { return {0, 0, 0, s}; }
    bool operator==(const Color&) const = default;
};

struct Font {
    std::string name = "MS Sans Serif";
    int height = 11;  // pixels at 96 dpi
    Color color = Color::sys(Color::System::WindowText);
    bool operator==(const Font&) const = default;
};

enum class ControlKind {
    Label,
    DirectoryEdit,
    FilenameEdit,
    Button,
    BitBtn,
    GroupBox,
    PageControl,
    TabSheet,
    Memo,
    StatusBar,
    Image,
    Gradient,
};

enum class Align { None, Client, Bottom };
enum class TextAlign { Left, Center };

struct StatusPanelDesign {
    int width = 0;
    std::string text;
};

struct GradientDesign {
    Color start, end;
};

// One control of a window's design, as every backend renders it.
struct DesignRow {
    ControlKind kind = ControlKind::Label;
    std::string name;
    std::string parent;  // the window's name for controls placed directly on it
    int left = 0, top = 0, width = 0, height = 0;
    std::string text;  // caption or text
    int tabOrder = -1;  // -1: not a tab stop of its own
    std::optional<Font> font;  // empty: the window's font
    std::optional<Color> color;  // empty: the parent's colour
    std::string onClick;  // handler name, empty for none
    std::string picture;  // resource name of a picture
    Align align = Align::None;
    bool transparent = false;
    bool wordWrap = false;
    bool stretch = false;
    TextAlign alignment = TextAlign::Left;
    bool scrollBars = false;  // both scroll bars (memos)
    std::vector<StatusPanelDesign> panels;  // status bar
    std::optional<GradientDesign> gradient;
};

struct FormDesign {
    std::string name, className, caption;
    int clientWidth = 0, clientHeight = 0;
    Font font;
    Color color = Color::sys(Color::System::BtnFace);
    std::string icon;
    std::vector<DesignRow> controls;  // in design (creation) order
};

enum class PropertyKind { String, Integer, Boolean, Float };
using PropertyValue = std::variant<std::string, int, bool, double>;
struct PropertyInfo {
    std::string name;
    PropertyKind kind;
};

class TComponent;

// An event handler bound to an object, comparable by (object, method).
struct NotifyEvent {
    std::function<void(TComponent* sender)> fn;
    const void* object = nullptr;
    std::string method;
    explicit operator bool() const { return static_cast<bool>(fn); }
    bool is(const void* obj, const std::string& m) const { return fn && object == obj && method == m; }
    void operator()(TComponent* sender) const { fn(sender); }
};

class TComponent {
public:
    TComponent(std::string name, TComponent* owner);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::string& name() const { return name_; }
    TComponent* owner() const { return owner_; }
    // The components this one owns, in creation order.
    const std::vector<TComponent*>& components() const { return ordered_; }
    TComponent* findComponent(const std::string& name) const;

    // Properties published by name; the settings component finds them at run time.
    virtual std::vector<PropertyInfo> publishedProperties() const { return {}; }
    virtual PropertyValue getProperty(const std::string& name) const;
    virtual void setProperty(const std::string& name, const PropertyValue& value);

    // Called once the owner and all its components carry their design values.
    virtual void loaded() {}
    virtual bool isForm() const { return false; }

    template <class T, class... Args>
    T* make(Args&&... args) {
        auto p = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = p.get();
        adopt(std::move(p));
        return raw;
    }
    void adopt(std::unique_ptr<TComponent> c);

private:
    std::string name_;
    TComponent* owner_;
    std::vector<std::unique_ptr<TComponent>> owned_;
    std::vector<TComponent*> ordered_;
};

// What a backend's widget listens to: the model is the truth, widgets mirror it.
class ControlView {
public:
    virtual ~ControlView() = default;
    virtual void textChanged() {}
    virtual void lineAdded(const std::string&) {}
    virtual void linesCleared() {}
    virtual void panelChanged(int) {}
    virtual void activePageChanged() {}
    virtual void enabledChanged() {}
};

class TWinControl;

class TControl : public TComponent {
public:
    TControl(const DesignRow& row, TComponent* owner, TWinControl* parent);
    const DesignRow& design() const { return row_; }
    ControlKind kind() const { return row_.kind; }
    TWinControl* parent() const { return parent_; }
    void setView(ControlView* v) { view_ = v; }
    ControlView* view() const { return view_; }
    // Disabled: shown greyed while work runs. Looks only; input is kept
    // back by the operation runner whatever this says.
    bool enabled() const { return enabled_; }
    void setEnabled(bool on);

    NotifyEvent onClick;
    // A click as the user makes it: runs the click handler, if any; an error
    // it raises ends in the default error box.
    void click();

protected:
    DesignRow row_;
    TWinControl* parent_;
    ControlView* view_ = nullptr;
    bool enabled_ = true;
};

class TWinControl : public TControl {
public:
    using TControl::TControl;
    const std::vector<TControl*>& children() const { return children_; }
    void addChild(TControl* c) { children_.push_back(c); }

private:
    std::vector<TControl*> children_;
};

class TLabel : public TControl {
public:
    using TControl::TControl;
    const std::string& caption() const { return row_.text; }
};

class TButton : public TWinControl {
public:
    using TWinControl::TWinControl;
    const std::string& caption() const { return row_.text; }
};

class TGroupBox : public TWinControl {
public:
    using TWinControl::TWinControl;
};

class TImage : public TControl {
public:
    using TControl::TControl;
};

class TGradient : public TControl {
public:
    using TControl::TControl;
};

// A single-line field whose Text is published.
class TCustomEdit : public TWinControl {
public:
    TCustomEdit(const DesignRow& row, TComponent* owner, TWinControl* parent);
    const std::string& text() const { return text_; }
    void setText(const std::string& t);
    // The user typed: the widget already shows it.
    void textEdited(const std::string& t) { text_ = t; }

    std::vector<PropertyInfo> publishedProperties() const override;
    PropertyValue getProperty(const std::string& name) const override;
    void setProperty(const std::string& name, const PropertyValue& value) override;

    // The browse button (and Alt+Down).
    virtual void browse() = 0;

private:
    std::string text_;
};

class TDirectoryEdit : public TCustomEdit {
public:
    using TCustomEdit::TCustomEdit;
    void browse() override;
    // The folder the dialog starts in; empty for the current drive.
    std::string initialDirectory() const;

private:
    std::string lastBrowsed_;
};

class TFilenameEdit : public TCustomEdit {
public:
    using TCustomEdit::TCustomEdit;
    void browse() override;
};

class TStrings {
public:
    explicit TStrings(ControlView** view) : view_(view) {}
    void add(const std::string& line);
    void clear();
    std::size_t count() const { return lines_.size(); }
    const std::string& operator[](std::size_t i) const { return lines_[i]; }
    const std::vector<std::string>& all() const { return lines_; }
    // The user edited the memo: its text, lines split at line breaks.
    void replaceFromUser(std::vector<std::string> lines) { lines_ = std::move(lines); }

private:
    std::vector<std::string> lines_;
    ControlView** view_;
};

class TMemo : public TWinControl {
public:
    TMemo(const DesignRow& row, TComponent* owner, TWinControl* parent)
        : TWinControl(row, owner, parent), lines_(&view_) {}
    TStrings& lines() { return lines_; }
    const TStrings& lines() const { return lines_; }

private:
    TStrings lines_;
};

class TStatusBar : public TWinControl {
public:
    TStatusBar(const DesignRow& row, TComponent* owner, TWinControl* parent);
    class Panel {
    public:
        int width() const { return width_; }
        const std::string& text() const { return text_; }
        void setText(const std::string& t);

    private:
        friend class TStatusBar;
        TStatusBar* bar_ = nullptr;
        int index_ = 0;
        int width_ = 0;
        std::string text_;
    };
    Panel& panel(int i) { return panels_.at(static_cast<std::size_t>(i)); }
    const Panel& panel(int i) const { return panels_.at(static_cast<std::size_t>(i)); }
    int panelCount() const { return static_cast<int>(panels_.size()); }

private:
    std::vector<Panel> panels_;
};

class TTabSheet : public TWinControl {
public:
    using TWinControl::TWinControl;
    const std::string& caption() const { return row_.text; }
};

class TPageControl : public TWinControl {
public:
    using TWinControl::TWinControl;
    int activePageIndex() const { return active_; }
    void setActivePageIndex(int i);
    // The user picked a tab: the widget already shows it.
    void pageSelected(int i) { active_ = i; }
    std::vector<TTabSheet*> pages() const;

private:
    int active_ = -1;
};

// Who asks the window to close: the user (the close button, Alt+F4), or the
// end of the session (log-off, shut-down, a termination signal), which must
// never wait for a person.
enum class CloseReason { User, SessionEnd };

// The events of a window and the close check.
class TForm : public TWinControl {
public:
    TForm(const FormDesign& design, TComponent* owner);
    const FormDesign& formDesign() const { return design_; }
    bool isForm() const override { return true; }

    // Creates the controls of the design in design order.
    void createControls();
    TControl* control(const std::string& name) const;
    // Every control in design order.
    const std::vector<TControl*>& allControls() const { return all_; }
    // Binds click handlers by the names the design gives.
    void bindClick(const std::string& handler, std::function<void(TComponent*)> fn);

    NotifyEvent onCreate;
    NotifyEvent onDestroy;
    std::function<void(TComponent* sender, bool& canClose)> onCloseQuery;

    // Runs the creation handler; an error is shown by the default error box.
    void doCreate();
    // Runs the destruction handler; an error is shown by the default error box.
    void doDestroy();
    // The close check: false when the handler refused or raised (the error is
    // shown). While an operation runs the close is held (false) and asked
    // for again once it has ended.
    bool closeQuery(CloseReason reason = CloseReason::User);
    // The reason of the close check that runs now (User outside one).
    CloseReason closeReason() const { return closeReason_; }
    // Tells every component that the design values are in place.
    void notifyLoaded();

private:
    FormDesign design_;
    std::vector<TControl*> all_;
    CloseReason closeReason_ = CloseReason::User;
};

}  // namespace dbtool::ui
