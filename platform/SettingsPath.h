#pragma once
#include <string>

namespace dbtool {

// The settings file as the settings component names it: on Windows the
// executable's path with ".ini" for its extension; on Linux
// $XDG_CONFIG_HOME/dbtool/dbtool.ini (default ~/.config/dbtool/dbtool.ini),
// or in a system timer's run $CREDENTIALS_DIRECTORY/dbtool.ini when systemd
// handed it over.
std::string settingsFileName();
// The file actually read and written: capitalised (a to z) on Windows, where
// case does not matter; unchanged on Linux, where it does.
std::string settingsFilePath(const std::string& fileName);

}  // namespace dbtool
