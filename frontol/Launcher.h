#pragma once
#include <string>

#include "platform/process/Launcher.h"

namespace dbtool::frontol {

inline constexpr const char* kDefaultAdminProgram = "C:\\Program Files\\ATOL\\Frontol\\BIN\\FrontolAdmin.exe";
inline constexpr const char* kAdminMissingText = "Не найден файл фронтол админа...";

// Starts the administration program when a file (not a directory) is at `path`;
// otherwise the notice that it is missing. The start's result is not looked at.
void RunAdminProgram(const std::string& path, ProcessLauncher& launcher);

}  // namespace dbtool::frontol
