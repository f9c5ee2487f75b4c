/*
 * Runs the main window against a headless backend and a fresh temporary directory for each test.
 * SetUp prepares the directory, backend and environment; a test then writes settings if it needs
 * them and opens the form in one of two ways, and TearDown takes it all apart in reverse. The log,
 * memo and event helpers read the form or the backend, so those that read the form need it open
 * first.
 */
#pragma once
// The real main window on the headless backend, with a temp settings file and
// a POS service that stops and starts. `attachMaintenance` puts the four
// buttons on a Maintenance made here, so a test can also see its connections.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <sstream>

#include "app/MainForm.h"
#include "maintenance/Maintenance.h"
#include "platform/ui/Application.h"
#include "platform/ui/headless/HeadlessBackend.h"

namespace dbtool::testing {

// Each step succeeds at once, with fixed non-zero handles, so the service never causes a failure
// in these tests.
struct RunningPosService : ServiceManager {
    Handle openManager(ServiceCallError&) override { return 1; }
    Handle openService(Handle, const std::string&, ServiceCallError&) override { return 2; }
    bool stop(Handle, ServiceCallError&) override { return true; }
    bool start(Handle, ServiceCallError&) override { return true; }
    void close(Handle) override {}
};

// A derived SetUp must call this one before it uses dir, ini or an open function, since the paths
// and the backend are set here.
class FormFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The clock count keeps repeated or parallel runs of one test out of each other's
        // directories.
        std::string name = std::string("dbtool-") + info->test_suite_name() + "-" + info->name() + "-" +
                           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        for (char& c : name)
            if (c == '/') c = '_';  // parameterised tests: "Table/Suite.Case/Name"
        dir = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "db");
        ini = (dir / "dbtool.ini").string();
        ui::Application.setBackend(&ui);
        ui::Application.setTitle(kApplicationTitle);
        env.services = &services;
        env.iniFileName = ini;
        env.appIniPath = ini;
    }
    // Maintenance goes first because it was built from the form's controls, then the form, and
    // only then the backend that the form draws on. The error_code overload keeps a failed removal
    // from throwing during clean-up.
    void TearDown() override {
        maintenance.reset();
        form.reset();
        ui::Application.setBackend(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Replaces the whole file, so sections written earlier are lost.
    void writeSettings(const std::string& user, const std::string& password) {
        std::ofstream(ini, std::ios::binary) << "[setup]\nuser_name=" << user << "\npassword=" << password
                                             << "\n";
    }

    // The window as the program makes it, with its own Maintenance.
    void openForm(fb::ClientLibrary& library, RegionalClock& clock) {
        // The environment keeps plain pointers, so the library and clock must outlive the form.
        env.library = &library;
        env.clock = &clock;
        form = CreateMainForm(env);
        // Drops whatever creating the form recorded, so a test's expected lists begin with its own
        // first action.
        ui.events.clear();
        ui.boxes.clear();
        ui.cursors.clear();
    }

    // The window without its own maintenance; the buttons call `maintenance`.
    void openFormWithMaintenance(fb::ClientLibrary& library, RegionalClock& clock) {
        form = CreateMainForm(env);
        TfrmMain* f = form.get();
        maintenance::Host host{*f->DE,
                               *f->FE,
                               *f->mBackup,
                               *f->Memo1,
                               [f] { return f->DatabasePath(); },
                               [](const std::string& key, const std::string& def) {
                                   // AppIni is looked up at each read, not captured, and a null
                                   // one yields the default.
                                   return AppIni ? AppIni->readString("setup", key, def) : def;
                               },
                               clock,
                               library};
        host.restoreSetting = [](const std::string& key, const std::string& def) {
            return AppIni ? AppIni->readString("restore", key, def) : def;
        };
        maintenance = std::make_unique<maintenance::Maintenance>(std::move(host));
        // The button handlers hold this raw pointer, so no button may be clicked once maintenance
        // is reset.
        auto* m = maintenance.get();
        f->BackupBTN->onClick = ui::NotifyEvent{[m](ui::TComponent*) { m->BackupBTNClick(); }, m, "BackupBTNClick"};
        f->restoreBTN->onClick = ui::NotifyEvent{[m](ui::TComponent*) { m->restoreBTNClick(); }, m, "restoreBTNClick"};
        f->InfoBTN->onClick = ui::NotifyEvent{[m](ui::TComponent*) { m->InfoBTNClick(); }, m, "InfoBTNClick"};
        f->Button1->onClick = ui::NotifyEvent{[m](ui::TComponent*) { m->Button1Click(); }, m, "Button1Click"};
        ui.events.clear();
        ui.boxes.clear();
        ui.cursors.clear();
    }

    std::vector<std::string> log() const { return form->mBackup->lines().all(); }
    std::vector<std::string> memo1() const { return form->Memo1->lines().all(); }
    // The boxes and cursor changes, in order.
    std::vector<std::string> events() const { return ui.events; }
    std::string dbDir() const { return (dir / "db").string(); }
    // Leaves exactly one byte, "x", and overwrites a file that already exists.
    void touch(const std::filesystem::path& p) { std::ofstream(p, std::ios::binary) << "x"; }

    std::filesystem::path dir;
    std::string ini;
    // Declared before the form, so it is still alive when the form is destroyed.
    ui::HeadlessBackend ui;
    RunningPosService services;
    FormEnvironment env;
    std::unique_ptr<TfrmMain> form;
    std::unique_ptr<maintenance::Maintenance> maintenance;
};

// Compared character by character, including the two spaces before the last word.
inline const char* kBackupFailed = "Ошибка при резервном копировании базы  данных";
inline const char* kRestoreFailed = "Ошибка при восстановление базы данных";

}  // namespace dbtool::testing
