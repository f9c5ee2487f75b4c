#pragma once
// The production platform pieces, made once by the program entry.
#include <functional>
#include <memory>

#include "platform/Regional.h"
#include "platform/fbclient/ClientLibrary.h"
#include "platform/process/Launcher.h"
#include "platform/services/ServiceManager.h"
#include "platform/ui/Backend.h"

namespace dbtool {

struct PlatformPieces {
    std::unique_ptr<ui::UiBackend> ui;
    std::unique_ptr<ServiceManager> services;
    // Another manager, for a thread of its own (the state followed from outside).
    std::function<std::unique_ptr<ServiceManager>()> newServiceManager;
    std::unique_ptr<ProcessLauncher> launcher;
    std::unique_ptr<RegionalClock> clock;
    std::unique_ptr<fb::ClientLibrary> library;
};

// argc/argv: the toolkit's own options (Qt); the tool itself takes no arguments.
PlatformPieces makePlatformPieces(int& argc, char** argv);

// What a command-line run needs: no window, no control of the POS service.
struct CommandLinePieces {
    std::unique_ptr<RegionalClock> clock;
    std::unique_ptr<fb::ClientLibrary> library;
};
CommandLinePieces makeCommandLinePieces();

}  // namespace dbtool
