#pragma once
// The server's password kept protected beside the settings file (Windows:
// DPAPI, machine scope, readable by administrators and the scheduled task's
// account; Linux: a 0600 file of its owner, which a system timer hands to its
// run's account as a credential). The plain [setup] password is still read
// when there is no protected one.
#include <optional>
#include <string>

#include "platform/ini/IniFile.h"

namespace dbtool::secrets {

// The files beside the settings file: the server's password, and the one of
// the copies' WebDAV server ([copy] user).
inline constexpr const char* kServerPassword = "dbtool.password";
inline constexpr const char* kCopyPassword = "dbtool-copy.password";

// Beside the settings file: "dbtool.password" (or `name`).
std::string passwordFileFor(const std::string& settingsFile, const std::string& name = kServerPassword);

// Stores `password` protected in passwordFileFor(settingsFile, name), replacing
// an earlier one whole or not at all. Throws Error with the system's words.
void storePassword(const std::string& settingsFile, const std::string& password,
                   const std::string& name = kServerPassword);

// The protected password, or nothing when none is stored. Throws Error when
// one is there but cannot be read or unprotected.
std::optional<std::string> storedPassword(const std::string& settingsFile, const std::string& name = kServerPassword);

// Users other than the owner and the administrators can read the file.
bool othersCanRead(const std::string& path);

// One line typed at the terminal without echo, after `prompt` (shown on the
// terminal only); or, with fromStdin, the first line of standard input. The
// line end is not part of it. False with `why` set when there is no terminal
// or nothing could be read.
bool readSecretLine(bool fromStdin, const std::string& prompt, std::string& line, std::string& why);

// [setup] `key` of the settings: for "password" the protected form first.
std::string setupValue(const IniFile& ini, const std::string& key, const std::string& def);

}  // namespace dbtool::secrets
