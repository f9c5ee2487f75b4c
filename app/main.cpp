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
// The GUI entry of the Windows runtime (-municode); declared here so that only
// platform/ sees <windows.h>.
extern "C" int __stdcall wWinMain(void*, void*, wchar_t*, int) {
    int argc = 0;
    return run(argc, nullptr);
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
