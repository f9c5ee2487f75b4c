#pragma once
// The database operations as the main window runs them: inputs read from its
// fields, the work off the window's thread (ui::Operation), the output in its
// memos and boxes, progress in its status line.
#include <functional>
#include <memory>
#include <string>

#include "platform/Regional.h"
#include "platform/ui/Components.h"

namespace dbtool::fb {
class ClientLibrary;
}

namespace dbtool::maintenance {

struct BackupRecord;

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
    // Told of every backup recorded in the history of the Arhiv `archive`
    // (the metrics file is written from here); may be empty.
    std::function<void(const BackupRecord& record, const std::string& archive)> recorded = {};
    // A value of section "restore"; none: the defaults.
    std::function<std::string(const std::string& key, const std::string& def)> restoreSetting = {};
};

class DatabaseOperations;

class Maintenance {
public:
    explicit Maintenance(Host host);
    ~Maintenance();

    void BackupBTNClick();
    void restoreBTNClick();
    void InfoBTNClick();
    void Button1Click();
    // At the window's start: what an interrupted restore left is put right,
    // said in Memo1.
    void recoverInterruptedRestore();

    // The operations and their connections, for tests.
    DatabaseOperations& operations();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dbtool::maintenance
