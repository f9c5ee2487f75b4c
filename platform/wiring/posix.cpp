/*
 * Fills the platform structs with the Qt, systemd and POSIX implementations. The command-line
 * variant makes just the clock and the client library, so no window toolkit is started for it.
 */
#include "platform/clock/PosixClock.h"
#include "platform/process/posix/PosixLauncher.h"
#include "platform/services/systemd/SystemdServiceManager.h"
#include "platform/ui/qt/QtBackend.h"
#include "platform/wiring/Wiring.h"

namespace dbtool {

PlatformPieces makePlatformPieces(int& argc, char** argv) {
    PlatformPieces p;
    p.ui = ui::makeQtBackend(argc, argv);
    p.services = makeSystemdServiceManager();
    // Captures nothing, so it stays valid after p is returned.
    p.newServiceManager = [] { return makeSystemdServiceManager(); };
    p.launcher = std::make_unique<PosixLauncher>();
    p.clock = std::make_unique<PosixClock>();
    p.library = fb::makeClientLibrary();
    return p;
}

CommandLinePieces makeCommandLinePieces() {
    CommandLinePieces p;
    p.clock = std::make_unique<PosixClock>();
    p.library = fb::makeClientLibrary();
    return p;
}

}  // namespace dbtool
