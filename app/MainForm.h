#pragma once
// The main window: its components from the design, its handlers, and the
// start-up and close order around them.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/IniVal.h"
#include "frontol/ServiceControl.h"
#include "platform/Regional.h"
#include "platform/instance/SingleInstance.h"
#include "platform/process/Launcher.h"
#include "platform/services/ServiceManager.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Components.h"
#include "platform/ui/Operation.h"

namespace dbtool::fb {
class ClientLibrary;
}
namespace dbtool::maintenance {
class Maintenance;
}
namespace dbtool::frontol {
class StatusFollower;
}

namespace dbtool {

// What the window reaches outside itself; wired once in the program entry.
struct FormEnvironment {
    ServiceManager* services = nullptr;
    // Another manager of the same kind, for the thread that follows the
    // service's state from outside; unset: the panel changes only by the tool's own calls.
    std::function<std::unique_ptr<ServiceManager>()> newServiceManager;
    ProcessLauncher* launcher = nullptr;
    RegionalClock* clock = nullptr;
    fb::ClientLibrary* library = nullptr;
    std::string iniFileName;  // the settings component's IniFileName
    std::string appIniPath;   // the file AppIni reads and writes
};

class TfrmMain : public ui::TForm {
public:
    explicit TfrmMain(const FormEnvironment& env);
    ~TfrmMain() override;

    ui::TImage* Image1;
    ui::TLabel* Label1;
    ui::TDirectoryEdit* DE;
    ui::TLabel* Label2;
    ui::TFilenameEdit* FE;
    ui::TButton* BackupBTN;
    ui::TButton* restoreBTN;
    ui::TButton* InfoBTN;
    ui::TButton* Button1;
    ui::TGroupBox* GroupBox1;
    ui::TButton* StartBTN;
    ui::TButton* StopBTN;
    ui::TButton* BitBtn1;
    ui::TPageControl* PG;
    ui::TMemo* mBackup;
    ui::TMemo* Memo1;
    ui::TStatusBar* SB;
    TIniVal* IniVal1;

    void FormCreate(ui::TComponent* sender);
    void FormCloseQuery(ui::TComponent* sender, bool& canClose);
    void StopBTNClick(ui::TComponent* sender);
    void StartBTNClick(ui::TComponent* sender);
    void BitBtn1Click(ui::TComponent* sender);
    void BackupBTNClick(ui::TComponent* sender);
    void restoreBTNClick(ui::TComponent* sender);
    void InfoBTNClick(ui::TComponent* sender);
    void Button1Click(ui::TComponent* sender);

    // Waits for the service stop the creation handler began (the window's
    // loop calls it first); an error goes to the default error box.
    void finishStartupStop();

    // The creation handlers, then the recovery of a restore's swap that was
    // stopped: after them, so that DE holds the remembered folder.
    void create();

    // The text of DE, unchanged, the platform's separator and "main.gdb".
    std::string DatabasePath() const;

private:
    template <class T>
    T* find(const char* name);

    // A service routine as work for the runner: its status reaches the panel in order.
    std::function<void()> serviceWork(std::function<void(const frontol::StatusReport&)> routine);
    // Runs a service routine as an operation; the follower's news waits meanwhile.
    void runServiceWork(std::function<void(const frontol::StatusReport&)> routine);
    void showServiceStatus(frontol::ServiceStatus s);
    void followedStatus(frontol::ServiceStatus s, std::uint64_t news);
    // The first panel: the service's state, covered by an operation's
    // progress and by the note of a held close while there are any.
    void showFirstPanel();

    FormEnvironment env_;
    std::unique_ptr<maintenance::Maintenance> maintenance_;
    // The first status panel's own text while something covers it.
    std::optional<std::string> panelUnderCover_;
    std::optional<ui::Progress> progress_;
    bool closeHeld_ = false;
    bool startupStopPending_ = false;
    // While a routine of ours waits for the service, it tells the state.
    bool serviceWorkRunning_ = false;
    std::unique_ptr<frontol::StatusFollower> follower_;
    // How the last close by the user failed to start the service, when it did.
    std::optional<std::string> closeFailure_;
};

// The window object, assigned before its creation handler runs.
extern TfrmMain* frmMain;
// The path of the POS administration program, read once at start-up.
extern std::string AdminProgramPath;

inline constexpr const char* kApplicationTitle = "Работа с базой";
// After the first panel's text while a close waits for the work to end.
inline constexpr const char* kCloseHeldNote = " — окно закроется, когда работа закончится";

// The main window as the single-instance claim knows it.
instance::WindowIdentity MainWindowIdentity();

// Start-up, message loop, close and destruction, in that order.
void RunApplication(ui::UiBackend& backend, const FormEnvironment& env);

// The window object created, its creation handler run and the start-up stop
// waited for (without a window: for tests and tools).
std::unique_ptr<TfrmMain> CreateMainForm(const FormEnvironment& env);

}  // namespace dbtool
