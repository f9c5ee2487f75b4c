#pragma once
// Remembers the values of the window's input components in the INI file and
// owns the program's one INI file object, AppIni.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ini/IniFile.h"
#include "platform/ui/Components.h"

namespace dbtool {

// The program's INI file object; exists from the construction of the settings
// component to the end of its destruction handler.
extern std::unique_ptr<IniFile> AppIni;

class TIniVal : public ui::TComponent {
public:
    // `iniFileName` is the settings file's path as the platform names it; AppIni
    // is created for the path the platform writes (capitalised on Windows).
    TIniVal(const std::string& name, ui::TComponent* owner, const std::string& iniFileName,
            const std::string& appIniPath);

    std::string IniFileName;
    bool Automatic = true;

    void loaded() override;
    void CreateHook(ui::TComponent* sender);
    void DestroyHook(ui::TComponent* sender);
    void LoadValues();
    void SaveValues();

private:
    ui::NotifyEvent SavedOnCreate;
    ui::NotifyEvent SavedOnDestroy;
    // When the creation handler raised, the fields still hold their design
    // values: those are not written over what the file remembers.
    bool valuesLoaded_ = false;
    std::vector<std::pair<std::string, ui::PropertyValue>> designValues_;
    bool unchangedSinceDesign(const std::string& key, const ui::PropertyValue& value) const;
};

}  // namespace dbtool
