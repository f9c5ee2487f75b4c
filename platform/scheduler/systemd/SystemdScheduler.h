#pragma once
// The scheduled backup as a systemd timer and service unit pair, written to a
// unit folder and enabled, started, stopped and disabled through systemd's
// manager object over D-Bus (sd-bus).
#include <memory>
#include <string>

#include "platform/scheduler/Scheduler.h"

namespace dbtool::scheduler {

struct SystemdPlace {
    bool systemUnits = false;  // the system bus and manager; otherwise the user's
    std::string unitDir;       // where the unit files go
    std::string configHome;    // the settings folder the service runs with (XDG_CONFIG_HOME)
};

// As root: system units in /etc/systemd/system; otherwise user units in
// $XDG_CONFIG_HOME/systemd/user. Throws SchedulerError when there is no home.
SystemdPlace defaultSystemdPlace();

// The bus: DBUS_SYSTEM_BUS_ADDRESS or DBUS_SESSION_BUS_ADDRESS when set.
std::unique_ptr<Scheduler> makeSystemdScheduler(SystemdPlace place);

}  // namespace dbtool::scheduler
