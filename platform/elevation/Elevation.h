#pragma once
// Elevation where the work needs it: the exe starts as its invoker
// (manifest asInvoker); the window, which stops and starts the POS service,
// asks for an administrator's token by starting itself again through the
// "runas" verb. Elsewhere (Linux) there is nothing to ask for.
#include <cstdint>
#include <functional>
#include <string>

namespace dbtool::elevation {

enum class Token {
    Elevated,    // an administrator's full token (or UAC is off for an administrator)
    Limited,     // an administrator's filtered token: "runas" gives the full one
    Standard,    // no administrator's rights to ask for without another account's password
};

// This process's token (POSIX: root is Elevated, everyone else Standard).
Token currentToken();

// The argument the elevated start gets, so that it never asks again.
inline constexpr const char* kElevatedMarker = "--elevated";

// What is asked of the shell: ShellExecuteExW's verb, file and parameters.
struct Request {
    std::string verb;        // "runas"
    std::string file;        // this exe, by full path
    std::string parameters;  // the marker, then this start's own arguments as the system gave them
};
// 0: started (the new process owns the window now); else the system's code
// (1223 ERROR_CANCELLED: the person said no at the prompt).
using Launch = std::function<std::uint32_t(const Request&)>;
std::uint32_t shellExecute(const Request& r);  // the system's own launch

// The window's start asks for elevation: not yet elevated, and not the
// elevated start itself (which, should the system still not have elevated
// it, goes on as it is rather than ask again). Never on POSIX: the Linux
// window asks polkit for each service step itself.
bool windowWantsElevation(bool relaunched, Token token);

// Starts this exe again elevated: "runas", the marker, then `arguments` (this
// start's command line after the program's name). 0 or the system's code.
std::uint32_t relaunchElevated(const std::string& exePath, const std::string& arguments,
                               const Launch& launch = shellExecute);

}  // namespace dbtool::elevation
