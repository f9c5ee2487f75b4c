// What an interrupted swap leaves, read back from the folder and put right.
#include <algorithm>

#include "maintenance/Operations.h"
#include "maintenance/RestoreSwap.h"

namespace dbtool::maintenance {

namespace {

constexpr const char* kFound = "Найдено прерванное восстановление: ";

// The aside names of an older version's swap: main.gdb.before-restore.new,
// .new.2, ...
std::vector<std::string> olderAsides(const RestoreFiles& files) {
    const std::string base = fs::fileNameOf(files.previous) + ".new";
    std::vector<std::string> found;
    for (const std::string& name : fs::namesIn(files.directory)) {
        if (name.compare(0, base.size(), base) != 0) continue;
        const std::string rest = name.substr(base.size());
        const bool numbered = rest.size() > 1 && rest[0] == '.' &&
                              std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
        const std::string path = files.directory + fs::separator + name;
        if ((rest.empty() || numbered) && fs::isRegularFile(path)) found.push_back(path);
    }
    std::sort(found.begin(), found.end());
    return found;
}

class Recovery {
public:
    Recovery(const RestoreFiles& f, RegionalClock& clock, const Say& say) : f_(f), clock_(clock), say_(say) {}

    // Renames without replacing, flushed; a failure is said and remembered.
    bool move(const std::string& from, const std::string& to) {
        std::string why;
        if (fs::renameNoReplace(from, to, 0, &why)) {
            fs::flushDirectory(f_.directory);
            return true;
        }
        say_("Не удалось переименовать " + from + " в " + to + ": " + why + ".");
        sound_ = false;
        return false;
    }

    // The file at `path` is the one the plan names: its identity, and its
    // version too, for an identity the system may have given a new file.
    static bool is(const std::string& path, const std::string& id, const std::string& version) {
        return !id.empty() && fs::fileIdentity(path) == id && fs::fileVersion(path) == version;
    }

    void plan(const SwapPlan& p) {
        const std::string kept = f_.directory + fs::separator + p.kept;
        const bool mainMissing = !fs::exists(f_.database);
        const bool restoringIsNew = is(f_.restoring, p.restored, p.restoredVersion);
        if (fs::fileIdentity(f_.database) == p.restored) {
            // The restored database took main.gdb's place by the exchange; the
            // one from before is still under the restore's name.
            // The identity alone: that file is alive, so no other has it.
            if (p.database.empty() || fs::fileIdentity(f_.restoring) != p.database) return;
            const std::string to = fs::exists(kept) ? NewBeforeCopyName(f_, stamp(), false) : kept;
            if (move(f_.restoring, to))
                say_(std::string(kFound) + "восстановленная база данных уже была на месте " + f_.database +
                     ", прежняя — в файле " + f_.restoring + ". Прежняя база данных перенесена в файл " + to + ".");
        } else if (mainMissing && restoringIsNew) {
            // The database from before had left main.gdb, the checked restored
            // one had not yet taken it.
            if (move(f_.restoring, f_.database))
                say_(std::string(kFound) + "файла " + f_.database + " не было; прежняя база данных в файле " + kept +
                     ", проверенная восстановленная переименована в " + f_.database + ".");
        } else if (mainMissing && is(kept, p.database, p.databaseVersion)) {
            if (move(kept, f_.database))
                say_(std::string(kFound) + "файла " + f_.database + " не было, восстановленного тоже; прежняя база " +
                     "данных из файла " + kept + " возвращена на место " + f_.database + ".");
        } else if (is(f_.database, p.database, p.databaseVersion) && restoringIsNew) {
            // Nothing renamed yet: main.gdb stays, the checked restore is kept.
            const std::string to = fs::freeName(f_.database + ".restored." + stamp());
            if (move(f_.restoring, to))
                say_(std::string(kFound) + "база данных " + f_.database + " не заменялась и осталась прежней; " +
                     "проверенная восстановленная база данных сохранена в файле " + to + ".");
        }
    }

