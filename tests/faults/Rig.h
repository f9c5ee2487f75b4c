#pragma once
// What every row of the fault matrix stands on: its own directory with a copy
// of a prepared database and an earlier backup, the real window on the
// headless backend, the real client library (its service calls counted), the
// private server of the fixture and the means to hurt it, and the closing
// check that nothing of the user's was lost.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "app/MainForm.h"
#include "maintenance/History.h"
#include "maintenance/RestoreEstimate.h"
#include "platform/fbclient/ClientLibrary.h"
#include "platform/ui/Application.h"
#include "platform/ui/headless/HeadlessBackend.h"
#include "tests/integration/ServerFixture.h"
#include "tests/maintenance/FixedClock.h"
#include "tests/maintenance/FormFixture.h"

namespace dbtool::testing {

namespace stdfs = std::filesystem;
using Lines = std::vector<std::string>;

inline const char* kBackupStart = "***********старт бекапа *************";
inline const char* kBackupBegun = "**Резервное копирование начато базы:";
inline const char* kBackupDone = "**Резервное копирование закончено ";
inline const char* kBackupEnd = "***********ЗАВЕРШЕНИЕ бекапа *************";
inline const char* kRestoreStart = "***********старт восстановления *************";
inline const char* kRestoreEnd = "*********** ЗАВЕРШЕНО *************";
inline const char* kWrongLogin =
    "Unsuccessful execution caused by a system error that precludes successful execution of subsequent "
    "statements.\r\nYour user name and password are not defined. Ask your database administrator to set up a "
    "Firebird login.\r\n";

// ---- files -------------------------------------------------------------------------------

inline std::string readFile(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const stdfs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// FNV-1a over the file's bytes; "missing" for no file.
inline std::string fileHash(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return "missing";
    std::uint64_t h = 1469598103934665603ull;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            h ^= static_cast<unsigned char>(buf[i]);
            h *= 1099511628211ull;
        }
    }
    return std::to_string(h) + "/" + std::to_string(stdfs::file_size(p));
}

inline std::set<std::string> namesIn(const stdfs::path& dir) {
    std::set<std::string> r;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(dir, ec)) r.insert(e.path().filename().string());
    return r;
}

// The result of the last backup recorded in an Arhiv's history; "" for none.
inline std::string lastRecordedResult(const std::string& arhiv) {
    const auto records = maintenance::ReadHistory(maintenance::HistoryFile(arhiv));
    return records.empty() ? "" : records.back().result;
}

// Bytes of every value, line ends and NULs included, from a fixed seed.
inline std::string garbage(std::size_t n, std::uint32_t seed) {
    std::string r(n, '\0');
    for (auto& c : r) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return r;
}

// ---- the prepared databases ----------------------------------------------------------------

// Made once per run by the fixture (PrepareTemplates.cpp) in FAULTS_TEMPLATE_DIR.
enum class Template { Small, Big };

inline std::string templatePath(Template t, const char* ext) {
    return std::string(FAULTS_TEMPLATE_DIR) + (t == Template::Small ? "/small" : "/big") + ext;
}

// What a database holds, as the server reads it: row counts and a hash of every
// row of the data tables, the number of tables, inactive indexes (a restore
// cut short leaves them) and the shutdown state (likewise).
inline std::string fingerprintQuery(Template t) {
    const char* data =
        t == Template::Small
            ? " (select count(*) from goods) goods,"
              " (select sum(mod(hash(id || '|' || coalesce(name, '') || '|' || coalesce(price, 0)), 1000000007))"
              "  from goods) goods_hash,"
              " (select count(*) from cashiers) cashiers,"
              " (select sum(mod(hash(id || '|' || name), 1000000007)) from cashiers) cashiers_hash,"
              " (select count(*) from receipts) receipts,"
              " (select sum(mod(hash(id || '|' || goods_id || '|' || qty), 1000000007)) from receipts) receipts_hash,"
            : " (select count(*) from payload) payload,"
              " (select sum(mod(hash(id || '|' || a || '|' || b), 1000000007)) from payload) payload_hash,"
              " (select count(*) from shelf_60) shelf_60,";
    return std::string("set list on;\nselect") + data +
           " (select count(*) from rdb$relations where rdb$system_flag = 0) tables,"
           " (select count(*) from rdb$indices where rdb$index_inactive = 1) inactive_indexes,"
           " (select mon$shutdown_mode from mon$database) shutdown_mode"
           " from rdb$database;\n";
}

