// Backup, restore and statistics through our connection and handlers against
// the server's own clients (gbak, fbsvcmgr) on the same private server, in the
// same run, interleaved. Prints medians and their ratios.
//
// Needs FIREBIRD (and FIREBIRD_LOCK, FIREBIRD_TMP) of a running private
// server: bench/run.sh starts one. Arguments: a work directory, the size of
// the big database in MB (default 220), the number of runs (default 3).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/MainForm.h"
#include "maintenance/Maintenance.h"
#include "maintenance/Services.h"
#include "platform/fbclient/ClientLibrary.h"
#include "platform/services/NullServiceManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/headless/HeadlessBackend.h"

#include "bench/Bench.h"

extern char** environ;

using namespace dbtool;
namespace stdfs = std::filesystem;
using dbtool::bench::median;
using dbtool::bench::pairedRatio;
using dbtool::bench::seconds;
using dbtool::bench::sysdbaPassword;
using Clock = std::chrono::steady_clock;

namespace {

// A tool of the server with the credentials in its environment; output discarded
// unless asked for.
int run(const std::vector<std::string>& args, const std::string& input = "", std::string* out = nullptr) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("ISC_USER=SYSDBA");
    env.push_back("ISC_PASSWORD=" + sysdbaPassword());
    std::vector<char*> envp, argv;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string in = "/tmp/dbtool-bench-in-" + std::to_string(getpid());
    {
        std::ofstream f(in, std::ios::binary);
        f << input;
    }
    int p[2];
    if (pipe(p) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_adddup2(&fa, p[1], 2);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(p[0]);
    int st = 0;
    if (rc == 0) waitpid(pid, &st, 0);
    std::remove(in.c_str());
    if (out) *out = text;
    const int status = rc == 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (status != 0) std::cerr << args[0] << " failed: " << text.substr(0, 2000) << "\n";
    return status;
}



// Times `ours` and `theirs` `runs` times each, in pairs whose order alternates
// so that neither always finds the other's pages in the cache.
// `tidy`, untimed, follows every run.
void timePairs(int runs, const std::function<void()>& ours, const std::function<void()>& theirs,
               std::vector<double>& oursTimes, std::vector<double>& theirsTimes,
               const std::function<void()>& tidy = [] {}) {
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < 2; ++k) {
            if ((i + k) % 2 == 0)
                oursTimes.push_back(seconds(ours));
            else
                theirsTimes.push_back(seconds(theirs));
            tidy();
        }
    }
}


// Moves on by a second at each read, so every backup gets a name of its own.
struct SteppingClock : RegionalClock {
    LocalTime t{2014, 12, 21, 9, 0, 0, 0, 0};
    LocalTime now() override {
        LocalTime r = t;
        if (++t.second == 60) t.second = 0, ++t.minute;
        return r;
    }
    std::string shortDate(const LocalTime& x) override {
        char b[16];
        std::snprintf(b, sizeof b, "%02d.%02d.%04d", x.day, x.month, x.year);
        return b;
    }
    std::string longTime(const LocalTime& x) override {
        char b[16];
        std::snprintf(b, sizeof b, "%d:%02d:%02d", x.hour, x.minute, x.second);
        return b;
    }
};

struct Window {
    ui::HeadlessBackend backend;
    NullServiceManager services;
    SteppingClock clock;
    std::unique_ptr<fb::ClientLibrary> library = fb::makeClientLibrary();
    std::unique_ptr<TfrmMain> form;

    Window(const std::string& ini, const std::string& dbDir) {
        {
            std::ofstream f(ini, std::ios::binary);
            f << "[setup]\nuser_name=SYSDBA\npassword=" << sysdbaPassword() << "\n";
        }
        ui::Application.setBackend(&backend);
        FormEnvironment env;
        env.services = &services;
        env.clock = &clock;
        env.library = library.get();
        env.iniFileName = env.appIniPath = ini;
        form = CreateMainForm(env);
        form->DE->setText(dbDir);
        backend.boxes.clear();
    }
    void check(const char* what) {
        if (!backend.boxes.empty()) {
            std::cerr << what << ": box " << backend.boxes.back().text << "\n";
            std::exit(1);
        }
    }
};

