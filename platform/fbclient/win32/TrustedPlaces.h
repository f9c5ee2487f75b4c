#pragma once
// Where the Firebird client library may come from on Windows: never the
// search order's current folder or PATH, where others can put a DLL.
#include <windows.h>

#include <string>
#include <vector>

namespace dbtool::fb {

// The folder of the Firebird installation from its registry instance key
// (HKLM\SOFTWARE\Firebird Project\Firebird Server\Instances, DefaultInstance;
// a 32-bit process also the 64-bit view's WOW64 subfolder), with a trailing
// backslash; empty when there is none.
std::vector<std::string> firebirdInstallationFolders();

// In order: fbclient.dll, then `name`, in the installation folders and their
// bin\, then the exe's folder when othersCanChange finds nothing there.
std::vector<std::string> trustedClientLibraryPaths(const std::string& name);

// LoadLibraryExW of a full path, its own dependencies from its folder and the
// system folder (LOAD_LIBRARY_SEARCH_*, where the system has them; otherwise
// LOAD_WITH_ALTERED_SEARCH_PATH). Null when it does not load.
HMODULE loadByFullPath(const std::string& path);

// `name` from the system folder alone.
HMODULE loadFromSystemFolder(const std::string& name);

}  // namespace dbtool::fb
