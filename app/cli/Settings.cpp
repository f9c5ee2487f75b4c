/*
 * Reads the command line's settings and checks them, returning "" or one line that says what is
 * wrong. Each reader asks with kMissing as the default, which tells an absent key, whose default
 * stands, from one that is present but bad.
 */
#include "app/cli/Settings.h"

namespace dbtool::cli {

namespace {

// No value in the file reads as this: a value never holds a line end (nor,
// through the Windows profile API, anything after a NUL of a default).
const std::string kMissing = "\n";

// Nine digits at most keep the result within 999999999, which fits a 32-bit int, so no overflow
// test is needed. Signs and spaces are refused. `value` may be changed even on failure: "12a"
// leaves 12.
bool wholeNumber(const std::string& text, int& value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

}  // namespace

// A given option is taken as it stands, without a look at the settings file. On an error
// `directory` is left unchanged.
std::string ReadDatabaseDirectory(const IniFile& ini, const std::string& option, std::string& directory) {
    if (!option.empty()) {
        directory = option;
        return {};
    }
    const std::string de = ini.readString("frmMain", "DE", kMissing);
    if (de == kMissing || de.empty())
        return "no database directory: give --database-dir DIR, or open the window once and choose it "
               "(" + ini.fileName() + ", [frmMain] DE)";
    directory = de;
    return {};
}

// Stops at the first bad value, so `s` may be half filled then; use it only when "" comes back.
std::string ReadBackupSettings(const IniFile& ini, const std::string& option, BackupSettings& s) {
    if (std::string e = ReadDatabaseDirectory(ini, option, s.databaseDirectory); !e.empty()) return e;
    const std::string where = " in " + ini.fileName() + ", section [backup]";
    const std::string keep = ini.readString("backup", "keep", kMissing);
    // "keep=" with nothing after it is present, not missing, and is refused as not a number.
    if (keep != kMissing) {
        if (!wholeNumber(keep, s.keep) || s.keep < 1 || s.keep > kMaxKeep)
            return "keep=" + keep + where + ": give a whole number from 1 to " + std::to_string(kMaxKeep) +
                   " (how many backups to keep)";
    }
    const std::string verify = ini.readString("backup", "verify", kMissing);
    if (verify != kMissing) {
        if (verify != "0" && verify != "1") return "verify=" + verify + where + ": give 1 (verify each backup) or 0";
        s.verify = verify == "1";
    }
    return ReadConnectTimeout(ini, s.connectTimeout);
}

// On an error `seconds` may already hold the refused number: 4000 is stored before the range check
// turns it down.
std::string ReadConnectTimeout(const IniFile& ini, int& seconds) {
    const std::string timeout = ini.readString("backup", "connect_timeout", kMissing);
    if (timeout == kMissing) return {};
    if (!wholeNumber(timeout, seconds) || seconds < 1 || seconds > kMaxConnectTimeout)
        return "connect_timeout=" + timeout + " in " + ini.fileName() + ", section [backup]" +
               ": give a whole number of seconds from 1 to " + std::to_string(kMaxConnectTimeout) +
               " (how long to wait for the server to answer)";
    return {};
}

}  // namespace dbtool::cli
