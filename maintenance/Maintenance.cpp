#include "maintenance/Maintenance.h"

#include "maintenance/Files.h"
#include "maintenance/SafeRestore.h"
#include "maintenance/Services.h"
#include "platform/FileSystem.h"
#include "platform/ui/Application.h"
#include "platform/ui/Backend.h"

namespace dbtool::maintenance {

namespace {

// Firebird 3 and later refuse the table option without table names at the start.
constexpr fb::Status kTableNameNeeded = 336920617;

#ifndef _WIN32
// A bare "service_mgr" on Linux runs the engine inside our own process, which
// accepts any password and reports our own configuration; the loopback
// provider reaches the local server instead, with the password checked.
constexpr const char* kLocalProviders = "Providers=Loopback";
#endif

}  // namespace

struct Maintenance::Impl {
    Host host;
    BackupService backup;
    RestoreService restore;
    StatisticalService statistics;
    ServerPropertiesService properties;
    // The restore's checks of the new database and of the attachments; it
    // reaches the server as the restore does.
    StatisticalService restoreCheck;
    // The server said during the current restore that it skipped damaged
    // data: it still ends such a restore with success.
    bool restoreSkippedData = false;

    explicit Impl(Host h)
        : host(std::move(h)),
          backup("FIBBackup", host.library),
          restore("FIBRestore", host.library),
          statistics("fibStatistical", host.library),
          properties("SrvProp", host.library),
          restoreCheck("FIBRestoreCheck", host.library) {
#ifndef _WIN32
        statistics.setAttachConfig(kLocalProviders);
        properties.setAttachConfig(kLocalProviders);
#endif
        restoreCheck.setServerName("localhost");
    }

    // The credentials of section "setup", given before the first attach.
    void credentials(ServiceConnection& c) {
        if (!c.Params().empty()) return;
        c.setParams({"user_name=" + host.setting("user_name", "SYSDBA"),
                     "password=" + host.setting("password", "")});
    }

    static void detachQuietly(ServiceConnection& c) {
        try {
            c.Detach();
        } catch (const std::exception&) {
            // The handle is forgotten all the same; the next attach is a new one.
        }
    }