void makeBigDatabase(const std::string& path, int megabytes) {
    // About 230 bytes a row on 8 KB pages.
    const long rows = static_cast<long>(megabytes) * 1024L * 1024L / 260L;
    std::ostringstream s;
    s << "create database 'localhost:" << path << "' page_size 8192 default character set UTF8;\n"
      << "create table receipts (id bigint not null primary key, shop integer, opened timestamp,"
      << " note varchar(200), total numeric(15,2));\n"
      << "commit;\nset term ^;\n"
      << "execute block as declare i bigint = 0; begin\n"
      << "  while (i < " << rows << ") do begin\n"
      << "    insert into receipts values (:i, mod(:i, 97), dateadd(:i second to timestamp '2014-01-01'),"
      << " 'Чек ' || :i || ' ' || rpad('', 150, 'abcdefghij'), :i * 0.37);\n"
      << "    i = i + 1;\n  end\nend^\nset term ;^\ncommit;\n";
    if (run({"isql-fb", "-q"}, s.str()) != 0) std::exit(1);
}

void makeManyTables(const std::string& path, int tables) {
    std::ostringstream s;
    s << "create database 'localhost:" << path << "' page_size 4096 default character set UTF8;\n";
    for (int i = 0; i < tables; ++i)
        s << "create table t" << i << " (id integer not null primary key, name varchar(40));\n";
    s << "commit;\n";
    for (int i = 0; i < tables; ++i)
        s << "insert into t" << i << " values (1, 'строка'); insert into t" << i << " values (2, 'ещё');\n";
    s << "commit;\n";
    if (run({"isql-fb", "-q"}, s.str()) != 0) std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("FIREBIRD")) {
        std::cerr << "FIREBIRD is not set: run bench/run.sh\n";
        return 2;
    }
    const stdfs::path work = stdfs::absolute(argc > 1 ? stdfs::path(argv[1]) : stdfs::temp_directory_path() / "dbtool-bench");
    const int megabytes = argc > 2 ? std::atoi(argv[2]) : 220;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    stdfs::remove_all(work);
    stdfs::create_directories(work / "db");
    const std::string db = (work / "db" / "main.gdb").string();

    std::cout << "generating a database of about " << megabytes << " MB ..." << std::flush;
    const double gen = seconds([&] { makeBigDatabase(db, megabytes); });
    std::cout << " " << stdfs::file_size(db) / (1024 * 1024) << " MB in " << gen << " s\n";

    Window w((work / "dbtool.ini").string(), (work / "db").string());
    const std::string gbakFile = (work / "gbak.gbk").string();
    std::vector<double> ours, theirs;
    std::string lastBackup;
    timePairs(
        runs,
        [&] {
            w.form->BackupBTN->click();
            w.check("backup");
        },
        [&] {
            stdfs::remove(gbakFile);
            run({"gbak", "-b", "-se", "localhost:service_mgr", db, gbakFile});
        },
        ours, theirs,
        [&] {
            // Only the newest of our backups stays: the disk holds a few of them.
            if (w.form->FE->text() != lastBackup) {
                if (!lastBackup.empty()) stdfs::remove(lastBackup);
                lastBackup = w.form->FE->text();
            }
        });
    std::printf("backup   %d runs: ours median %.2f s, gbak -b -se median %.2f s, ratio %.3f, paired %.3f"
                " (%s MB backup)\n",
                runs, median(ours), median(theirs), median(ours) / median(theirs), pairedRatio(ours, theirs),
                std::to_string(stdfs::file_size(lastBackup) / (1024 * 1024)).c_str());

    // Restore: ours replaces main.gdb from our backup; gbak replaces a second database.
    const std::string other = (work / "other.gdb").string();
    ours.clear();
    theirs.clear();
    timePairs(
        runs,
        [&] {
            w.form->restoreBTN->click();
            w.check("restore");
        },
        // The same page size as ours (4096), so both do the same work.
        [&] { run({"gbak", "-c", "-rep", "-p", "4096", "-se", "localhost:service_mgr", lastBackup, other}); }, ours,
        theirs, [] {
            // DBTOOL_BENCH_SYNC=1: every run starts with nothing left to write back. Otherwise
            // the database ours keeps is written back during the next runs, while the one
            // gbak -rep replaces next is unlinked with its pages still unwritten.
            if (std::getenv("DBTOOL_BENCH_SYNC")) ::sync();
        });
    std::printf("restore  %d runs: ours median %.2f s, gbak -c -rep -p 4096 -se median %.2f s, ratio %.3f,"
                " paired %.3f\n",
                runs, median(ours), median(theirs), median(ours) / median(theirs), pairedRatio(ours, theirs));
    stdfs::remove(other);
    stdfs::remove(lastBackup);
    stdfs::remove(gbakFile);
    // The databases kept from before the restores, and the swap's plan.
    for (const auto& e : stdfs::directory_iterator(work / "db"))
        if (e.path().filename().string().rfind("main.gdb.", 0) == 0) stdfs::remove(e.path());

    // What the restore's own steps cost (the header check, two attached-
    // databases queries, the renames), against the bare request of the same
    // bytes in place, sent in this process through the same connection class.
    stdfs::create_directories(work / "small");
    const std::string smallDb = (work / "small" / "main.gdb").string();
    const std::string smallBackup = (work / "small.gbk").string();
    const std::string smallOther = (work / "small-other.gdb").string();
    makeManyTables(smallDb, 20);
    run({"gbak", "-b", "-se", "localhost:service_mgr", smallDb, smallBackup});
    w.form->DE->setText((work / "small").string());
    w.form->FE->setText(smallBackup);
    maintenance::RestoreService bare("bench", *w.library);
    bare.setParams({"user_name=SYSDBA", "password=" + sysdbaPassword()});
    bare.setServerName("localhost");
    bare.Options = maintenance::spb::resReplace;
    bare.BackupFile = {smallBackup};
    bare.DatabaseName = {smallOther};
    bare.OnTextNotify = [](maintenance::ServiceConnection&, const std::string&) {};
    ours.clear();
    theirs.clear();
    const int smallRuns = std::max(runs, 15);
    for (int i = 0; i < smallRuns; ++i) {
        ours.push_back(seconds([&] { w.form->restoreBTN->click(); }));
        w.check("small restore");
        theirs.push_back(seconds([&] {
            bare.Attach();
            bare.StartAction();
            bare.Detach();
        }));
    }
    std::printf("restore  %d runs of a %s KB database: ours median %.1f ms, the bare request in place median %.1f ms,"
                " difference %.1f ms\n",
                smallRuns, std::to_string(stdfs::file_size(smallDb) / 1024).c_str(), median(ours) * 1e3,
                median(theirs) * 1e3, (median(ours) - median(theirs)) * 1e3);

    // Statistics of 500 and 2 000 tables.
    for (const int tables : {500, 2000}) {
        const stdfs::path statsDir = work / ("stats-" + std::to_string(tables));
        stdfs::create_directories(statsDir);
        const std::string statsDb = (statsDir / "main.gdb").string();
        makeManyTables(statsDb, tables);
        w.form->DE->setText(statsDir.string());
        ours.clear();
        theirs.clear();
        std::size_t lines = 0;
        const int statRuns = std::max(runs, 5);
        for (int i = 0; i < statRuns; ++i) {
            ours.push_back(seconds([&] { w.form->InfoBTN->click(); }));
            w.check("statistics");
            lines = w.form->mBackup->lines().count();
            std::string out;
            theirs.push_back(seconds([&] {
                run({"fbsvcmgr", "localhost:service_mgr", "action_db_stats", "dbname", statsDb}, "", &out);
            }));
        }
        std::printf("stats    %d runs, %d tables, %zu lines: ours median %.3f s, fbsvcmgr median %.3f s, ratio %.3f"
                    " (%.1f us a line)\n",
                    statRuns, tables, lines, median(ours), median(theirs), median(ours) / median(theirs),
                    median(ours) / static_cast<double>(lines) * 1e6);
    }
    stdfs::remove_all(work);
    return 0;
}