inline std::string fingerprint(const std::string& database, Template t) {
    ToolResult r = isql(database, fingerprintQuery(t));
    return r.status == 0 ? r.out : "isql failed: " + r.out;
}

inline std::string templateFingerprint(Template t) { return readFile(templatePath(t, ".fingerprint")); }

// ---- the client library, its service calls counted -------------------------------------------

struct ServiceCalls {
    std::atomic<int> attach{0}, start{0}, query{0}, detach{0};
    // Called with a query's items before the query goes to the server (on
    // the thread that makes it): a row's moment to act.
    std::function<void(const std::string& items)> beforeQuery;
};
inline ServiceCalls& serviceCalls() {
    static ServiceCalls c;
    return c;
}
// The real entry points behind the counters; one counted library at a time.
inline fb::EntryPoints& countedEntry() {
    static fb::EntryPoints e;
    return e;
}

inline fb::Status countedAttach(fb::Status* s, unsigned short n, const char* name, fb::Handle* h,
                                unsigned short l, const char* spb) {
    ++serviceCalls().attach;
    return countedEntry().isc_service_attach(s, n, name, h, l, spb);
}
inline fb::Status countedDetach(fb::Status* s, fb::Handle* h) {
    ++serviceCalls().detach;
    return countedEntry().isc_service_detach(s, h);
}
inline fb::Status countedStart(fb::Status* s, fb::Handle* h, fb::Handle* r, unsigned short l, const char* spb) {
    ++serviceCalls().start;
    return countedEntry().isc_service_start(s, h, r, l, spb);
}
inline fb::Status countedQuery(fb::Status* s, fb::Handle* h, fb::Handle* r, unsigned short sl, const char* send,
                               unsigned short rl, const char* req, unsigned short bl, char* buf) {
    ++serviceCalls().query;
    if (serviceCalls().beforeQuery) serviceCalls().beforeQuery(std::string(req, rl));
    return countedEntry().isc_service_query(s, h, r, sl, send, rl, req, bl, buf);
}

// The library of that file name, loaded as the program loads it, with each
// service call counted on its way through.
class CountingLibrary : public fb::ClientLibrary {
public:
    explicit CountingLibrary(const std::string& fileName) : real_(fb::makeClientLibrary(fileName)) {}
    std::string fileName() const override { return real_->fileName(); }
    const fb::EntryPoints& entryPoints() override {
        const fb::EntryPoints& e = real_->entryPoints();
        countedEntry() = e;
        entry_ = e;
        if (e.isc_service_attach) entry_.isc_service_attach = countedAttach;
        if (e.isc_service_detach) entry_.isc_service_detach = countedDetach;
        if (e.isc_service_start) entry_.isc_service_start = countedStart;
        if (e.isc_service_query) entry_.isc_service_query = countedQuery;
        return entry_;
    }

private:
    std::unique_ptr<fb::ClientLibrary> real_;
    fb::EntryPoints entry_;
};

// ---- the server ---------------------------------------------------------------------------

inline pid_t serverPid() {
    std::ifstream in(instanceDir() + "/firebird.pid");
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

inline bool processAlive(pid_t pid) {
    std::error_code ec;
    // A zombie has no executable any more; nor has a process that is gone.
    return pid > 0 && !stdfs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).empty();
}

// What the process has written so far (files and sockets alike).
inline std::uint64_t bytesWritten(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    for (std::string key; in >> key;) {
        std::uint64_t value = 0;
        in >> value;
        if (key == "wchar:") return value;
    }
    return 0;
}

