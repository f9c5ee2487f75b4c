#include "maintenance/Operations.h"

#include "platform/filesystem/FileSystem.h"
#include "maintenance/PathCheck.h"
#include "platform/folder/Folder.h"
#include "maintenance/RestoreEstimate.h"
#include "maintenance/BackupFiles.h"
#include "maintenance/RestoreSwap.h"
#include "maintenance/SafeRestore.h"
#include "maintenance/ServerHold.h"
#include "maintenance/Services.h"

namespace dbtool::maintenance {

namespace {

// Firebird 3 and later refuse the table option without table names at the start.
constexpr fb::Status kTableNameNeeded = 336920617;
// isc_keytoobig: "key size exceeds implementation restriction for index".
constexpr fb::Status kKeyTooBig = 335544434;
// Every restore asks for these pages, unless the backup's index keys need larger ones.
constexpr int kRestorePageSize = 4096;
constexpr const char* kOwnPageSizeNotice =
    "Индекс этой базы данных не помещается на страницы 4096 байт: восстановление повторяется с размером "
    "страницы из резервной копии.";

#ifndef _WIN32
// A bare "service_mgr" on Linux runs the engine inside our own process, which
// accepts any password and reports our own configuration; the loopback
// provider reaches the local server instead, with the password checked.
constexpr const char* kLocalProviders = "Providers=Loopback";
#endif

// The cursor goes back on every path out of the server's work.
class BusyCursor {
public:
    explicit BusyCursor(OperationOutput& out) : out_(out) {}
    ~BusyCursor() { off(); }
    void on() {
        if (!on_) out_.busy(true);
        on_ = true;
    }
    void off() {
        if (on_) out_.busy(false);
        on_ = false;
    }

private:
    OperationOutput& out_;
    bool on_ = false;
};

}  // namespace

std::string DatabaseFile(const std::string& databaseDirectory) {
    return databaseDirectory + fs::separator + "main.gdb";
}

struct DatabaseOperations::Impl {
    Setting setting;
    RegionalClock& clock;
    BackupService backup;
    RestoreService restore;
    StatisticalService statistics;
    ServerPropertiesService properties;
    // The restore's checks of the new database and of the attachments; it
    // reaches the server as the restore does.
    StatisticalService restoreCheck;
    OperationProgress progress;

    Impl(Setting s, RegionalClock& c, fb::ClientLibrary& library)
        : setting(std::move(s)),
          clock(c),
          backup("FIBBackup", library),
          restore("FIBRestore", library),
          statistics("fibStatistical", library),
          properties("SrvProp", library),
          restoreCheck("FIBRestoreCheck", library) {
#ifndef _WIN32
        statistics.setAttachConfig(kLocalProviders);
        properties.setAttachConfig(kLocalProviders);
#endif
        restoreCheck.setServerName("localhost");
    }

