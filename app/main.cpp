// The program entry: wires the platform pieces once and runs the window.
#include "app/MainForm.h"
#include "platform/SettingsPath.h"
#include "platform/wiring/Wiring.h"

namespace {

int run(int& argc, char** argv) {
    auto pieces = dbtool::makePlatformPieces(argc, argv);
    dbtool::FormEnvironment env;
    env.services = pieces.services.get();
    env.launcher = pieces.launcher.get();
    env.clock = pieces.clock.get();
    env.library = pieces.library.get();
    env.iniFileName = dbtool::settingsFileName();
    env.appIniPath = dbtool::settingsFilePath(env.iniFileName);
    dbtool::RunApplication(*pieces.ui, env);
    return 0;
}

}  // namespace

#ifdef _WIN32
#include <windows.h>
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    return run(argc, nullptr);
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
