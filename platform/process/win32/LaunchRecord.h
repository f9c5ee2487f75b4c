#pragma once
// Test equipment: what a started process was given, so a test can check how
// the launcher started it. Never linked into the tool.
#include <string>

namespace dbtool::launchrecord {

struct Record {
    std::string commandLine;  // GetCommandLineW, as UTF-8
    std::string currentDirectory;
    int showWindow = -1;  // STARTUPINFO's show state; -1 when none was given
    std::string modulePath;
};

Record thisProcess();
// Appends "commandLine|currentDirectory|showWindow" and CR LF to `path` (UTF-8 text).
bool append(const std::string& path, const Record& r);

}  // namespace dbtool::launchrecord