    // The credentials of section "setup", given before the first attach.
    void credentials(ServiceConnection& c) {
        if (!c.Params().empty()) return;
        c.setParams({"user_name=" + setting("user_name", "SYSDBA"), "password=" + setting("password", "")});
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
    std::vector<std::string> checkAndSwap(const RestoreFiles& files, const SwapPlan& plan, const SwapPlan& last,
                                          fs::ExclusiveFile& record, const Say& say) {
        StatisticalService& k = restoreCheck;
        credentials(k);
        try {
            if (!HeaderShowsFinishedRestore(HeaderOfNewDatabase(k, files.restoring)))
                throw RestoreRefused(RestoreRefusal::BackupIncomplete);
            fs::EngineLock hold;  // keeps engines out of main.gdb until it is swapped
            RefuseWhenInUse(k, files, hold);
            k.Detach();
            return SwapKeeping(files, plan, last, record, say);
        } catch (...) {
            detachQuietly(k);
            throw;
        }
    }
};

DatabaseOperations::DatabaseOperations(Setting setting, RegionalClock& clock, fb::ClientLibrary& library)
    : impl_(std::make_unique<Impl>(std::move(setting), clock, library)) {}

DatabaseOperations::~DatabaseOperations() = default;

const OperationProgress& DatabaseOperations::progress() const { return impl_->progress; }

void DatabaseOperations::setBackupConnectTimeout(int seconds) {
    impl_->credentials(impl_->backup);
    std::vector<std::string> params;
    for (const std::string& p : impl_->backup.Params())
        if (p.rfind("connect_timeout=", 0) != 0) params.push_back(p);
    if (seconds > 0) params.push_back("connect_timeout=" + std::to_string(seconds));
    impl_->backup.setParams(params);
}
BackupService& DatabaseOperations::FIBBackup() { return impl_->backup; }
RestoreService& DatabaseOperations::FIBRestore() { return impl_->restore; }
StatisticalService& DatabaseOperations::fibStatistical() { return impl_->statistics; }
ServerPropertiesService& DatabaseOperations::SrvProp() { return impl_->properties; }

BackupOutcome DatabaseOperations::backup(const OperationInput& in, OperationOutput& out) {
    BackupService& c = impl_->backup;
    RegionalClock& clock = impl_->clock;
    BackupOutcome outcome;

    if (CheckDatabaseFolder(in.databaseDirectory) != BadPath::None) {
        outcome.reason = WindowText(BadPath::DatabaseFolderIsFile, in.databaseDirectory);
        out.notice(outcome.reason);
        return outcome;
    }
    const std::string database = DatabaseFile(in.databaseDirectory);
    if (!fs::isFile(database)) {
        out.notice("Не найден файл для БЕКАПА \r" + database);
        outcome.reason = "Не найден файл для БЕКАПА " + database;
        return outcome;
    }
    const std::string archive = in.databaseDirectory + fs::separator + "Arhiv" + fs::separator;
    if (!fs::isDirectory(archive)) {
        // The server, often a user of its own, must be able to write into it.
        // Another run may have made it a moment ago.
        if (std::uint32_t code = fs::createDirectoryLikeParent(archive, in.databaseDirectory))
            if (!fs::isDirectory(archive)) throw InOutError(code);
    }
    // Every file step in Arhiv goes through the folder opened here, never
    // through a link someone put in place of a file.
    fs::Folder folder;
    if (std::string why; !folder.open(in.databaseDirectory + fs::separator + "Arhiv", &why)) throw Error(why);
    out.log("***********старт бекапа *************");
    c.DatabaseName = database;
    c.setServerName("localhost");
    const std::string backupName = BackupStamp(clock, clock.now()) + ".gbk";
    // The server writes under the run's own name; the backup gets its name when whole.
    const std::string part = PartName(backupName);
    c.BackupFile.clear();
    c.BackupFile.push_back(archive + part);
    c.OnTextNotify = [this](ServiceConnection&, const std::string&) { impl_->progress.lineRead(); };
    impl_->credentials(c);
    c.Attach();
    BusyCursor cursor(out);
    try {
        cursor.on();
        // Made empty beforehand with main.gdb's rights, the server writes the
        // whole database into it no wider readable (it keeps an existing
        // file's rights); where that cannot be, the server makes it.
        (void)folder.createLike(part, database, nullptr);
        // The previous backup of this database is the honest guess of the new one's size.
        impl_->progress.begin(OperationProgress::Phase::Backup, archive + part,
                              fs::newestFileSize(archive, ".gbk", archive + part));
        c.StartAction();
        // The server has finished the file: whole on disk, then its name.
        const Placed placed =
            in.nameLater ? SealBackup(folder, part, database) : PlaceBackup(folder, part, backupName, database);
        if (!placed.done) throw Error(placed.why);
        const std::string backupPath = archive + placed.name;
        outcome.file = backupPath;
        outcome.name = backupName;
        outcome.size = placed.size;
        outcome.flushMs = placed.flushMs;
        out.log("**Резервное копирование начато базы:" + backupPath);
        out.log("");
        out.log("**Резервное копирование закончено ");
        c.Detach();
        cursor.off();
        out.backupWritten(backupPath);
        outcome.done = true;
    } catch (const std::exception& e) {
        outcome.reason = reasonOf(e);
        // A failed backup leaves no file: neither the server's part nor, when
        // only the detach failed, the file named a moment ago.
        folder.remove(part, nullptr);
        if (!outcome.file.empty()) folder.remove(fs::fileNameOf(outcome.file), nullptr);
        outcome.file = archive + part;  // what the server was asked to write
        cursor.off();
        out.log("Причина: " + outcome.reason);
        out.failure("Ошибка при резервном копировании базы  данных");
    }
    impl_->progress.end();
    out.log("***********ЗАВЕРШЕНИЕ бекапа *************");
    return outcome;
}

RestoreOutcome DatabaseOperations::restore(const OperationInput& in, OperationOutput& out) {
    RestoreService& c = impl_->restore;
    RegionalClock& clock = impl_->clock;
    RestoreOutcome outcome;

    if (BadPath bad = CheckBackupFile(in.backupFile); bad == BadPath::Missing) {
        out.notice("Не найден афйл для восстановления");
        outcome.reason = "Не найден афйл для восстановления";
        return outcome;
    } else if (bad != BadPath::None || (bad = CheckDatabaseFolder(in.databaseDirectory)) != BadPath::None) {
        outcome.reason = WindowText(bad, bad == BadPath::DatabaseFolderIsFile ? in.databaseDirectory : in.backupFile);
        out.notice(outcome.reason);
        return outcome;
    }
    out.log("***********старт восстановления *************");
    const RestoreFiles files(DatabaseFile(in.databaseDirectory));
    c.Options = spb::resReplace;
    c.PageSize = kRestorePageSize;
    c.BackupFile.clear();
    c.BackupFile.push_back(in.backupFile);
    // The server writes beside main.gdb, which changes only in the swap.
    c.DatabaseName.clear();
    c.DatabaseName.push_back(files.restoring);
    c.setServerName("localhost");
    // The server said during this restore that it skipped damaged data: it
    // still ends such a restore with success.
    bool skippedData = false;
    c.OnTextNotify = [&](ServiceConnection&, const std::string& text) {
        out.serverLine(text);
        impl_->progress.lineRead();
        if (RestoreLineReportsLostData(text)) skippedData = true;
    };
    bool restoringIsOurs = false;
    bool hadDatabase = fs::exists(files.database);
    const Say say = [&out](const std::string& line) { out.serverLine(line); };
    fs::ExclusiveFile record;  // held to the end: one restore of this folder at a time
    BusyCursor cursor(out);
    try {
        cursor.on();
        const SwapPlan last = TakeFolder(files, record, clock, say);
        hadDatabase = fs::exists(files.database);
        impl_->credentials(c);
        c.Attach();
        // Left by a restore that never finished (a kill, a power cut); the
        // server may still be writing it.
        ClearLeftover(c, files, in.leftoverWait,
                      [&] { impl_->progress.begin(OperationProgress::Phase::Waiting, files.restoring); });
        restoringIsOurs = true;
        MakeRoom(files, last, fs::exists(files.database) ? fs::size(files.database) : fs::size(in.backupFile), say);
        const LocalTime started = clock.now();
        const std::uint64_t backupBytes = fs::size(in.backupFile);
        impl_->progress.begin(OperationProgress::Phase::Restore, files.restoring,
                              RestoreEstimate(in.databaseDirectory, backupBytes));
        try {
            c.StartAction();
        } catch (const ServerError& e) {
            // An index whose keys need the backup's larger pages: the backup
            // is sound, only the forced page size cannot hold it.
            if (!e.hasCode(kKeyTooBig)) throw;
            out.serverLine("Ответ сервера: " + e.words());
            out.serverLine(kOwnPageSizeNotice);
            if (!fs::removeFile(files.restoring)) throw;
            c.PageSize = 0;
            c.Attach();
            c.StartAction();
        }
        const LocalTime finished = clock.now();
        const std::uint64_t restoredBytes = fs::size(files.restoring);
        impl_->progress.finish(true, restoredBytes);
        c.Detach();
        if (skippedData) throw RestoreRefused(RestoreRefusal::BackupDamaged);
        SwapPlan plan;
        plan.kept = fs::fileNameOf(files.previous);
        plan.keptRestoreResult = DatabaseIsRestoreResult(files, last);
        plan.stamp = TimeStamp(started);
        for (const std::string& line : impl_->checkAndSwap(files, plan, last, record, say)) out.serverLine(line);
        SwapPlan done;
        ReadPlan(record.read(), done);
        DropOldCopies(files, done, in.keepBefore, say);
        RememberRestoreSize(in.databaseDirectory, backupBytes, restoredBytes);
        out.log(clock.longTime(started) + " Начат процесс восстановления: ****");
        out.log("**** " + in.backupFile + "****");
        out.log("");
        out.log("");
        out.log(clock.longTime(finished) + " Восстановление закончено ");
        cursor.off();
        outcome.done = true;
    } catch (const std::exception& e) {
        impl_->progress.finish(false);
        const auto* refused = dynamic_cast<const RestoreRefused*>(&e);
        if (refused) impl_->detachQuietly(c);
        // The restored file is the only copy of a database when main.gdb
        // could not be put back.
        const bool databaseLost = hadDatabase && !fs::exists(files.database);
        if (restoringIsOurs && !databaseLost) fs::removeFile(files.restoring);
        if (refused) {
            outcome.reason = e.what();
            for (const std::string& line : refused->details()) {
                out.serverLine(line);
                outcome.reason += " " + line;
            }
        } else {
            outcome.reason = reasonOf(e);
            out.serverLine("Причина: " + outcome.reason);
        }
        out.serverLine(refusalText(refused ? refused->reason() : RestoreRefusal::ServerFailed));
        cursor.off();
        out.failure("Ошибка при восстановление базы данных");
    }
    c.PageSize = kRestorePageSize;
    record.closeRemovingIfEmpty(files.record);  // no swap began: no trace of this restore
    impl_->progress.end();
    out.log("*********** ЗАВЕРШЕНО *************");
    return outcome;
}

void DatabaseOperations::statistics(const OperationInput& in, OperationOutput& out) {
    StatisticalService& c = impl_->statistics;

    out.clearLog();
    c.DatabaseName = DatabaseFile(in.databaseDirectory);
    impl_->credentials(c);
    c.Attach();
    c.Options = spb::stsTable;
    try {
        c.StartAction();
    } catch (const ServerError& e) {
        if (e.errorCode() != kTableNameNeeded) throw;
        // The same request with the server's statistics of every table; the
        // refused start's attachment is gone.
        c.Attach();
        c.Options = 0;
        c.StartAction();
    }
    BusyCursor cursor(out);
    cursor.on();
    impl_->progress.begin(OperationProgress::Phase::Statistics);
    struct EndProgress {
        OperationProgress& p;
        ~EndProgress() { p.end(); }
    } endProgress{impl_->progress};
    // Read in blocks: one round trip per 32000 bytes, not per line; the log
    // gets the lines the line query gives.
    OutputLines lines;
    auto logLine = [&](const std::string& line) {
        out.log(line);
        impl_->progress.lineRead();
    };
    while (!c.AtEnd()) lines.add(c.NextBlock(), logLine);
    lines.finish(logLine);
    out.log("");
    cursor.off();
    c.Detach();
}

void DatabaseOperations::serverProperties(OperationOutput& out) {
    ServerPropertiesService& c = impl_->properties;

    out.clearLog();
    impl_->credentials(c);
    c.Attach();
    FetchServerProperties(c);
    const ServerProperties& p = c.properties;
    out.log(p.VersionText);
    out.log(p.ImplementationText);
    out.log(p.RootDirectory);
    out.log(p.SecurityDatabase);
}

}  // namespace dbtool::maintenance
