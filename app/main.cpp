// The program entry: wires the platform pieces once and runs the window.
#include <memory>

#include "app/MainForm.h"
#include "platform/SettingsPath.h"
#include "platform/services/NullServiceManager.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

struct Platform {
    std::unique_ptr<dbtool::ui::UiBackend> ui;
    std::unique_ptr<dbtool::ServiceManager> services;
    dbtool::FormEnvironment environment;
};

Platform wire(int& argc, char** argv);

}  // namespace

#ifdef _WIN32
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    auto platform = wire(argc, nullptr);
    dbtool::RunApplication(*platform.ui, platform.environment);
    return 0;
}
#else
int main(int argc, char** argv) {
    auto platform = wire(argc, argv);
    dbtool::RunApplication(*platform.ui, platform.environment);
    return 0;
}
#endif

#ifndef _WIN32
#include "platform/ui/qt/QtBackend.h"
#endif

namespace {

Platform wire(int& argc, char** argv) {
    Platform p;
#ifndef _WIN32
    p.ui = dbtool::ui::makeQtBackend(argc, argv);
#else
    (void)argv;
#endif
    p.services = std::make_unique<dbtool::NullServiceManager>();
    p.environment.services = p.services.get();
    p.environment.iniFileName = dbtool::settingsFileName();
    p.environment.appIniPath = dbtool::settingsFilePath(p.environment.iniFileName);
    return p;
}

}  // namespace
