// The swap of a checked restore into main.gdb.
#include "maintenance/RestoreSwap.h"

#include <chrono>
#include <thread>

namespace dbtool::maintenance {

namespace {
// The server may close the file it has just written a moment late.
constexpr int kRetries = 10;

bool flushedSoon(const std::string& path, std::string* why) {
    for (int attempt = 0;; ++attempt) {
        if (fs::flushFile(path, why)) return true;
        if (attempt == kRetries) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
}  // namespace

std::vector<std::string> SwapIn(const RestoreFiles& files, SwapPlan plan, fs::ExclusiveFile& record) {
    const std::string kept = files.directory + fs::separator + plan.kept;
    std::string why;
    auto because = [&](const std::string& step) { return "Причина: " + step + ": " + why; };
    auto refused = [&](const std::string& step) { return RestoreRefused(RestoreRefusal::SwapFailed, {because(step)}); };
    std::vector<std::string> notes;
    // A rename is made; a folder that cannot be flushed leaves it to the system.
    auto flushFolder = [&] {
        if (!fs::flushDirectory(files.directory, &why))
            notes.push_back("Каталог " + files.directory + " не записан на диск сразу (" + why + ").");
    };

    // Nothing renamed yet: whatever fails here leaves main.gdb as it was.
    if (!flushedSoon(files.restoring, &why)) throw refused(files.restoring);
    plan.restored = fs::fileIdentity(files.restoring);
    plan.restoredVersion = fs::fileVersion(files.restoring);
    plan.database = fs::exists(files.database) ? fs::fileIdentity(files.database) : "";
    plan.databaseVersion = fs::fileVersion(files.database);
    if (plan.restored.empty() || (fs::exists(files.database) && plan.database.empty()))
        throw refused(plan.restored.empty() ? files.restoring : files.database);
    if (!record.rewrite(PlanText(plan), &why)) throw refused(files.record);
    if (!fs::flushDirectory(files.directory, &why)) throw refused(files.directory);

    if (plan.database.empty()) {
        if (!fs::renameNoReplace(files.restoring, files.database, kRetries, &why)) throw refused(files.restoring);
        flushFolder();
        return notes;
    }
    switch (fs::exchangeFiles(files.restoring, files.database, &why)) {
        case fs::Exchange::Done:
            // The restored database is main.gdb; the one from before is under
            // the restore's name until it gets its own.
            flushFolder();
            if (!fs::renameNoReplace(files.restoring, kept, 0, &why))
                notes.push_back("Прежняя база данных сохранена в файле " + files.restoring + ", не под именем " +
                                kept + " (" + why + ").");
            else
                flushFolder();
            return notes;
        case fs::Exchange::Failed: throw refused(files.restoring);
        case fs::Exchange::Unsupported: break;
    }
    // No exchange here: main.gdb takes its kept name, then the restored file
    // takes main.gdb; each rename is on disk before the next.
    if (!fs::renameNoReplace(files.database, kept, 0, &why)) throw refused(files.database);
    flushFolder();
    if (!fs::renameNoReplace(files.restoring, files.database, kRetries, &why)) {
        const std::string first = because(files.restoring);
        if (!fs::renameNoReplace(kept, files.database, kRetries, &why))
            throw RestoreRefused(RestoreRefusal::SwapUndoFailed,
                                 {first, because(kept), "Прежняя база данных в файле " + kept + ".",
                                  "Восстановленная база данных в файле " + files.restoring + "."});
        flushFolder();
        throw RestoreRefused(RestoreRefusal::SwapFailed, {first});
    }
    flushFolder();
    return notes;
}

std::vector<std::string> SwapKeeping(const RestoreFiles& files, const SwapPlan& plan, const SwapPlan& last,
                                     fs::ExclusiveFile& record, const Say& say) {
    if (!fs::exists(files.database)) return SwapIn(files, plan, record);
    SwapPlan p = plan;
    std::vector<std::string> notes;
    const std::string dated = DateTheNewest(files, last, plan.stamp, say);
    if (fs::exists(files.previous)) {
        // Something else has the name: the database from before gets a dated one.
        p.kept = fs::fileNameOf(NewBeforeCopyName(files, plan.stamp, plan.keptRestoreResult));
        notes.push_back("Прежняя база данных сохранена в файле " + files.directory + fs::separator + p.kept +
                        ": имя " + files.previous + " занято.");
    }
    try {
        for (std::string& line : SwapIn(files, p, record)) notes.push_back(std::move(line));
    } catch (const RestoreRefused& e) {
        // main.gdb is as it was: so is the newest kept database's name.
        if (!dated.empty() && fs::exists(files.database) && !fs::exists(files.previous))
            fs::renameNoReplace(dated, files.previous);
        throw;
    }
    return notes;
}

}  // namespace dbtool::maintenance
