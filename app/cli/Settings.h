#pragma once
// The command line's settings, from the window's settings file: credentials
// in [setup] (read only), the database directory remembered in [frmMain] DE
// unless --database-dir names one, and [backup] keep, verify and
// connect_timeout.
#include <string>

#include "platform/ini/IniFile.h"

namespace dbtool::cli {

inline constexpr int kDefaultKeep = 14;
inline constexpr int kMaxKeep = 100000;

inline constexpr int kDefaultConnectTimeout = 15;  // seconds
inline constexpr int kMaxConnectTimeout = 3600;

struct BackupSettings {
    std::string databaseDirectory;
    int keep = kDefaultKeep;
    bool verify = true;
    int connectTimeout = kDefaultConnectTimeout;  // [backup] connect_timeout
};

// Fills `s`; returns "" or the one line that says what is wrong (a value that
// is there but bad is an error, never replaced by the default).
std::string ReadBackupSettings(const IniFile& ini, const std::string& databaseDirectoryOption, BackupSettings& s);

// [backup] connect_timeout alone (verify): `seconds` keeps its default when unset.
std::string ReadConnectTimeout(const IniFile& ini, int& seconds);

// The database directory alone (history): the option, else DE.
std::string ReadDatabaseDirectory(const IniFile& ini, const std::string& databaseDirectoryOption,
                                  std::string& directory);

}  // namespace dbtool::cli
