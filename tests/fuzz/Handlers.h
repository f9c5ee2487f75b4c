/*
 * Wires one set of components, a fixed clock and the given client library into a Maintenance
 * object, and registers the backend with the global ui::Application while the set lives, so two
 * sets must not overlap.
 */
#pragma once
// The maintenance handlers on their own components and a headless backend, so
// that a fuzz target can press the buttons without a window.
#include <memory>

#include "maintenance/Maintenance.h"
#include "platform/Regional.h"
#include "platform/ui/Application.h"
#include "platform/ui/Components.h"
#include "platform/ui/headless/HeadlessBackend.h"

namespace dbtool::fuzz {

// All three answers give one instant and must change together: backup_fuzz.cpp expects file names
// with the stamp 21.12.2014 11_05_33.
struct StillClock : RegionalClock {
    LocalTime now() override { return LocalTime{2014, 12, 21, 11, 5, 33, 0}; }
    std::string shortDate(const LocalTime&) override { return "21.12.2014"; }
    std::string longTime(const LocalTime&) override { return "11:05:33"; }
};

struct Handlers {
    ui::HeadlessBackend backend;
    ui::DesignRow row;
    ui::TDirectoryEdit DE{row, nullptr, nullptr};
    ui::TFilenameEdit FE{row, nullptr, nullptr};
    ui::TMemo mBackup{row, nullptr, nullptr};
    ui::TMemo Memo1{row, nullptr, nullptr};
    StillClock clock;
    std::unique_ptr<maintenance::Maintenance> maintenance;

    explicit Handlers(fb::ClientLibrary& library, const std::string& databaseDirectory = "/base") {
        ui::Application.setBackend(&backend);
        DE.setText(databaseDirectory);
        // The database path is built from DE at each call: "/base" gives "/base/main.gdb".
        maintenance = std::make_unique<maintenance::Maintenance>(maintenance::Host{
            DE, FE, mBackup, Memo1, [this] { return DE.text() + "/main.gdb"; },
            [](const std::string&, const std::string& def) { return def; }, clock, library});
    }
    ~Handlers() {
        // Destroyed first, while the backend is still registered and the components exist.
        maintenance.reset();
        ui::Application.setBackend(nullptr);
    }
};

}  // namespace dbtool::fuzz
