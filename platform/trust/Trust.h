#pragma once
// Whether a file the scheduled run trusts can be changed by someone other
// than the administrators (and the run's own account): the program, the
// settings, the Arhiv, and every folder above each of them.
#include <string>

namespace dbtool::trust {

enum class TrustedPath {
    Program,   // the tool, and where its client library may come from
    Settings,  // the settings file or the protected password
    Archive,   // the database's Arhiv: the run's account and the server's group write there
};

// "" when only the administrators (POSIX: root; Windows: Administrators,
// SYSTEM, TrustedInstaller) and `account` (POSIX: as owner; the server's group
// also writes into the Arhiv and the database folder) can change `path` and
// every folder up to the root; otherwise one
// line that names the first path found and how to mend it. A path that cannot
// be examined is named too.
std::string othersCanChange(const std::string& path, TrustedPath what, const std::string& account = {});

}  // namespace dbtool::trust
