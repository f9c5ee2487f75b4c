// The program entry: without arguments the window, with the platform pieces
// wired once; with a command (dbtool backup|verify|history|schedule) the
// command line, which shows no window and no box.
#include "app/MainForm.h"
#include "app/cli/CommandLine.h"
#include "platform/SettingsPath.h"
#include "platform/console/Console.h"
#include "platform/elevation/Elevation.h"
#include "platform/instance/SingleInstance.h"
#include "platform/wiring/Wiring.h"

namespace {

int runWindow(int& argc, char** argv, bool relaunched) {
    // Before the window and the service stop: a second window would start the
    // service at its close while the first may be restoring.
    auto claim = dbtool::instance::claimWindow(dbtool::MainWindowIdentity());
    auto second = [&] {
        const std::string noAnswer = claim->bringFirstToFront();
        if (noAnswer.empty()) return 0;
        // The first holds the window but does not answer: say so rather than end without a word.
        auto box = dbtool::makePlatformPieces(argc, argv);
        box.ui->messageBox(dbtool::kApplicationTitle, noAnswer, dbtool::ui::BoxKind::Error);
        return 1;
    };
    if (!claim->first()) return second();
    // The window stops and starts the POS service: it asks for an
    // administrator's token by starting again elevated, which then takes the
    // claim. Refused at the prompt: it goes on here, and the service steps
    // say Windows' own words.
    namespace elevation = dbtool::elevation;
    if (elevation::windowWantsElevation(relaunched, elevation::currentToken())) {
        claim.reset();
        if (elevation::relaunchElevated(dbtool::console::executablePath(argv ? argv[0] : nullptr), "") == 0) return 0;
        claim = dbtool::instance::claimWindow(dbtool::MainWindowIdentity());
        if (!claim->first()) return second();
    }
    auto pieces = dbtool::makePlatformPieces(argc, argv);
    auto* ui = pieces.ui.get();
    claim->listen([ui](auto answered) {
        ui->postToWindowThread([ui, answered] {
            ui->bringToFront();
            answered();
        });
    });
    struct Listening {  // ends before the backend does
        dbtool::instance::WindowClaim& claim;
        ~Listening() { claim.stopListening(); }
    } listening{*claim};
    dbtool::FormEnvironment env;
    env.services = pieces.services.get();
    env.newServiceManager = pieces.newServiceManager;
    env.launcher = pieces.launcher.get();
    env.clock = pieces.clock.get();
    env.library = pieces.library.get();
    env.iniFileName = dbtool::settingsFileName();
    env.appIniPath = dbtool::settingsFilePath(env.iniFileName);
    dbtool::RunApplication(*pieces.ui, env);
    return 0;
}

int runCommand(const std::vector<std::string>& args, const char* argv0) {
    dbtool::console::Session console;
    auto pieces = dbtool::makeCommandLinePieces();
    const std::string ini = dbtool::settingsFilePath(dbtool::settingsFileName());
    const dbtool::cli::Environment env{*pieces.clock, *pieces.library, ini,
                                       dbtool::console::executablePath(argv0)};
    const dbtool::cli::Printer printer{[&](const std::string& l) { console.out(l); },
                                       [&](const std::string& l) { console.err(l); }};
    const int code = dbtool::cli::RunCommandLine(args, env, printer);
    // A console made for this run (an elevated start from a console of lesser
    // rights) closes with it: let the person read it first.
    console.waitForKey("Press any key to close this window.");
    return code;
}

int run(int& argc, char** argv) {
    std::vector<std::string> args = dbtool::console::arguments(argc, argv);
    // The window's own elevated start (platform/elevation): the window again.
    const bool relaunched = !args.empty() && args[0] == dbtool::elevation::kElevatedMarker;
    if (relaunched) args.erase(args.begin());
    if (dbtool::cli::WantsCommandLine(args)) return runCommand(args, argv ? argv[0] : nullptr);
    return runWindow(argc, argv, relaunched);
}

}  // namespace

#ifdef _WIN32
// The GUI entry of the Windows runtime (-municode); declared here so that only
// platform/ sees <windows.h>. The arguments come from the process's command line.
extern "C" int __stdcall wWinMain(void*, void*, wchar_t*, int) {
    int argc = 0;
    return run(argc, nullptr);
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
