/*
 * Carries component values between runs by hooking into the owner form's creation and destruction
 * events. When the form reports that it is loaded, the design's values are noted and both handlers
 * are wrapped. Creation then runs the form's own handler and loads; destruction saves, runs the
 * form's handler and drops AppIni. The form must therefore set its own handlers before it sends
 * that notice, and code that may run after destruction has to test AppIni for null.
 */
#include "app/IniVal.h"

#include <algorithm>

namespace dbtool {

std::unique_ptr<IniFile> AppIni;

using ui::PropertyKind;

TIniVal::TIniVal(const std::string& name, ui::TComponent* owner, const std::string& iniFileName,
                 const std::string& appIniPath)
    : TComponent(name, owner), IniFileName(iniFileName) {
    Automatic = true;
    // The form's creation handler reads AppIni before any value is loaded, so the object has to
    // exist by then.
    AppIni = std::make_unique<IniFile>(appIniPath);
}

void TIniVal::loaded() {
    if (!Automatic || !owner() || !owner()->isForm()) return;
    designValues_.clear();
    for (ui::TComponent* c : owner()->components())
        for (const auto& p : c->publishedProperties())
            designValues_.emplace_back(c->name() + "." + p.name, c->getProperty(p.name));
    auto* form = static_cast<ui::TForm*>(owner());
    // A second call stops here; otherwise the hook would be saved as the form's own handler and
    // CreateHook would call itself without end.
    if (form->onCreate.is(this, "CreateHook")) return;
    SavedOnCreate = form->onCreate;
    form->onCreate = ui::NotifyEvent{[this](ui::TComponent* s) { CreateHook(s); }, this, "CreateHook"};
    SavedOnDestroy = form->onDestroy;
    form->onDestroy = ui::NotifyEvent{[this](ui::TComponent* s) { DestroyHook(s); }, this, "DestroyHook"};
}

void TIniVal::CreateHook(ui::TComponent* sender) {
    if (SavedOnCreate) SavedOnCreate(sender);
    if (Automatic) LoadValues();
}

// Example: the creation handler threw and DE still has its design text "DE". The noted "DE.Text"
// is equal, so the result is true and the file keeps its entry. A text changed since then differs
// and is written.
bool TIniVal::unchangedSinceDesign(const std::string& key, const ui::PropertyValue& value) const {
    if (valuesLoaded_) return false;
    for (const auto& [k, v] : designValues_)
        if (k == key) return v == value;
    return false;
}

void TIniVal::DestroyHook(ui::TComponent* sender) {
    if (Automatic) SaveValues();
    if (SavedOnDestroy) SavedOnDestroy(sender);
    AppIni.reset();
}

namespace {
// A missing property gives nullopt, which equals no kind, so callers reach getProperty and
// std::get only for a property of the expected type.
std::optional<PropertyKind> published(const ui::TComponent& c, const std::string& name) {
    for (const auto& p : c.publishedProperties())
        if (p.name == name) return p.kind;
    return std::nullopt;
}
}  // namespace

// The section is the form's name and the key is the component's name alone, so renaming either
// loses what was remembered. The current value is passed as the default and stays when the file
// has no entry.
void TIniVal::LoadValues() {
    valuesLoaded_ = true;
    const std::string& section = owner()->name();
    for (ui::TComponent* c : owner()->components()) {
        const std::string& key = c->name();
        if (published(*c, "Text") == PropertyKind::String)
            c->setProperty("Text", AppIni->readString(section, key, std::get<std::string>(c->getProperty("Text"))));
        auto value = published(*c, "Value");
        if (value == PropertyKind::String)
            c->setProperty("Value", AppIni->readString(section, key, std::get<std::string>(c->getProperty("Value"))));
        else if (value == PropertyKind::Integer)
            c->setProperty("Value", AppIni->readInteger(section, key, std::get<int>(c->getProperty("Value"))));
        if (published(*c, "Checked") == PropertyKind::Boolean)
            c->setProperty("Checked", AppIni->readBool(section, key, std::get<bool>(c->getProperty("Checked"))));
        if (published(*c, "ItemIndex") == PropertyKind::Integer)
            c->setProperty("ItemIndex", AppIni->readInteger(section, key, std::get<int>(c->getProperty("ItemIndex"))));
    }
}

void TIniVal::SaveValues() {
    const std::string& section = owner()->name();
    for (ui::TComponent* c : owner()->components()) {
        const std::string& key = c->name();
        auto keep = [&](const char* prop) { return unchangedSinceDesign(key + "." + prop, c->getProperty(prop)); };
        if (published(*c, "Text") == PropertyKind::String && !keep("Text"))
            AppIni->writeString(section, key, std::get<std::string>(c->getProperty("Text")));
        auto value = published(*c, "Value");
        if (value == PropertyKind::String && !keep("Value"))
            AppIni->writeString(section, key, std::get<std::string>(c->getProperty("Value")));
        else if (value == PropertyKind::Integer && !keep("Value"))
            AppIni->writeInteger(section, key, std::get<int>(c->getProperty("Value")));
        if (published(*c, "ItemIndex") == PropertyKind::Integer && !keep("ItemIndex"))
            AppIni->writeInteger(section, key, std::get<int>(c->getProperty("ItemIndex")));
        if (published(*c, "Checked") == PropertyKind::Boolean && !keep("Checked"))
            AppIni->writeBool(section, key, std::get<bool>(c->getProperty("Checked")));
    }
}

}  // namespace dbtool
