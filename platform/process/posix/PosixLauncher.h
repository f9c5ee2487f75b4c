#pragma once
#include <memory>

#include "platform/process/Launcher.h"

namespace dbtool {

// posix_spawn of the path itself: no shell, no arguments but the program name.
class PosixLauncher : public ProcessLauncher {
public:
    bool start(const std::string& programPath) override;
};

}  // namespace dbtool
