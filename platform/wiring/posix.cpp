#include "platform/clock/PosixClock.h"
#include "platform/process/posix/PosixLauncher.h"
#include "platform/services/NullServiceManager.h"
#include "platform/ui/qt/QtBackend.h"
#include "platform/wiring/Wiring.h"

namespace dbtool {

PlatformPieces makePlatformPieces(int& argc, char** argv) {
    PlatformPieces p;
    p.ui = ui::makeQtBackend(argc, argv);
    p.services = std::make_unique<NullServiceManager>();
    p.launcher = std::make_unique<PosixLauncher>();
    p.clock = std::make_unique<PosixClock>();
    return p;
}

}  // namespace dbtool
