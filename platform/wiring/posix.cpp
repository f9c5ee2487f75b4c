#include "platform/services/NullServiceManager.h"
#include "platform/ui/qt/QtBackend.h"
#include "platform/wiring/Wiring.h"

namespace dbtool {

PlatformPieces makePlatformPieces(int& argc, char** argv) {
    PlatformPieces p;
    p.ui = ui::makeQtBackend(argc, argv);
    p.services = std::make_unique<NullServiceManager>();
    return p;
}

}  // namespace dbtool
