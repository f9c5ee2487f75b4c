#include "app/MainForm.h"

#include "app/Design.h"
#include "frontol/Launcher.h"
#include "frontol/ServiceControl.h"
#include "frontol/StatusFollower.h"
#include "maintenance/History.h"
#include "maintenance/Maintenance.h"
#include "monitoring/Metrics.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/secrets/Secrets.h"
#include "platform/ui/Application.h"
#include "platform/ui/Operation.h"

namespace dbtool {

TfrmMain* frmMain = nullptr;
std::string AdminProgramPath;

template <class T>
T* TfrmMain::find(const char* name) {
    auto* c = dynamic_cast<T*>(control(name));
    if (!c) throw std::logic_error(std::string("design has no control ") + name);
    return c;
}

TfrmMain::TfrmMain(const FormEnvironment& env) : TForm(mainFormDesign(), nullptr), env_(env) {
    frmMain = this;
    createControls();
    Image1 = find<ui::TImage>("Image1");
    Label1 = find<ui::TLabel>("Label1");
    DE = find<ui::TDirectoryEdit>("DE");
    Label2 = find<ui::TLabel>("Label2");
    FE = find<ui::TFilenameEdit>("FE");
    BackupBTN = find<ui::TButton>("BackupBTN");
    restoreBTN = find<ui::TButton>("restoreBTN");
    InfoBTN = find<ui::TButton>("InfoBTN");
    Button1 = find<ui::TButton>("Button1");
    GroupBox1 = find<ui::TGroupBox>("GroupBox1");
    StartBTN = find<ui::TButton>("StartBTN");
    StopBTN = find<ui::TButton>("StopBTN");
    BitBtn1 = find<ui::TButton>("BitBtn1");
    PG = find<ui::TPageControl>("PG");
    mBackup = find<ui::TMemo>("mBackup");
    Memo1 = find<ui::TMemo>("Memo1");
    SB = find<ui::TStatusBar>("SB");
    // The design shows the third tab; the creation handler picks the first.
    PG->setActivePageIndex(2);

    IniVal1 = make<TIniVal>("IniVal1", this, env_.iniFileName, env_.appIniPath);

    if (env_.library && env_.clock) {
        maintenance::Host host{*DE,
                               *FE,
                               *mBackup,
                               *Memo1,
                               [this] { return DatabasePath(); },
                               [](const std::string& key, const std::string& def) {
                                   return AppIni ? secrets::setupValue(*AppIni, key, def) : def;
                               },
                               *env_.clock,
                               *env_.library};
        // [backup] metrics=DIR: the window's backups are runs for Prometheus too.
        host.recorded = [](const maintenance::BackupRecord& r, const std::string& archive) {
            const std::string folder = AppIni ? AppIni->readString("backup", "metrics", "") : "";
            if (!folder.empty())  // a file that cannot be written costs the backup nothing
                monitoring::WriteMetrics(folder, monitoring::FormatMetrics(
                                                     r, maintenance::ReadHistory(maintenance::HistoryFile(archive)), {}));
        };
        host.restoreSetting = [](const std::string& key, const std::string& def) {
            return AppIni ? AppIni->readString("restore", key, def) : def;
        };
        maintenance_ = std::make_unique<maintenance::Maintenance>(std::move(host));
    }

    // An operation's progress covers the first status panel; its text comes back at the end.
    ui::Operation::setProgressDisplay([this](const std::optional<ui::Progress>& p) {
        progress_ = p;
        showFirstPanel();
    });
    // While work runs, the buttons that start work look disabled (the runner's
    // gate is what keeps them from running), and a held close says so.
    ui::Operation::setStateDisplay([this](const ui::OperationState& s) {
        for (auto* c : allControls())
            if (c->kind() == ui::ControlKind::Button || c->kind() == ui::ControlKind::BitBtn)
                c->setEnabled(!s.running);
        closeHeld_ = s.closeHeld;
        showFirstPanel();
    });

    onCreate = ui::NotifyEvent{[this](ui::TComponent* s) { FormCreate(s); }, this, "FormCreate"};
    // The follower ends with the window's destruction handler, also on a way
    // out that never unwinds (the window system gone: exit from Qt).
    onDestroy = ui::NotifyEvent{[this](ui::TComponent*) { follower_.reset(); }, this, "FormDestroy"};
    onCloseQuery = [this](ui::TComponent* s, bool& canClose) { FormCloseQuery(s, canClose); };
    // A press of a service button begins a new count of failed closes.
    bindClick("StopBTNClick", [this](ui::TComponent* s) {
        closeFailure_.reset();
        StopBTNClick(s);
    });
    bindClick("StartBTNClick", [this](ui::TComponent* s) {
        closeFailure_.reset();
        StartBTNClick(s);
    });
    bindClick("BitBtn1Click", [this](ui::TComponent* s) { BitBtn1Click(s); });
    bindClick("BackupBTNClick", [this](ui::TComponent* s) { BackupBTNClick(s); });
    bindClick("restoreBTNClick", [this](ui::TComponent* s) { restoreBTNClick(s); });
    bindClick("InfoBTNClick", [this](ui::TComponent* s) { InfoBTNClick(s); });
    bindClick("Button1Click", [this](ui::TComponent* s) { Button1Click(s); });

    notifyLoaded();
}

TfrmMain::~TfrmMain() {
    follower_.reset();
    ui::Operation::setProgressDisplay({});
    ui::Operation::setStateDisplay({});
    // A start-up stop the window never waited for ends first.
    finishStartupStop();
    maintenance_.reset();
    if (frmMain == this) frmMain = nullptr;
}

std::string TfrmMain::DatabasePath() const { return DE->text() + fs::separator + "main.gdb"; }

void TfrmMain::create() {
    doCreate();
    if (maintenance_) maintenance_->recoverInterruptedRestore();
}

void TfrmMain::FormCreate(ui::TComponent*) {
    PG->setActivePageIndex(0);
    AdminProgramPath = AppIni->readString("setup", "fadmin", frontol::kDefaultAdminProgram);
    ui::DelayWithMessages(1);
    // The stop begins now and the window shows while it is waited for; the
    // runner's gate keeps every other piece of work back until it has ended.
    startupStopPending_ = ui::Operation::start(serviceWork([this](const frontol::StatusReport& report) {
        frontol::StopNamedService(*env_.services, frontol::kServiceName, report);
    }));
    serviceWorkRunning_ = startupStopPending_;
    ui::UiBackend& backend = ui::Application.backend();
    if (startupStopPending_)
        backend.postToWindowThread([] {
            if (frmMain) frmMain->finishStartupStop();
        });
    if (env_.newServiceManager && !follower_) {
        auto tell = [b = &backend](frontol::ServiceStatus s, std::uint64_t news) {
            b->postToWindowThread([s, news] {
                if (frmMain) frmMain->followedStatus(s, news);
            });
        };
        follower_ = std::make_unique<frontol::StatusFollower>(env_.newServiceManager(), frontol::kServiceName, tell);
    }
}

void TfrmMain::finishStartupStop() {
    if (!startupStopPending_) return;
    startupStopPending_ = false;
    struct Ended {
        bool& running;
        ~Ended() { running = false; }
    } ended{serviceWorkRunning_};
    try {
        ui::Operation::finish();
    } catch (const std::exception& e) {
        ui::Application.handleException(e);
    }
}

void TfrmMain::FormCloseQuery(ui::TComponent*, bool& canClose) {
    if (closeReason() == ui::CloseReason::SessionEnd) {
        // The session ends whatever the service does, and nobody is there to
        // read a box: one try, then the window goes.
        try {
            StartBTNClick(this);
        } catch (const std::exception&) {
        }
        return;
    }
    std::string failure;
    try {
        StartBTNClick(this);
        closeFailure_.reset();
        return;
    } catch (const OsError& e) {
        // At close, what the close wants may already be true: a service that
        // runs needs no start, and one that is missing cannot be restarted.
        if (e.kind() == OsFailure::AlreadyRunning) {
            closeFailure_.reset();
            return;
        }
        ui::Application.handleException(e);
        if (e.kind() == OsFailure::NotInstalled) return;
        failure = "code " + std::to_string(e.code());
    } catch (const std::exception& e) {
        ui::Application.handleException(e);
        failure = e.what();
    }
    // The same failure twice in a row: the user has been told, and may leave.
    canClose = closeFailure_ == failure;
    closeFailure_ = failure;
}

std::function<void()> TfrmMain::serviceWork(std::function<void(const frontol::StatusReport&)> routine) {
    return [this, routine = std::move(routine)] {
        routine([this](frontol::ServiceStatus s) { ui::Operation::post([this, s] { showServiceStatus(s); }); });
    };
}

void TfrmMain::runServiceWork(std::function<void(const frontol::StatusReport&)> routine) {
    if (ui::Operation::running()) return;
    serviceWorkRunning_ = true;
    struct Ended {
        bool& running;
        ~Ended() { running = false; }
    } ended{serviceWorkRunning_};
    ui::Operation::run(serviceWork(std::move(routine)));
}

void TfrmMain::StopBTNClick(ui::TComponent*) {
    runServiceWork([this](const frontol::StatusReport& report) {
        frontol::StopNamedService(*env_.services, frontol::kServiceName, report);
    });
}

void TfrmMain::StartBTNClick(ui::TComponent*) {
    runServiceWork([this](const frontol::StatusReport& report) {
        frontol::StartNamedService(*env_.services, frontol::kServiceName, report);
    });
}

void TfrmMain::followedStatus(frontol::ServiceStatus s, std::uint64_t news) {
    // A routine of ours tells the state itself; news older than the panel's text is stale.
    if (!serviceWorkRunning_ && follower_ && follower_->current(news)) showServiceStatus(s);
}

void TfrmMain::showServiceStatus(frontol::ServiceStatus s) {
    if (follower_) follower_->shown(s);
    if (panelUnderCover_)
        panelUnderCover_ = frontol::StatusText(s);
    else
        SB->panel(0).setText(frontol::StatusText(s));
    showFirstPanel();
}

void TfrmMain::showFirstPanel() {
    if (!progress_ && !closeHeld_) {
        if (panelUnderCover_) SB->panel(0).setText(*panelUnderCover_);
        panelUnderCover_.reset();
        return;
    }
    if (!panelUnderCover_) panelUnderCover_ = SB->panel(0).text();
    std::string text = progress_ ? progress_->text : *panelUnderCover_;
    if (closeHeld_) text += kCloseHeldNote;
    SB->panel(0).setText(text);
}

void TfrmMain::BitBtn1Click(ui::TComponent*) { frontol::RunAdminProgram(AdminProgramPath, *env_.launcher); }

void TfrmMain::BackupBTNClick(ui::TComponent*) {
    if (maintenance_) maintenance_->BackupBTNClick();
}
void TfrmMain::restoreBTNClick(ui::TComponent*) {
    if (maintenance_) maintenance_->restoreBTNClick();
}
void TfrmMain::InfoBTNClick(ui::TComponent*) {
    if (maintenance_) maintenance_->InfoBTNClick();
}
void TfrmMain::Button1Click(ui::TComponent*) {
    if (maintenance_) maintenance_->Button1Click();
}

instance::WindowIdentity MainWindowIdentity() {
    const auto& design = mainFormDesign();
    return {"dbtool-window", design.className, design.caption};
}

std::unique_ptr<TfrmMain> CreateMainForm(const FormEnvironment& env) {
    auto form = std::make_unique<TfrmMain>(env);
    form->create();
    form->finishStartupStop();
    return form;
}

void RunApplication(ui::UiBackend& backend, const FormEnvironment& env) {
    ui::Application.setBackend(&backend);
    ui::Application.setTitle(kApplicationTitle);
    auto form = std::make_unique<TfrmMain>(env);
    form->create();
    // The window shows while the start-up stop is still waited for.
    backend.createWindow(*form);
    backend.runMainWindow(*form);
    backend.destroyWindow(*form);
    form->doDestroy();
    form.reset();
}

}  // namespace dbtool
