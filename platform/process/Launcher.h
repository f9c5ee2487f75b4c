#pragma once
#include <string>

namespace dbtool {

// Starts a program as a new process: the whole path names the program file,
// no arguments, no shell, the current directory inherited, no wait.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // Returns whether the start succeeded; callers may ignore it.
    virtual bool start(const std::string& programPath) = 0;
};

}  // namespace dbtool
