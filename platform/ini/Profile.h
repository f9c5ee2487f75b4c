#pragma once
// The profile-string (INI) functions: every read and write goes to the file at once.
// posix/ implements the rules of the Windows profile API; win32/ calls that API.
#include <string>

namespace dbtool::profile {

// The value of `key` in `section`, or `def` when the file, section or key is missing.
// Values are cut at 2047 characters.
std::string readString(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& def);

// Writes `key`=`value` into `section`, creating file, section or key as needed.
// Returns false when the file cannot be written; `why` is then set when the
// reason is the text itself (on POSIX: a character the file's encoding lacks).
bool writeString(const std::string& path, const std::string& section, const std::string& key,
                 const std::string& value, std::string* why = nullptr);

}  // namespace dbtool::profile
