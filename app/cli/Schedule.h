#pragma once
// dbtool schedule daily HH:MM | show | remove: the daily backup in the
// operating system's scheduler.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/cli/Printer.h"
#include "platform/scheduler/Scheduler.h"

namespace dbtool::cli {

// args: what follows "schedule"; exePath: the tool's absolute path, which the
// scheduler runs with the argument "backup". Exit codes: app/cli/ExitCodes.h.
int ScheduleCommand(const std::vector<std::string>& args, const std::string& exePath, const Printer& out);

// The same with the scheduler made by `makeScheduler`, called only once the
// arguments are good.
int ScheduleCommand(const std::vector<std::string>& args, const std::string& exePath, const Printer& out,
                    const std::function<std::unique_ptr<scheduler::Scheduler>()>& makeScheduler);

}  // namespace dbtool::cli
