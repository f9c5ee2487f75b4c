#pragma once
// The database-maintenance operations of the main window: backup, restore,
// statistics and server properties, each through its own service connection.
#include <functional>
#include <memory>
#include <string>

#include "platform/Regional.h"
#include "platform/ui/Components.h"

namespace dbtool::fb {
class ClientLibrary;
}

namespace dbtool::maintenance {

struct Host {
    ui::TCustomEdit& DE;
    ui::TCustomEdit& FE;
    ui::TMemo& mBackup;
    ui::TMemo& Memo1;
    // The database file: the text of DE, the separator and "main.gdb".
    std::function<std::string()> DatabasePath;
    // A value of section "setup" of the INI file.
    std::function<std::string(const std::string& key, const std::string& def)> setting;
    RegionalClock& clock;
    fb::ClientLibrary& library;
};

class BackupService;
class RestoreService;
class StatisticalService;
class ServerPropertiesService;
class ServiceConnection;

class Maintenance {
public:
    explicit Maintenance(Host host);
    ~Maintenance();

    void BackupBTNClick();
    void restoreBTNClick();
    void InfoBTNClick();
    void Button1Click();

    // The line handlers of the backup and restore connections.
    void FIBBackupTextNotify(ServiceConnection& sender, const std::string& text);
    void FIBRestoreTextNotify(ServiceConnection& sender, const std::string& text);

    // The four connections, for tests.
    BackupService& FIBBackup();
    RestoreService& FIBRestore();
    StatisticalService& fibStatistical();
    ServerPropertiesService& SrvProp();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dbtool::maintenance