inline void killServer(pid_t pid) {
    ::kill(pid, SIGKILL);
    for (int i = 0; i < 5000 && processAlive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The fixture's own script: start (also after a kill) and stop.
inline void serverCommand(const std::string& command) {
    ToolResult r = runTool({FAULTS_SERVER_SCRIPT, command, instanceDir()});
    ASSERT_EQ(r.status, 0) << command << ": " << r.out;
}

// Kills the server with SIGKILL once it has written `bytes` more than when
// this was made, while the operation of the main thread still runs.
class KillWhenServerHasWritten {
public:
    KillWhenServerHasWritten(pid_t pid, std::uint64_t bytes)
        : pid_(pid), base_(bytesWritten(pid)), bytes_(bytes), thread_([this] { watch(); }) {}
    ~KillWhenServerHasWritten() { operationEnded(); }
    // The main thread's operation has returned.
    void operationEnded() {
        ended_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool killedWhileRunning() const { return killedWhileRunning_; }
    std::uint64_t writtenAtKill() const { return writtenAtKill_; }

private:
    void watch() {
        while (!ended_) {
            const std::uint64_t written = bytesWritten(pid_) - base_;
            if (written >= bytes_) {
                killedWhileRunning_ = !ended_;
                writtenAtKill_ = written;
                killServer(pid_);
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    pid_t pid_;
    std::uint64_t base_, bytes_;
    std::atomic<bool> ended_{false}, killedWhileRunning_{false};
    std::atomic<std::uint64_t> writtenAtKill_{0};
    std::thread thread_;
};

// Calls `fn` with each line the memo receives, on the thread that adds it.
struct LineWatch : ui::ControlView {
    std::function<void(const std::string&)> fn;
    void lineAdded(const std::string& line) override {
        if (fn) fn(line);
    }
};

// ---- permissions as an unprivileged owner meets them ------------------------------------------

// Root passes every permission check; while this lives the calling thread
// does not (CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH leave its effective set),
// so a mode of 000 or 0555 binds it as it binds the shop's user.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutPermissionOverride() {
        if (active_) ::syscall(SYS_capset, &header_, saved_);
    }
    // False for root when its capabilities could not be lowered.
    bool binds() const { return active_ || ::geteuid() != 0; }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

// ---- the clock ----------------------------------------------------------------------------

// Every read a minute later than the one before, so that two backups never
// share a name by chance.
struct SteppingClock : FixedClock {
    SteppingClock() { t = LocalTime{2026, 3, 14, 10, 0, 5, 0, 6}; }
    LocalTime now() override {
        LocalTime r = t;
        if (++t.minute == 60) {
            t.minute = 0;
            ++t.hour;
        }
        return r;
    }
};

// ---- the rig ------------------------------------------------------------------------------

class Rig : public ::testing::Test {
public:
    stdfs::path dir;
    std::string ini;
    ui::HeadlessBackend ui;
    RunningPosService services;
    SteppingClock clock;
    std::unique_ptr<CountingLibrary> library;
    FormEnvironment env;
    std::unique_ptr<TfrmMain> form;
    std::string password;              // SYSDBA's, with "=" in it
    std::vector<std::string> secrets;  // nothing we show may hold these

    Template dbKind = Template::Small;
    std::string dbFingerprint;                   // what main.gdb must hold at the end
    std::map<std::string, std::string> earlier;  // backups made before the fault, and their hashes
    std::set<std::string> goodBackups;           // backups the window reported as made
    std::vector<std::string> mounts;             // unmounted at the end

    void SetUp() override {
        ASSERT_FALSE(instanceDir().empty()) << "FIREBIRD is not set: run through ctest (the fault fixtures)";
        const std::string why = readFile(instanceDir() + "/unavailable");
        if (!why.empty()) GTEST_SKIP() << "the server of these rows cannot run here: " << why;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info->name();
        for (auto& c : name)
            if (c == '/') c = '-';
        dir = stdfs::temp_directory_path() /
              ("dbtool-faults-" + name + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        stdfs::create_directories(dir / "db");
        stdfs::create_directories(dir / "config");
        // The server reaches the database directory also when it runs as another user.
        stdfs::permissions(dir, stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                                    stdfs::perms::others_read | stdfs::perms::others_exec);
        stdfs::permissions(dir / "db", stdfs::status(dir).permissions());
        ini = (dir / "config" / "dbtool.ini").string();
        password = sysdbaPassword();
        ASSERT_FALSE(password.empty());
        secrets = {password};
        library = std::make_unique<CountingLibrary>(fb::kDefaultLibraryName);
        ui::Application.setBackend(&ui);
        ui::Application.setTitle(kApplicationTitle);
        env.services = &services;
        env.iniFileName = ini;
        env.appIniPath = ini;
        env.clock = &clock;
        env.library = library.get();
        serverCommand("start");
    }

    void TearDown() override {
        form.reset();
        ui::Application.setBackend(nullptr);
        if (dir.empty()) return;  // skipped before anything was made
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
        serverCommand("start");  // the next row finds it running, whatever this one did
        std::error_code ec;
        for (const auto& e : stdfs::recursive_directory_iterator(dir, ec))
            if (e.is_directory(ec)) stdfs::permissions(e.path(), stdfs::perms::owner_all, stdfs::perm_options::add, ec);
        stdfs::remove_all(dir, ec);
    }

    std::string dbDir() const { return (dir / "db").string(); }
    std::string database() const { return dbDir() + "/main.gdb"; }
    std::string arhiv() const { return dbDir() + "/Arhiv"; }

    // main.gdb: a copy of a prepared database.
    void useDatabase(Template t) {
        stdfs::copy_file(templatePath(t, ".gdb"), database(), stdfs::copy_options::overwrite_existing);
        dbKind = t;
        dbFingerprint = templateFingerprint(t);
        ASSERT_EQ(dbFingerprint.find("isql failed"), std::string::npos) << dbFingerprint;
    }
    // main.gdb changed since its backups: one cashier more.
    void changeDatabase() {
        ToolResult r = isql(database(), "insert into cashiers values (3, 'Сидорова Анна'); commit;\n");
        ASSERT_EQ(r.status, 0) << r.out;
        dbFingerprint = fingerprint(database(), dbKind);
        ASSERT_NE(dbFingerprint, templateFingerprint(dbKind));
    }
    // A backup made before the fault, in Arhiv.
    std::string addEarlierBackup(const std::string& name, Template t) {
        stdfs::create_directories(arhiv());
        const std::string path = arhiv() + "/" + name;
        stdfs::copy_file(templatePath(t, ".gbk"), path, stdfs::copy_options::overwrite_existing);
        earlier[path] = fileHash(path);
        return path;
    }

    std::string settings(const std::string& user, const std::string& pw) const {
        return "[setup]\r\nuser_name=" + user + "\r\npassword=" + pw + "\r\n";
    }
    void writeSettings(const std::string& user, const std::string& pw) { writeFile(ini, settings(user, pw)); }
    void writeSettings() { writeSettings("SYSDBA", password); }

    // The window as the program makes it; `open` after `close` is the next start.
    void open() {
        ui::Application.setBackend(&ui);
        ui::Application.setTitle(kApplicationTitle);
        env.library = library.get();
        form = CreateMainForm(env);
        ui.events.clear();
        ui.boxes.clear();
        ui.cursors.clear();
    }
    void close() {
        form->doDestroy();
        form.reset();
    }
    // A whole run of the program: start-up, `whileOpen` as the operator's
    // session, close; boxes and events stay in `ui`.
    void runProgram(const std::function<void(TfrmMain&)>& whileOpen) {
        env.library = library.get();
        ui.whileRunning = [&](ui::TForm& f) { whileOpen(static_cast<TfrmMain&>(f)); };
        RunApplication(ui, env);
        ui.whileRunning = nullptr;
    }

    Lines log() const { return form->mBackup->lines().all(); }
    Lines memo1() const { return form->Memo1->lines().all(); }
    // "caption|text" of each box shown since `from`.
    Lines boxes(std::size_t from = 0) const {
        Lines r;
        for (std::size_t i = from; i < ui.boxes.size(); ++i) r.push_back(ui.boxes[i].caption + "|" + ui.boxes[i].text);
        return r;
    }
    static std::string defaultBox(const std::string& message) {
        return std::string(kApplicationTitle) + "|" + ui::withFinalStop(message);
    }
    static std::string errorDialog(const std::string& text) { return "Error|" + text; }

    // ---- the next operation works ----

    // A backup on `f` that succeeds: its five lines, no box, the new file in FE.
    void expectBackupWorks(TfrmMain& f) {
        const std::size_t lines = f.mBackup->lines().count(), shown = ui.boxes.size();
        f.BackupBTN->click();
        ASSERT_EQ(boxes(shown), Lines{});
        const std::string made = f.FE->text();
        const Lines all = f.mBackup->lines().all();
        EXPECT_EQ(Lines(all.begin() + static_cast<long>(lines), all.end()),
                  (Lines{kBackupStart, kBackupBegun + made, "", kBackupDone, kBackupEnd}));
        EXPECT_EQ(made.rfind(arhiv() + "/", 0), 0u) << made;
        EXPECT_TRUE(stdfs::is_regular_file(made)) << made;
        EXPECT_GT(stdfs::file_size(made), 0u);
        goodBackups.insert(made);
        EXPECT_EQ(ui.cursor, ui::crDefault);
    }
    void expectBackupWorks() { expectBackupWorks(*form); }

    // A restore on `f` from `backup`, whose database is `t`, that succeeds.
    void expectRestoreWorks(TfrmMain& f, const std::string& backup, Template t) {
        const std::size_t lines = f.mBackup->lines().count(), shown = ui.boxes.size();
        f.FE->setText(backup);
        f.restoreBTN->click();
        ASSERT_EQ(boxes(shown), Lines{}) << "Memo1: " << ::testing::PrintToString(f.Memo1->lines().all());
        const Lines all = f.mBackup->lines().all();
        ASSERT_EQ(all.size(), lines + 7);
        EXPECT_EQ(all[lines], kRestoreStart);
        EXPECT_EQ(all[lines + 6], kRestoreEnd);
        dbKind = t;
        dbFingerprint = templateFingerprint(t);
        EXPECT_EQ(fingerprint(database(), t), dbFingerprint);
    }
    void expectRestoreWorks(const std::string& backup, Template t) { expectRestoreWorks(*form, backup, t); }

    // The four server-properties lines, as fbsvcmgr reads them from the server.
    Lines serverLines() const {
        ToolResult r = runTool({"fbsvcmgr", "localhost:service_mgr", "info_server_version", "info_implementation",
                                "info_get_env", "info_user_dbpath"});
        Lines out;
        for (const auto& l : splitLines(r.out)) out.push_back(l.substr(l.find(": ") + 2));
        return out;
    }

    // ---- nothing lost ----

    // The database holds what it held; every earlier backup is byte for byte
    // as it was; Arhiv holds nothing but those and the backups that were
    // reported as made; the cursor is back; no secret is shown.
    void expectNothingLost() {
        EXPECT_EQ(fingerprint(database(), dbKind), dbFingerprint) << "the database changed";
        for (const auto& [path, hash] : earlier) EXPECT_EQ(fileHash(path), hash) << "earlier backup " << path;
        if (stdfs::is_directory(arhiv())) {
            for (const std::string& name : namesIn(arhiv())) {
                const std::string path = arhiv() + "/" + name;
                if (earlier.count(path) || goodBackups.count(path)) continue;
                if (name == maintenance::kHistoryFileName) continue;  // the record of the attempt
                if (name == maintenance::kRestoreSizeFileName) continue;  // the size of the last restore
                std::error_code ec;
                ADD_FAILURE() << "a failed backup left " << path << " (" << stdfs::file_size(path, ec)
                              << " bytes) in Arhiv, where it looks like a backup";
            }
        }
        EXPECT_EQ(ui.cursor, ui::crDefault);
        for (const std::string& secret : secrets) {
            for (const auto& b : ui.boxes) EXPECT_EQ(b.text.find(secret), std::string::npos) << b.text;
            if (form) {
                for (const auto& l : log()) EXPECT_EQ(l.find(secret), std::string::npos) << l;
                for (const auto& l : memo1()) EXPECT_EQ(l.find(secret), std::string::npos) << l;
            }
        }
    }
};

}  // namespace dbtool::testing
