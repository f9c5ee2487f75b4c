/*
 * Fills the platform structs with the Win32 implementations; the command-line variant makes just
 * the clock and the client library.
 */
#include "platform/clock/win32/Win32Clock.h"
#include "platform/fbclient/ClientLibrary.h"
#include "platform/process/win32/Win32Launcher.h"
#include "platform/services/win32/Win32ServiceManager.h"
#include "platform/ui/win32/Win32Backend.h"
#include "platform/wiring/Wiring.h"

namespace dbtool {

// The parameters are unnamed because nothing here reads them; the signature must match Wiring.h.
PlatformPieces makePlatformPieces(int&, char**) {
    PlatformPieces p;
    p.ui = ui::makeWin32Backend();
    p.services = std::make_unique<Win32ServiceManager>();
    // The return type converts to the base pointer inside the lambda; each call gives its caller a
    // separate manager to own.
    p.newServiceManager = []() -> std::unique_ptr<ServiceManager> { return std::make_unique<Win32ServiceManager>(); };
    p.launcher = std::make_unique<Win32Launcher>();
    p.clock = std::make_unique<Win32Clock>();
    p.library = fb::makeClientLibrary();  // gds32.dll, by the system's library search
    return p;
}

CommandLinePieces makeCommandLinePieces() {
    CommandLinePieces p;
    p.clock = std::make_unique<Win32Clock>();
    p.library = fb::makeClientLibrary();
    return p;
}

}  // namespace dbtool
