#pragma once
// File tests on paths taken exactly as given (nothing trimmed or normalised).
#include <cstdint>
#include <string>

namespace dbtool::fs {

// The platform's path separator: "\\" on Windows, "/" elsewhere.
#ifdef _WIN32
inline constexpr const char* separator = "\\";
#else
inline constexpr const char* separator = "/";
#endif

bool isDirectory(const std::string& path);
// An existing file that is not a directory.
bool isFile(const std::string& path);
// Creates one directory level; returns 0 or the system's error code
// (Windows numbering: 2, 3, 5, 183 for an existing name, ...).
std::uint32_t createDirectory(const std::string& path);

}  // namespace dbtool::fs
