#pragma once
// The commands of the command line, each in its own file; CommandLine.cpp
// parses the arguments and calls one of them.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/cli/Printer.h"
#include "platform/Regional.h"
#include "platform/ini/IniFile.h"

namespace dbtool::fb {
class ClientLibrary;
}

namespace dbtool::cli {

struct Context {
    RegionalClock& clock;
    fb::ClientLibrary& library;
    IniFile ini;          // the window's settings file
    std::string exePath;  // this program, for the scheduler's task
    Printer out;
};

// The arguments after the command's name.
struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // --database-dir DIR, ...
    std::set<std::string> flags;                // --validate, ...
    std::string value(const std::string& name) const {
        auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
    bool flag(const std::string& name) const { return flags.count(name) != 0; }
};

int BackupCommand(const Arguments& args, Context& ctx);
int VerifyCommand(const Arguments& args, Context& ctx);
int HistoryCommand(const Arguments& args, Context& ctx);
// Exits 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN, as monitoring plugins do.
int StatusCommand(const Arguments& args, Context& ctx);
// args: what follows "password", its options included.
int PasswordCommand(const std::vector<std::string>& args, Context& ctx);

// "interrupted by SIGTERM", and what the cut-short step said, if anything.
std::string Interrupted(const std::string& signal, const std::string& stepSaid);

// The failure of an unattended run where administrators look (the event log
// or the journal), when this build has it.
void ReportUnattendedFailure(const std::string& text);

}  // namespace dbtool::cli