    void olderVersionsSwap() {
        const std::vector<std::string> asides = olderAsides(f_);
        if (asides.empty()) return;
        if (fs::exists(f_.database)) {
            // Its swap had put the restored database in place: the one from
            // before gets its kept name.
            for (const std::string& a : asides) {
                const std::string to = keptName();
                if (move(a, to))
                    say_(std::string(kFound) + "прежняя база данных из файла " + a + " перенесена в файл " + to +
                         "; " + f_.database + " — восстановленная база данных.");
            }
            return;
        }
        if (asides.size() > 1) {
            std::string names;
            for (const auto& a : asides) names += (names.empty() ? "" : ", ") + a;
            say_("Файла " + f_.database + " нет, а прежних баз данных несколько (" + names +
                 "): какая из них нужна, не известно, ничего не изменено. Переименуйте нужную в " + f_.database + ".");
            sound_ = false;
            return;
        }
        // Stopped between its first two renames: the restored file was checked.
        if (fs::isRegularFile(f_.restoring)) {
            const std::string to = keptName();
            if (move(asides[0], to) && move(f_.restoring, f_.database))
                say_(std::string(kFound) + "файла " + f_.database + " не было; прежняя база данных перенесена из " +
                     asides[0] + " в файл " + to + ", проверенная восстановленная переименована в " + f_.database +
                     ".");
        } else if (move(asides[0], f_.database)) {
            say_(std::string(kFound) + "файла " + f_.database + " не было; прежняя база данных из файла " + asides[0] +
                 " возвращена на место " + f_.database + ".");
        }
    }

    void leftover() {
        if (!fs::exists(f_.restoring)) return;
        if (!fs::exists(f_.database)) {
            say_("Файла " + f_.database + " нет; файл " + f_.restoring +
                 " незаконченного восстановления не проверен и оставлен как есть.");
            return;
        }
        fs::EngineLock probe;
        const bool free = probe.take(f_.restoring);
        probe.release();
        if (free && fs::removeOnce(f_.restoring))
            say_("Удалён файл " + f_.restoring + " незаконченного восстановления.");
        else
            say_("Файл " + f_.restoring + " незаконченного восстановления ещё занят сервером; восстановление " +
                 "дождётся, пока сервер его отпустит.");
    }

    bool sound() const { return sound_; }

private:
    // The newest kept database's name when it is free, else a dated one.
    std::string keptName() {
        return fs::exists(f_.previous) ? NewBeforeCopyName(f_, stamp(), false) : f_.previous;
    }

    // Read only when a name needs it.
    std::string stamp() {
        if (stamp_.empty()) stamp_ = TimeStamp(clock_.now());
        return stamp_;
    }

    const RestoreFiles& f_;
    RegionalClock& clock_;
    std::string stamp_;
    const Say& say_;
    bool sound_ = true;
};

}  // namespace

bool RecoverSwap(const RestoreFiles& files, fs::ExclusiveFile& record, RegionalClock& clock, bool leftovers,
                 const Say& say) {
    Recovery r(files, clock, say);
    SwapPlan plan;
    if (ReadPlan(record.read(), plan)) r.plan(plan);
    r.olderVersionsSwap();
    if (leftovers) r.leftover();
    return r.sound();
}

SwapPlan TakeFolder(const RestoreFiles& files, fs::ExclusiveFile& record, RegionalClock& clock, const Say& say) {
    std::string why;
    switch (record.open(files.record, &why)) {
        case fs::ExclusiveFile::Open::Done: break;
        case fs::ExclusiveFile::Open::Busy: throw RestoreRefused(RestoreRefusal::RestoreRunning);
        case fs::ExclusiveFile::Open::Failed:
            throw RestoreRefused(RestoreRefusal::FilesUnsettled, {"Причина: " + files.record + ": " + why});
    }
    if (!RecoverSwap(files, record, clock, false, say)) throw RestoreRefused(RestoreRefusal::FilesUnsettled);
    SwapPlan last;
    ReadPlan(record.read(), last);
    // The restore clears main.gdb.restoring next: never when it is a database.
    if (!last.database.empty() && fs::fileIdentity(files.restoring) == last.database) {
        say("Файл " + files.restoring + " — прежняя база данных прошлого восстановления, он не удаляется.");
        throw RestoreRefused(RestoreRefusal::FilesUnsettled);
    }
    return last;
}

void RecoverInterruptedRestore(const std::string& databaseDirectory, RegionalClock& clock, const Say& say) {
    if (databaseDirectory.empty() || !fs::isDirectory(databaseDirectory)) return;
    const RestoreFiles files(DatabaseFile(databaseDirectory));
    fs::ExclusiveFile record;
    if (fs::exists(files.record)) {
        std::string why;
        switch (record.open(files.record, &why)) {
            case fs::ExclusiveFile::Open::Done: break;
            case fs::ExclusiveFile::Open::Busy:
                say("Идёт восстановление базы данных " + files.database + ": его файлы сейчас не проверялись.");
                return;
            case fs::ExclusiveFile::Open::Failed:
                say("Не удалось открыть " + files.record + ": " + why + ".");
                break;
        }
    }
    RecoverSwap(files, record, clock, true, say);
}

}  // namespace dbtool::maintenance
