/*
 * Lets tests run the real main form without real services or dialogs. A fake service manager
 * records its calls and keeps a running flag, while the fixture registers a headless backend with
 * the global Application and points the form's environment at a settings file in a temp directory.
 * A test sets flags or writes the settings, creates the form from env, and then reads what was
 * recorded. The backend is registered between SetUp and TearDown, so forms belong inside that
 * span.
 */
#pragma once
// A temp settings file, the headless backend and a scripted service manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "app/MainForm.h"
#include "platform/ui/Application.h"
#include "platform/ui/headless/HeadlessBackend.h"

namespace dbtool::testing {

// Models a single service: the name is recorded but not checked, and the handles are the fixed
// values 1 and 2. A return of 0 means failure, with err filled in.
struct FakeServices : ServiceManager {
    bool managerOpens = true;
    bool installed = true;
    bool running = false;
    // Successful opens minus closes, so 0 at the end means that the two balance.
    int openHandles = 0;
    std::vector<std::string> calls;
    // Runs at each stop, on the thread that stops (the window's worker): a
    // test holds the stop there for as long as it needs.
    std::function<void()> onStop;

    Handle openManager(ServiceCallError& err) override {
        calls.push_back("openManager");
        if (!managerOpens) {
            err = {5, "Access is denied.", OsFailure::AccessDenied};
            return 0;
        }
        ++openHandles;
        return 1;
    }
    Handle openService(Handle, const std::string& name, ServiceCallError& err) override {
        calls.push_back("openService " + name);
        if (!installed) {
            err = {1060, "The specified service does not exist as an installed service.", OsFailure::NotInstalled};
            return 0;
        }
        ++openHandles;
        return 2;
    }
    bool stop(Handle, ServiceCallError& err) override {
        calls.push_back("stop");
        // Runs after the call is recorded but before running is read, so a hook can still change
        // the outcome.
        if (onStop) onStop();
        // Stopping a stopped service is an error here and not a no-op; start mirrors this with
        // AlreadyRunning.
        if (!running) {
            err = {1062, "The service has not been started.", OsFailure::Other};
            return false;
        }
        running = false;
        return true;
    }
    bool start(Handle, ServiceCallError& err) override {
        calls.push_back("start");
        if (running) {
            err = {1056, "An instance of the service is already running.", OsFailure::AlreadyRunning};
            return false;
        }
        running = true;
        return true;
    }
    void close(Handle) override { --openHandles; }
};

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A parameterised test's name holds a '/': one directory, not two.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir = std::filesystem::temp_directory_path() /
              ("dbtool-app-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + name);
        // Clears what an aborted run may have left, so each test begins without a settings file.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ini = (dir / "dbtool.ini").string();
        ui::Application.setBackend(&ui);
        ui::Application.setTitle(kApplicationTitle);
        env.services = &services;
        env.iniFileName = ini;
        env.appIniPath = ini;
    }
    void TearDown() override {
        // Unregistered before the fixture's own backend member is destroyed, so Application keeps
        // no dangling pointer.
        ui::Application.setBackend(nullptr);
        std::filesystem::remove_all(dir);
    }

    // Binary mode keeps "\r\n" as given, where text mode on Windows would write "\r\r\n". The
    // temporary stream closes at the end of the statement, so the text is on disk for the next
    // reader.
    void writeIni(const std::string& text) { std::ofstream(ini, std::ios::binary) << text; }
    std::string readIni() const {
        std::ifstream in(ini, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir;
    std::string ini;
    ui::HeadlessBackend ui;
    FakeServices services;
    FormEnvironment env;
};

// The window's buttons that start work and are enabled now, by name.
inline std::vector<std::string> enabledButtons(const TfrmMain& form) {
    std::vector<std::string> r;
    for (auto* c : form.allControls())
        if ((c->kind() == ui::ControlKind::Button || c->kind() == ui::ControlKind::BitBtn) && c->enabled())
            r.push_back(c->name());
    return r;
}
inline bool anyButtonEnabled(const TfrmMain& form) { return !enabledButtons(form).empty(); }

}  // namespace dbtool::testing
