#pragma once
// The main window: its components from the design, its handlers, and the
// start-up and close order around them.
#include <memory>
#include <optional>
#include <string>

#include "app/IniVal.h"
#include "platform/Regional.h"
#include "platform/instance/SingleInstance.h"
#include "platform/process/Launcher.h"
#include "platform/services/ServiceManager.h"
#include "platform/ui/Backend.h"
#include "platform/ui/Components.h"

namespace dbtool::fb {
class ClientLibrary;
}
namespace dbtool::maintenance {
class Maintenance;
}

namespace dbtool {

// What the window reaches outside itself; wired once in the program entry.
struct FormEnvironment {
    ServiceManager* services = nullptr;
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

    // The text of DE, unchanged, the platform's separator and "main.gdb".
    std::string DatabasePath() const;

private:
    template <class T>
    T* find(const char* name);

    FormEnvironment env_;
    std::unique_ptr<maintenance::Maintenance> maintenance_;
    // The first status panel's text while an operation's progress covers it.
    std::optional<std::string> panelUnderProgress_;
    // How the last close by the user failed to start the service, when it did.
    std::optional<std::string> closeFailure_;
};

// The window object, assigned before its creation handler runs.
extern TfrmMain* frmMain;
// The path of the POS administration program, read once at start-up.
extern std::string AdminProgramPath;

inline constexpr const char* kApplicationTitle = "Работа с базой";

// The main window as the single-instance claim knows it.
instance::WindowIdentity MainWindowIdentity();

// Start-up, message loop, close and destruction, in that order.
void RunApplication(ui::UiBackend& backend, const FormEnvironment& env);

// The window created and its creation handler run, as the start-up does it.
std::unique_ptr<TfrmMain> CreateMainForm(const FormEnvironment& env);

}  // namespace dbtool
