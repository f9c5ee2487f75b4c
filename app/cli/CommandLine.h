#pragma once
// `dbtool COMMAND ...`: the program without its window.
#include <string>
#include <vector>

#include "app/cli/Printer.h"
#include "platform/Regional.h"

namespace dbtool::fb {
class ClientLibrary;
}

namespace dbtool::cli {

// True when the arguments ask for a command rather than the window: any
// argument (the window's own elevated marker taken off before).
bool WantsCommandLine(const std::vector<std::string>& args);

struct Environment {
    RegionalClock& clock;
    fb::ClientLibrary& library;
    std::string settingsFile;
    std::string exePath;
};

// Runs one command; returns its exit code (ExitCodes.h).
int RunCommandLine(const std::vector<std::string>& args, const Environment& env, const Printer& console);

}  // namespace dbtool::cli
