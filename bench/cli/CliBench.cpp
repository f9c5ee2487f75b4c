// The command line against the server's own client on the same private
// server, interleaved in one run: `dbtool backup` against gbak -b, `dbtool
// verify` against a bare gbak restore of the same backup; and rotation over
// an Arhiv of 1 000 backups. Prints medians and ratios.
//
// Needs FIREBIRD (and FIREBIRD_LOCK, FIREBIRD_TMP) of a running private
// server: bench/cli/run.sh starts one. Arguments: a work directory, the
// database's size in MB (default 250), the number of runs (default 3).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "maintenance/BackupFiles.h"
#include "maintenance/History.h"
#include "maintenance/Rotation.h"
#include "platform/folder/Folder.h"

#include "bench/Bench.h"

extern char** environ;

using namespace dbtool::maintenance;
namespace stdfs = std::filesystem;
using dbtool::bench::median;
using dbtool::bench::pairedRatio;
using dbtool::bench::seconds;
using dbtool::bench::sysdbaPassword;
using Clock = std::chrono::steady_clock;

namespace {

// A program with `extra` in its environment, stdin from `input`, output discarded.
int run(const std::vector<std::string>& args, const std::vector<std::string>& extra = {},
        const std::string& input = "") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> envp, argv;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = args;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string in = "/tmp/dbtool-bench-cli-in-" + std::to_string(getpid());
    std::ofstream(in, std::ios::binary) << input;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    std::remove(in.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::vector<std::string> credentials() { return {"ISC_USER=SYSDBA", "ISC_PASSWORD=" + sysdbaPassword()}; }


// "2.41 2.50 2.62": every run, for the spread.
std::string each(const std::vector<double>& v) {
    std::string s;
    for (double x : v) {
        char b[32];
        std::snprintf(b, sizeof b, "%s%.2f", s.empty() ? "" : " ", x);
        s += b;
    }
    return s;
}



void must(int rc, const char* what) {
    if (rc != 0) {
        std::fprintf(stderr, "%s failed (exit code %d)\n", what, rc);
        std::exit(1);
    }
}

void makeDatabase(const std::string& path, int megabytes) {
    // About 260 bytes a row on 8 KB pages.
    const long rows = static_cast<long>(megabytes) * 1024L * 1024L / 260L;
    std::string s = "create database 'localhost:" + path + "' page_size 8192 default character set UTF8;\n"
                    "create table receipts (id bigint not null primary key, shop integer, opened timestamp,"
                    " note varchar(200), total numeric(15,2));\n"
                    "commit;\nset term ^;\n"
                    "execute block as declare i bigint = 0; begin\n"
                    "  while (i < " + std::to_string(rows) + ") do begin\n"
                    "    insert into receipts values (:i, mod(:i, 97), dateadd(:i second to timestamp '2014-01-01'),"
                    " 'Чек ' || :i || ' ' || rpad('', 150, 'abcdefghij'), :i * 0.37);\n"
                    "    i = i + 1;\n  end\nend^\nset term ;^\ncommit;\n";
    must(run({"isql-fb", "-q"}, credentials(), s), "isql-fb");
}

void removeBackups(const stdfs::path& arhiv) {
    std::error_code ec;
    stdfs::remove_all(arhiv, ec);
}

// An Arhiv of `n` backups this tool made (regional names, one a minute) and
// their history, all verified.
void prepareArhiv(const stdfs::path& arhiv, int n) {
    stdfs::remove_all(arhiv);
    stdfs::create_directories(arhiv);
    const std::string history = HistoryFile(arhiv.string());
    std::string lines;
    for (int i = 0; i < n; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%02d.%02d.2026 %d_%02d_00.gbk", 1 + i % 28, 1 + i / 28 % 12, i / 60 % 24,
                      i % 60);
        const std::string file = (arhiv / name).string();
        std::ofstream(file, std::ios::binary) << "a backup";
        BackupRecord r;
        r.start = r.end = IsoTimeUtc(1767225600 + i * 60);
        r.database = (arhiv.parent_path() / "main.gdb").string();
        r.file = file;
        r.size = 8;
        r.duration = 1.5;
        r.result = kResultOk;
        r.verification = kVerifyPassed;
        lines += FormatRecord(r) + "\n";
    }
    std::ofstream(history, std::ios::binary) << lines;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("FIREBIRD")) {
        std::fprintf(stderr, "FIREBIRD is not set: run bench/cli/run.sh\n");
        return 2;
    }
    const stdfs::path work =
        stdfs::absolute(argc > 1 ? stdfs::path(argv[1]) : stdfs::temp_directory_path() / "dbtool-bench-cli");
    const int megabytes = argc > 2 ? std::atoi(argv[2]) : 250;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    stdfs::remove_all(work);
    stdfs::create_directories(work / "db");
    stdfs::create_directories(work / "cfg" / "dbtool");
    stdfs::create_directories(work / "gbak");
    const std::string db = (work / "db" / "main.gdb").string();
    const stdfs::path arhiv = work / "db" / "Arhiv";
    const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (work / "cfg").string()};
    auto settings = [&](const std::string& backup) {
        std::ofstream(work / "cfg" / "dbtool" / "dbtool.ini", std::ios::binary)
            << "[setup]\nuser_name=SYSDBA\npassword=" << sysdbaPassword() << "\n[frmMain]\nDE=" << (work / "db").string()
            << "\n[backup]\n" << backup;
    };

    std::printf("generating a database of about %d MB ...", megabytes);
    std::fflush(stdout);
    const double gen = seconds([&] { makeDatabase(db, megabytes); });
    std::printf(" %ju MB in %.1f s\n", static_cast<std::uintmax_t>(stdfs::file_size(db) / (1024 * 1024)), gen);

    // backup: the whole command (settings, backup, history; no verification)
    // against gbak writing the same database's backup.
    settings("verify=0\nkeep=1000\n");
    const std::string gbakFile = (work / "gbak" / "gbak.gbk").string();
    std::vector<double> ours, theirs;
    // Each goes first in every other run: the one after pays for the other's
    // writes still going to the disk.
    auto ourBackup = [&] {
        removeBackups(arhiv);
        ours.push_back(seconds([&] { must(run({DBTOOL_EXE, "backup"}, env), "dbtool backup"); }));
    };
    auto gbakBackup = [&] {
        stdfs::remove(gbakFile);
        theirs.push_back(seconds([&] {
            must(run({"gbak", "-b", "-se", "localhost:service_mgr", db, gbakFile}, credentials()), "gbak -b");
        }));
    };
    for (int i = 0; i < runs; ++i) {
        if (i % 2) {
            gbakBackup();
            ourBackup();
        } else {
            ourBackup();
            gbakBackup();
        }
    }
    std::printf("backup   %d runs: dbtool backup median %.2f s, gbak -b -se median %.2f s, ratio %.3f, paired %.3f"
                " (%.0f MB backup)\n",
                runs, median(ours), median(theirs), median(ours) / median(theirs), pairedRatio(ours, theirs),
                static_cast<double>(stdfs::file_size(gbakFile)) / (1024 * 1024));
    std::printf("         dbtool %s\n         gbak   %s\n", each(ours).c_str(), each(theirs).c_str());

    // What the backup adds after the server: the file just written by the
    // server flushed, renamed without replacing, the folder flushed.
    std::vector<double> flushes;
    for (int i = 0; i < runs; ++i) {
        gbakBackup();
        dbtool::fs::Folder folder;
        if (!folder.open((work / "gbak").string(), nullptr)) break;
        const Placed placed = PlaceBackup(folder, "gbak.gbk", "placed.gbk", db);
        if (!placed.done) break;
        flushes.push_back(placed.flushMs);
        stdfs::rename(work / "gbak" / "placed.gbk", gbakFile);
    }
    std::printf("flushes of a fresh backup before its rename, %zu runs: median %.1f ms (%s)\n", flushes.size(),
                flushes.empty() ? 0.0 : median(flushes), each(flushes).c_str());

    // verify: restore into a scratch database, its checks, its removal,
    // against gbak restoring the same backup (at its own page size, as
    // verify does) into a new file.
    std::string backup;
    for (const auto& e : stdfs::directory_iterator(arhiv))
        if (e.path().extension() == ".gbk") backup = e.path().string();
    const std::string restored = (work / "gbak" / "restored.fdb").string();
    ours.clear();
    theirs.clear();
    auto ourVerify = [&] {
        ours.push_back(seconds([&] { must(run({DBTOOL_EXE, "verify", backup}, env), "dbtool verify"); }));
    };
    auto gbakRestore = [&] {
        theirs.push_back(seconds([&] {
            must(run({"gbak", "-c", "-se", "localhost:service_mgr", backup, restored}, credentials()), "gbak -c");
        }));
        stdfs::remove(restored);
    };
    for (int i = 0; i < runs; ++i) {
        if (i % 2) {
            gbakRestore();
            ourVerify();
        } else {
            ourVerify();
            gbakRestore();
        }
    }
    std::printf("verify   %d runs: dbtool verify median %.2f s, gbak -c -se median %.2f s, ratio %.3f, paired %.3f\n",
                runs, median(ours), median(theirs), median(ours) / median(theirs), pairedRatio(ours, theirs));
    std::printf("         dbtool %s\n         gbak   %s\n", each(ours).c_str(), each(theirs).c_str());
    ours.clear();
    for (int i = 0; i < runs; ++i)
        ours.push_back(seconds([&] { must(run({DBTOOL_EXE, "verify", "--validate", backup}, env), "verify --validate"); }));
    std::printf("verify --validate %d runs: median %.2f s (the server's full validation added)\n", runs, median(ours));

    // rotation over 1 000 backups: read the history, plan, delete 986.
    const stdfs::path big = work / "rotation" / "Arhiv";
    std::vector<double> rotate, plan;
    std::size_t removed = 0;
    for (int i = 0; i < std::max(runs, 5); ++i) {
        prepareArhiv(big, 1000);
        plan.push_back(seconds([&] { PlanRotation(ReadHistory(HistoryFile(big.string())), big.string(), 1000); }));
        rotate.push_back(seconds([&] {
            removed = ApplyRotation(PlanRotation(ReadHistory(HistoryFile(big.string())), big.string(), 14)).removed.size();
        }));
    }
    std::printf("rotation of 1000 backups, %zu runs: read and plan (nothing to delete) median %.1f ms; "
                "read, plan and delete %zu median %.1f ms\n",
                rotate.size(), median(plan) * 1000, removed, median(rotate) * 1000);
    stdfs::remove_all(work);
    return 0;
}
