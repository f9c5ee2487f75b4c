#pragma once
#include "platform/process/Launcher.h"

namespace dbtool {

// CreateProcessW with the whole path as the application name, no command line,
// no working directory (the current one is inherited), shown SW_SHOWNORMAL.
class Win32Launcher : public ProcessLauncher {
public:
    bool start(const std::string& programPath) override;
};

}  // namespace dbtool
