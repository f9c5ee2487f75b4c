#pragma once
// dbtool schedule daily HH:MM [--user NAME] [--database-dir DIR] | show |
// remove: the daily backup in the operating system's scheduler.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/cli/Printer.h"
#include "platform/scheduler/Scheduler.h"
#include "platform/trust/Trust.h"

namespace dbtool::cli {

// What schedule works with; the system's own by default (ScheduleCommand below).
struct ScheduleSystem {
    std::string exePath;       // the tool's absolute path, which the scheduler runs with "backup"
    std::string settingsFile;  // the window's settings file
    bool systemWide = true;    // POSIX: root, with system units; Windows: always
    std::string userName;      // POSIX: who runs schedule (the run's account when not system-wide)
    // Called only once the arguments are good.
    std::function<std::unique_ptr<scheduler::Scheduler>()> makeScheduler;
    std::function<std::string(const std::string& path, trust::TrustedPath, const std::string& account)>
        othersCanChange = trust::othersCanChange;
    // Windows: daily and remove change the Task Scheduler's root folder, an administrator's.
    bool needsAdministrator = false;
    bool administrator = true;
};

// args: what follows "schedule". Exit codes: app/cli/ExitCodes.h.
int ScheduleCommand(const std::vector<std::string>& args, const ScheduleSystem& system, const Printer& out);
int ScheduleCommand(const std::vector<std::string>& args, const std::string& exePath, const Printer& out);

}  // namespace dbtool::cli
