#include "maintenance/Verify.h"

#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>

#include "maintenance/SafeRestore.h"
#include "maintenance/ServerHold.h"
#include "maintenance/Services.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/folder/Folder.h"
#include "platform/process/Process.h"
#include "platform/Text.h"

namespace dbtool::maintenance {

namespace {

constexpr std::uint8_t kRepair = 3;  // isc_action_svc_repair
constexpr std::uint32_t kResCreate = 0x2000;        // isc_spb_res_create: refuses an existing file
constexpr std::uint32_t kValidateFull = 0x01 | 0x80;  // isc_spb_rpr_validate_db | isc_spb_rpr_full

std::string directoryOf(const std::string& file) {
    const std::string parent = fs::parentOf(file);
    return parent.empty() ? std::string(".") : parent;
}

// A name nobody else uses: the process, a counter and the clock.
std::string scratchName(const std::string& directory) {
    static std::atomic<unsigned> serial{0};
    for (;;) {
        const auto tick = std::chrono::steady_clock::now().time_since_epoch().count() % 1000000;
        const std::string path = directory + fs::separator + "dbtool-verify-" + std::to_string(process::currentId()) +
                                 "-" + std::to_string(serial++) + "-" + std::to_string(tick) + ".scratch.fdb";
        if (!fs::exists(path)) return path;
    }
}

// The process id a scratch name begins with ("dbtool-verify-PID-..."); 0 when none.
std::uint32_t runOf(const std::string& name) {
    std::uint64_t id = 0;
    for (std::size_t i = std::char_traits<char>::length("dbtool-verify-"); i < name.size() && name[i] >= '0' &&
                                                                            name[i] <= '9' && id <= 0xFFFFFFFFull;
         ++i)
        id = id * 10 + static_cast<std::uint64_t>(name[i] - '0');
    return id > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(id);
}

// Scratch databases that an interrupted verification left (a power cut, a
// killed run) are ours by their name; one of a run still running, or one the
// server still has open, is a verification at work and stays (between its
// restore and its header check nobody holds the file).
void removeLeftovers(fs::Folder& folder) {
    for (const std::string& name : folder.names()) {
        constexpr std::string_view kEnd = ".scratch.fdb";
        if (name.rfind("dbtool-verify-", 0) != 0 || name.size() < kEnd.size() ||
            name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
            continue;
        const std::uint32_t run = runOf(name);
        if (run != 0 && run != process::currentId() && process::running(run)) continue;
        fs::Folder::FileInfo info;
        if (!folder.look(name, info) || !info.plain) continue;
        fs::EngineLock lock;
        if (!lock.take(folder.pathOf(name))) continue;
        folder.remove(name, nullptr);
    }
}

// The server may close the scratch database a moment after its answer.
bool removeScratch(fs::Folder& folder, const std::string& name, std::string& why) {
    for (int attempt = 0;; ++attempt) {
        if (folder.remove(name, &why)) return true;
        if (attempt == 10 || why.find(": not ") != std::string::npos) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void credentials(ServiceConnection& c, const Setting& setting, int connectTimeout) {
    std::vector<std::string> params = {"user_name=" + setting("user_name", "SYSDBA"),
                                       "password=" + setting("password", "")};
    if (connectTimeout > 0) params.push_back("connect_timeout=" + std::to_string(connectTimeout));
    c.setParams(params);
    c.setServerName("localhost");
}

// A restore that failed on the scratch database (no room, cannot be
// created) or could not open the backup at all has checked nothing. The
// server names the scratch by its resolved path (the folder reached through
// a link under another): its own unique name is what tells it.
bool aboutTheScratchOrTheFile(const std::exception& failure, const std::string& scratch) {
    constexpr fb::Status kIoError = 335544344;         // isc_io_error: names the file
    constexpr fb::Status kCannotOpenBackup = 336330817;  // gbak: cannot open backup file
    const auto* e = dynamic_cast<const ServerError*>(&failure);
    if (!e) return false;
    if (e->hasCode(kCannotOpenBackup)) return true;
    if (!e->hasCode(kIoError)) return false;
    const std::string& words = e->words();
    const std::string name = fs::fileNameOf(scratch) + "\"";
    for (std::size_t at = words.find(name); at != std::string::npos; at = words.find(name, at + 1))
        if (at > 0 && (words[at - 1] == '/' || words[at - 1] == '\\' || words[at - 1] == '"')) return true;
    return false;
}

void detachQuietly(ServiceConnection& c) {
    try {
        c.Detach();
    } catch (const std::exception&) {
    }
}

}  // namespace

std::string OneLine(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t from = 0; from <= text.size();) {
        std::size_t to = text.find_first_of("\r\n", from);
        if (to == std::string::npos) to = text.size();
        std::string l = text.substr(from, to - from);
        while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.pop_back();
        if (!l.empty()) lines.push_back(l);
        from = to + 1;
    }
    // A server error reads "frmMain.FIBBackup:", the SQL code's general text,
    // then the server's own texts: the last are the reason.
    if (lines.size() > 1 && lines.front().back() == ':' && lines.front().find(' ') == std::string::npos)
        lines.erase(lines.begin());
    if (lines.size() > 1 && lines.front().rfind("Unsuccessful execution caused by", 0) == 0)
        lines.erase(lines.begin());
    // The same name path in front of a one-line message: "frmMain.FIBBackup: ...".
    if (!lines.empty()) {
        std::string& first = lines.front();
        const std::size_t colon = first.find(": ");
        if (colon != std::string::npos && first.find(' ') == colon + 1 && first.find('.') < colon)
            first.erase(0, colon + 2);
    }
    std::string one;
    for (const auto& l : lines) one += (one.empty() ? "" : " ") + l;
    return one;
}

VerifyOutcome VerifyBackup(const VerifyRequest& given, const Setting& setting, fb::ClientLibrary& library,
                           const std::function<void(const std::string&)>& serverLine) {
    VerifyOutcome out;
    // The server resolves a relative path against its own folder.
    VerifyRequest request = given;
    request.backupFile = fs::absolutePath(given.backupFile);
    request.scratchDirectory = fs::absolutePath(given.scratchDirectory);
    if (!fs::isFile(request.backupFile)) {
        out.reason = "no such backup file: " + request.backupFile;
        return out;
    }
    const std::string directory =
        request.scratchDirectory.empty() ? directoryOf(request.backupFile) : request.scratchDirectory;
    if (!fs::isDirectory(directory)) {
        out.reason = "no such directory for the scratch database: " + directory;
        return out;
    }
    // The database folder is never written into: a slip there could cost main.gdb.
    if (fs::isFile(directory + fs::separator + "main.gdb")) {
        out.reason = "the scratch database would lie beside main.gdb in " + directory +
                     ": give another folder with --scratch-dir";
        return out;
    }
    // Opened once: the scratch's folder is not exchanged for a link meanwhile.
    fs::Folder folder;
    if (std::string why; !folder.open(directory, &why)) {
        out.reason = "the folder for the scratch database: " + why;
        return out;
    }
    removeLeftovers(folder);
    out.scratch = scratchName(folder.path());

    RestoreService restore("FIBVerify", library);
    credentials(restore, setting, request.connectTimeout);
    restore.Options = kResCreate;
    restore.PageSize = 0;  // the backup's own page size: the restore is only a test
    restore.BackupFile = {request.backupFile};
    restore.DatabaseName = {out.scratch};
    bool skipped = false;
    std::string skippedLine;
    restore.OnTextNotify = [&](ServiceConnection&, const std::string& line) {
        if (serverLine) serverLine(line);
        if (!skipped && RestoreLineReportsLostData(line)) {
            skipped = true;
            skippedLine = line;
        }
    };
    StatisticalService header("FIBVerifyCheck", library);
    credentials(header, setting, request.connectTimeout);
    ServiceConnection repair("FIBVerifyValidate", library);
    credentials(repair, setting, request.connectTimeout);

    bool started = false;
    try {
        restore.Attach();
        started = true;  // from here on the scratch file, if any, is the server's for us
        try {
            restore.StartAction();
        } catch (const ServerError& e) {
            out.made = !aboutTheScratchOrTheFile(e, out.scratch);
            throw;
        }
        restore.Detach();
        out.made = true;
        if (skipped) throw Error("the server skipped damaged data while restoring: " + skippedLine);

        const std::vector<std::string> lines = HeaderOfNewDatabase(header, out.scratch);
        header.Detach();
        if (!HeaderShowsFinishedRestore(lines))
            throw Error("the restore did not finish: the backup is incomplete (the restored database is "
                        "still shut down for maintenance)");

        if (request.validate) {
            // Like the header check, it follows the server's own closing of the file.
            RepeatWhileServerCloses([&] {
                if (!repair.attached()) repair.Attach();
                repair.StartAction([&] {
                    repair.setActionCode(kRepair);
                    StartRequest& r = repair.startRequest();
                    r.setAction(kRepair);
                    r.addString(spb::dbName, text::toServer(out.scratch));
                    r.addInteger(spb::options, kValidateFull);
                });
                while (!repair.AtEnd()) repair.NextLine();
                repair.Detach();
            });
        }
        out.passed = true;
        out.made = true;
    } catch (const std::exception& e) {
        // The disk may also fill at the header check or the validation.
        if (aboutTheScratchOrTheFile(e, out.scratch)) out.made = false;
        out.reason = OneLine(reasonOf(e));
        detachQuietly(restore);
        detachQuietly(header);
        detachQuietly(repair);
    }
    if (std::string why; started && fs::exists(out.scratch) && !removeScratch(folder, fs::fileNameOf(out.scratch), why)) {
        out.passed = false;
        out.reason += std::string(out.reason.empty() ? "" : "; ") + "the scratch database " + out.scratch +
                      " could not be removed: " + why;
    }
    return out;
}

}  // namespace dbtool::maintenance
