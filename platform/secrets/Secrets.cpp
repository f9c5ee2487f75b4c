/*
 * Places password files in the settings file's folder and lets a stored server password take
 * precedence over the plain setting.
 */
#include "platform/secrets/Secrets.h"

#include "platform/filesystem/FileSystem.h"

namespace dbtool::secrets {

std::string passwordFileFor(const std::string& settingsFile, const std::string& name) {
    const std::string folder = fs::parentOf(settingsFile);
    return (folder.empty() ? std::string() : folder + fs::separator) + name;
}

std::string setupValue(const IniFile& ini, const std::string& key, const std::string& def) {
    // A stored empty password still counts, and a failed read throws instead of falling back.
    if (key == "password")
        if (auto stored = storedPassword(ini.fileName())) return *stored;
    return ini.readString("setup", key, def);
}

}  // namespace dbtool::secrets