    // The server's "success" does not prove a restore finished: one from a
    // backup cut short ends without an error and leaves the new database in
    // maintenance. Its header must show it online, nobody may have main.gdb
    // open, and then the files change places.
    void checkAndSwap(const RestoreFiles& files) {
        StatisticalService& k = restoreCheck;
        credentials(k);
        k.Attach();
        try {
            k.DatabaseName = files.restoring;
            k.Options = spb::stsHdrPages;
            k.StartAction();
            std::vector<std::string> header;
            while (!k.AtEnd()) header.push_back(k.NextLine());
            if (!HeaderShowsFinishedRestore(header)) throw RestoreRefused(RestoreRefusal::BackupIncomplete);
            files::EngineLock hold;  // keeps engines out of main.gdb until it is swapped
            RefuseWhenInUse(k, files, hold, false);
            k.Detach();
            SwapIn(files);
        } catch (...) {
            detachQuietly(k);
            throw;
        }
    }
};

Maintenance::Maintenance(Host host) : impl_(std::make_unique<Impl>(std::move(host))) {
    impl_->backup.OnTextNotify = [this](ServiceConnection& s, const std::string& t) { FIBBackupTextNotify(s, t); };
    impl_->restore.OnTextNotify = [this](ServiceConnection& s, const std::string& t) { FIBRestoreTextNotify(s, t); };
}

Maintenance::~Maintenance() = default;

BackupService& Maintenance::FIBBackup() { return impl_->backup; }
RestoreService& Maintenance::FIBRestore() { return impl_->restore; }
StatisticalService& Maintenance::fibStatistical() { return impl_->statistics; }
ServerPropertiesService& Maintenance::SrvProp() { return impl_->properties; }

void Maintenance::FIBBackupTextNotify(ServiceConnection&, const std::string&) {}

void Maintenance::FIBRestoreTextNotify(ServiceConnection&, const std::string& text) {
    impl_->host.Memo1.lines().add(text);
    if (RestoreLineReportsLostData(text)) impl_->restoreSkippedData = true;
}

void Maintenance::BackupBTNClick() {
    Host& h = impl_->host;
    BackupService& c = impl_->backup;
    auto& log = h.mBackup.lines();

    const std::string database = h.DatabasePath();
    if (!fs::isFile(database)) {
        ui::ShowNotice("Не найден файл для БЕКАПА \r" + database);
        return;
    }
    const std::string archive = h.DE.text() + fs::separator + "Arhiv" + fs::separator;
    if (!fs::isDirectory(archive)) {
        if (std::uint32_t code = fs::createDirectory(archive)) throw InOutError(code);
    }
    log.add("***********старт бекапа *************");
    c.DatabaseName = h.DatabasePath();
    c.setServerName("localhost");
    const std::string backupPath = archive + BackupStamp(h.clock, h.clock.now()) + ".gbk";
    c.BackupFile.clear();
    c.BackupFile.push_back(backupPath);
    impl_->credentials(c);
    c.Attach();
    // A failed backup must not leave a partial file that looks like a good
    // one; a file of that name from before the request is not ours to remove.
    const bool fileWasThere = files::exists(backupPath);
    // A second backup in the same second names the same file: keep the first
    // aside until the new one is complete, so a failure cannot cost it.
    const std::string aside = backupPath + ".previous";
    const bool keptAside = fileWasThere && !files::exists(aside) && files::renameFile(backupPath, aside);
    try {
        ui::SetScreenCursor(ui::crSQLWait);
        c.StartAction();
        log.add("**Резервное копирование начато базы:" + backupPath);
        log.add("");
        log.add("**Резервное копирование закончено ");
        c.Detach();
        ui::SetScreenCursor(ui::crDefault);
        h.FE.setText(backupPath);
        if (keptAside) files::removeFile(aside);
    } catch (const std::exception&) {
        if (!fileWasThere || keptAside) files::removeFile(backupPath);
        if (keptAside) files::renameFile(aside, backupPath);
        ui::SetScreenCursor(ui::crDefault);
        ui::ShowErrorDialog("Ошибка при резервном копировании базы  данных");
    }
    log.add("***********ЗАВЕРШЕНИЕ бекапа *************");
}

void Maintenance::restoreBTNClick() {
    Host& h = impl_->host;
    RestoreService& c = impl_->restore;
    auto& log = h.mBackup.lines();

    if (!fs::isFile(h.FE.text())) {
        ui::ShowNotice("Не найден афйл для восстановления");
        return;
    }
    log.add("***********старт восстановления *************");
    const RestoreFiles files(h.DatabasePath());
    c.Options = spb::resReplace;
    c.BackupFile.clear();
    c.BackupFile.push_back(h.FE.text());
    // The server writes beside main.gdb, which changes only in the swap.
    c.DatabaseName.clear();
    c.DatabaseName.push_back(files.restoring);
    c.setServerName("localhost");
    bool restoringIsOurs = false;
    try {
        ui::SetScreenCursor(ui::crSQLWait);
        impl_->credentials(c);
        c.Attach();
        {
            files::EngineLock probe;
            RefuseWhenInUse(c, files, probe, true);
        }
        // Left by a restore that never finished (a crash, a power cut).
        if (!files::removeFile(files.restoring)) throw RestoreRefused(RestoreRefusal::LeftoverInUse);
        restoringIsOurs = true;
        const LocalTime started = h.clock.now();
        impl_->restoreSkippedData = false;
        c.StartAction();
        const LocalTime finished = h.clock.now();
        c.Detach();
        if (impl_->restoreSkippedData) throw RestoreRefused(RestoreRefusal::BackupDamaged);
        impl_->checkAndSwap(files);
        log.add(h.clock.longTime(started) + " Начат процесс восстановления: ****");
        log.add("**** " + h.FE.text() + "****");
        log.add("");
        log.add("");
        log.add(h.clock.longTime(finished) + " Восстановление закончено ");
        ui::SetScreenCursor(ui::crDefault);
    } catch (const std::exception& e) {
        const auto* refused = dynamic_cast<const RestoreRefused*>(&e);
        if (refused) impl_->detachQuietly(c);
        if (restoringIsOurs) files::removeFile(files.restoring);
        h.Memo1.lines().add(refusalText(refused ? refused->reason() : RestoreRefusal::ServerFailed));
        ui::SetScreenCursor(ui::crDefault);
        ui::ShowErrorDialog("Ошибка при восстановление базы данных");
    }
    log.add("*********** ЗАВЕРШЕНО *************");
}

void Maintenance::InfoBTNClick() {
    Host& h = impl_->host;
    StatisticalService& c = impl_->statistics;
    auto& log = h.mBackup.lines();

    log.clear();
    c.DatabaseName = h.DatabasePath();
    impl_->credentials(c);
    c.Attach();
    c.Options = spb::stsTable;
    try {
        c.StartAction();
    } catch (const ServerError& e) {
        if (e.errorCode() != kTableNameNeeded) throw;
        // The same request with the server's statistics of every table.
        c.Attach();
        c.Options = 0;
        c.StartAction();
    }
    ui::SetScreenCursor(ui::crSQLWait);
    try {
        while (!c.AtEnd()) log.add(c.NextLine());
    } catch (...) {
        ui::SetScreenCursor(ui::crDefault);
        throw;
    }
    ui::SetScreenCursor(ui::crDefault);
    c.Detach();
}

void Maintenance::Button1Click() {
    Host& h = impl_->host;
    ServerPropertiesService& c = impl_->properties;
    auto& log = h.mBackup.lines();

    log.clear();
    impl_->credentials(c);
    c.Attach();
    FetchServerProperties(c);
    const ServerProperties& p = c.properties;
    log.add(p.VersionText);
    log.add(p.ImplementationText);
    log.add(p.RootDirectory);
    log.add(p.SecurityDatabase);
}

}  // namespace dbtool::maintenance
