/*
 * Keeps the state of the window's controls and passes changes on to whatever views the backend has
 * attached. A form turns its design rows into controls with createControls, after which handlers
 * can be bound by name and notifyLoaded can tell the components. Every control is owned by the
 * form, while the parent only records where it is placed. Setters change the model first and then
 * notify the view. Clicks and browsing are dropped while an operation runs, and a close request is
 * held. Errors from event handlers end in the default error box.
 */
#include "platform/ui/Components.h"

#include <algorithm>
#include <stdexcept>

#include "platform/filesystem/FileSystem.h"
#include "platform/ui/Application.h"
#include "platform/ui/Operation.h"

namespace dbtool::ui {

TComponent::TComponent(std::string name, TComponent* owner) : name_(std::move(name)), owner_(owner) {}

// The loop is explicit because a vector does not promise the order in which it destroys its
// elements. Meanwhile ordered_ still holds pointers to components already gone, so a destructor
// must not walk the owner's list.
TComponent::~TComponent() {
    // Owned components go in reverse creation order.
    while (!owned_.empty()) owned_.pop_back();
}

void TComponent::adopt(std::unique_ptr<TComponent> c) {
    // The raw pointer is taken first, since the move below empties c.
    ordered_.push_back(c.get());
    owned_.push_back(std::move(c));
}

// Searches direct components only; with duplicate names the earliest created wins.
TComponent* TComponent::findComponent(const std::string& name) const {
    for (auto* c : ordered_)
        if (c->name() == name) return c;
    return nullptr;
}

// End of the chain: an override answers its own names and passes the rest up, so an unknown name
// throws instead of yielding an empty value.
PropertyValue TComponent::getProperty(const std::string& name) const {
    throw std::invalid_argument(name_ + " publishes no property " + name);
}

void TComponent::setProperty(const std::string& name, const PropertyValue&) {
    throw std::invalid_argument(name_ + " publishes no property " + name);
}

TControl::TControl(const DesignRow& row, TComponent* owner, TWinControl* parent)
    : TComponent(row.name, owner), row_(row), parent_(parent) {}

void TControl::setEnabled(bool on) {
    if (enabled_ == on) return;
    enabled_ = on;
    if (view_) view_->enabledChanged();
}

void TControl::click() {
    // Input made while an operation runs is dropped, never carried out later.
    if (Operation::running()) return;
    // As the message loop does: an error no handler caught goes to the default error box.
    try {
        if (onClick) onClick(this);
    } catch (const std::exception& e) {
        Application.handleException(e);
    }
}

TCustomEdit::TCustomEdit(const DesignRow& row, TComponent* owner, TWinControl* parent)
    : TWinControl(row, owner, parent), text_(row.text) {}

void TCustomEdit::setText(const std::string& t) {
    // Stored before the view is told, because textChanged carries no text and the view has to read
    // it back from here.
    text_ = t;
    if (view_) view_->textChanged();
}

std::vector<PropertyInfo> TCustomEdit::publishedProperties() const { return {{"Text", PropertyKind::String}}; }

PropertyValue TCustomEdit::getProperty(const std::string& name) const {
    if (name == "Text") return text_;
    return TWinControl::getProperty(name);
}

void TCustomEdit::setProperty(const std::string& name, const PropertyValue& value) {
    // A value of another kind than string makes std::get throw.
    if (name == "Text") return setText(std::get<std::string>(value));
    TWinControl::setProperty(name, value);
}

// An existing folder in the field opens there, and an empty field reopens the last folder chosen.
// Text that is not a folder gives "", even if something was browsed before.
std::string TDirectoryEdit::initialDirectory() const {
    if (!text().empty() && fs::isDirectory(text())) return text();
    if (text().empty()) return lastBrowsed_;
    return {};
}

void TDirectoryEdit::browse() {
    if (Operation::running()) return;
    auto chosen = Application.backend().selectDirectory(initialDirectory());
    if (!chosen) return;
    lastBrowsed_ = *chosen;
    setText(*chosen);
}

namespace {
// Splits a path at its last separator (either slash on Windows).
std::pair<std::string, std::string> splitPath(const std::string& path) {
#ifdef _WIN32
    // The colon counts too, so "C:a.txt" splits into "C:" and "a.txt".
    auto pos = path.find_last_of("\\/:");
#else
    auto pos = path.find_last_of('/');
#endif
    if (pos == std::string::npos) return {"", path};
    std::string dir = path.substr(0, pos + 1);
    // Drops the trailing separator except at a root: "C:\data\a.txt" gives "C:\data", but
    // "C:\a.txt" keeps "C:\" and "/a" keeps "/". Without its slash a root would mean another
    // folder or none.
    if (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\') && dir[dir.size() - 2] != ':') dir.pop_back();
    return {dir, path.substr(pos + 1)};
}

bool validFileName(const std::string& name) {
    if (name.empty()) return false;
#ifdef _WIN32
    return name.find_first_of("<>:\"/\\|?*") == std::string::npos;
#else
    return name.find('/') == std::string::npos;
#endif
}
}  // namespace

void TFilenameEdit::browse() {
    if (Operation::running()) return;
    OpenFileOptions o;
    o.title = "Список";
    o.filterName = "Все файлы (*.*)";
    o.filterPattern = "*.*";
    // Folder and name are checked separately, so a missing folder still lets the file name be
    // preselected.
    auto [dir, file] = splitPath(text());
    if (!dir.empty() && fs::isDirectory(dir)) o.initialDir = dir;
    if (validFileName(file)) o.fileName = file;
    auto chosen = Application.backend().openFileName(o);
    if (chosen) setText(*chosen);
}

void TStrings::add(const std::string& line) {
    lines_.push_back(line);
    // view_ is the address of the memo's own view pointer, so a view attached or removed after
    // construction is noticed here.
    if (*view_) (*view_)->lineAdded(line);
}

void TStrings::clear() {
    lines_.clear();
    if (*view_) (*view_)->linesCleared();
}

TStatusBar::TStatusBar(const DesignRow& row, TComponent* owner, TWinControl* parent)
    : TWinControl(row, owner, parent) {
    for (std::size_t i = 0; i < row.panels.size(); ++i) {
        Panel p;
        // Each panel keeps a pointer to its bar and its index, which setText needs to tell the
        // view which panel changed.
        p.bar_ = this;
        p.index_ = static_cast<int>(i);
        p.width_ = row.panels[i].width;
        p.text_ = row.panels[i].text;
        panels_.push_back(p);
    }
}

void TStatusBar::Panel::setText(const std::string& t) {
    text_ = t;
    if (bar_->view()) bar_->view()->panelChanged(index_);
}

void TPageControl::setActivePageIndex(int i) {
    active_ = i;
    if (view_) view_->activePageChanged();
}

std::vector<TTabSheet*> TPageControl::pages() const {
    std::vector<TTabSheet*> r;
    // The cast relies on makeControl, which builds a TTabSheet for this kind.
    for (auto* c : children())
        if (c->kind() == ControlKind::TabSheet) r.push_back(static_cast<TTabSheet*>(c));
    return r;
}

namespace {
// Lets the form serve as a control itself. Its kind stays at the default Label, so a form is
// recognised by isForm and not by kind.
DesignRow formRow(const FormDesign& design) {
    DesignRow r;
    r.name = design.name;
    r.width = design.clientWidth;
    r.height = design.clientHeight;
    r.text = design.caption;
    return r;
}
}  // namespace

TForm::TForm(const FormDesign& design, TComponent* owner)
    : TWinControl(formRow(design), owner, nullptr), design_(design) {}

namespace {
std::unique_ptr<TControl> makeControl(const DesignRow& row, TComponent* owner, TWinControl* parent) {
    switch (row.kind) {
        case ControlKind::Label: return std::make_unique<TLabel>(row, owner, parent);
        case ControlKind::DirectoryEdit: return std::make_unique<TDirectoryEdit>(row, owner, parent);
        case ControlKind::FilenameEdit: return std::make_unique<TFilenameEdit>(row, owner, parent);
        case ControlKind::Button:
        case ControlKind::BitBtn: return std::make_unique<TButton>(row, owner, parent);
        case ControlKind::GroupBox: return std::make_unique<TGroupBox>(row, owner, parent);
        case ControlKind::PageControl: return std::make_unique<TPageControl>(row, owner, parent);
        case ControlKind::TabSheet: return std::make_unique<TTabSheet>(row, owner, parent);
        case ControlKind::Memo: return std::make_unique<TMemo>(row, owner, parent);
        case ControlKind::StatusBar: return std::make_unique<TStatusBar>(row, owner, parent);
        case ControlKind::Image: return std::make_unique<TImage>(row, owner, parent);
        case ControlKind::Gradient: return std::make_unique<TGradient>(row, owner, parent);
    }
    throw std::logic_error("unknown control kind");
}
}  // namespace

void TForm::createControls() {
    for (const auto& row : design_.controls) {
        TWinControl* parent = this;
        if (row.parent != design_.name) {
            // A parent must stand earlier in the design than its children. A name not created yet
            // and a control that cannot hold others, such as a label, both end in the throw below.
            auto* p = dynamic_cast<TWinControl*>(control(row.parent));
            if (!p) throw std::logic_error("design row " + row.name + " names unknown parent " + row.parent);
            parent = p;
        }
        auto c = makeControl(row, this, parent);
        TControl* raw = c.get();
        adopt(std::move(c));
        parent->addChild(raw);
        all_.push_back(raw);
    }
}

TControl* TForm::control(const std::string& name) const {
    for (auto* c : all_)
        if (c->name() == name) return c;
    return nullptr;
}

// Reaches only controls that exist already, so createControls comes first. Binding the same name
// again replaces the earlier handler.
void TForm::bindClick(const std::string& handler, std::function<void(TComponent*)> fn) {
    for (auto* c : all_)
        if (c->design().onClick == handler) c->onClick = NotifyEvent{fn, this, handler};
}

void TForm::notifyLoaded() {
    for (auto* c : components()) c->loaded();
}

void TForm::doCreate() {
    try {
        if (onCreate) onCreate(this);
    } catch (const std::exception& e) {
        Application.handleException(e);
    }
}

void TForm::doDestroy() {
    try {
        if (onDestroy) onDestroy(this);
    } catch (const std::exception& e) {
        Application.handleException(e);
    }
}

bool TForm::closeQuery(CloseReason reason) {
    // A close never cuts an operation short: it waits until the operation has ended.
    if (Operation::running()) {
        Operation::holdClose(reason == CloseReason::SessionEnd);
        return false;
    }
    // Sets the reason back to User on every way out, including a handler that throws, so
    // closeReason() is right outside a check.
    struct Reason {
        CloseReason& r;
        ~Reason() { r = CloseReason::User; }
    } restore{closeReason_};
    closeReason_ = reason;
    // A form without a close handler may close.
    bool canClose = true;
    try {
        if (onCloseQuery) onCloseQuery(this, canClose);
    } catch (const std::exception& e) {
        Application.handleException(e);
        // A failed check counts as a refusal, whatever the handler had put in canClose.
        return false;
    }
    return canClose;
}

}  // namespace dbtool::ui
