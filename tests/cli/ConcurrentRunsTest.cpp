// Several `dbtool backup` at once, or killed in the middle: every run gets a
// file of its own, every history line is true to its own file (name, size,
// verdict), no file under a backup's name is ever incomplete, and what a
// killed run left is removed by a later run once the server has let go.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "tests/cli/CliFixture.h"

using namespace dbtool;
using namespace dbtool::testing;
using namespace dbtool::maintenance;
namespace stdfs = std::filesystem;

namespace {

class ConcurrentRuns : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        if (HasFatalFailure()) return;
        createDatabase(database(), 20000);
    }
    // Runs started at once, each with its own output files.
    std::vector<Ran> together(int n) {
        std::vector<pid_t> pids;
        std::vector<stdfs::path> outs;
        for (int i = 0; i < n; ++i) {
            outs.push_back(dir / ("run" + std::to_string(i)));
            pids.push_back(startInto(outs.back()));
        }
        std::vector<Ran> ran;
        for (int i = 0; i < n; ++i) ran.push_back(finishFrom(pids[i], outs[i]));
        return ran;
    }
    pid_t startInto(const stdfs::path& out) {
        const pid_t pid = start({"backup"});
        // start() writes to dir/stdout and dir/stderr; each run keeps its own.
        stdfs::rename(dir / "stdout", out.string() + ".out");
        stdfs::rename(dir / "stderr", out.string() + ".err");
        return pid;
    }
    Ran finishFrom(pid_t pid, const stdfs::path& out) {
        Ran r;
        int st = 0;
        waitpid(pid, &st, 0);
        r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = readAll(out.string() + ".out");
        r.err = readAll(out.string() + ".err");
        return r;
    }
    // Every record names a file of its own whose size is the record's, and
    // every backup on disk has one record.
    void expectEachLineTrueToItsFile(std::size_t runs) {
        const auto records = ReadHistory(history());
        ASSERT_EQ(records.size(), runs);
        std::set<std::string> files;
        for (const auto& r : records) {
            EXPECT_EQ(r.result, kResultOk) << r.reason;
            EXPECT_TRUE(files.insert(r.file).second) << "two lines for " << r.file;
            ASSERT_TRUE(stdfs::exists(r.file)) << r.file;
            EXPECT_EQ(stdfs::file_size(r.file), r.size) << r.file;
        }
        const auto onDisk = backupsIn(arhiv());
        EXPECT_EQ(std::set<std::string>(onDisk.begin(), onDisk.end()), files);
        for (const auto& n : namesIn(arhiv())) EXPECT_EQ(n.find(".part"), std::string::npos) << n;
    }
    // No process has `path` open any more (the server went on writing a
    // killed run's file for a while).
    static bool openBySomeone(const std::string& path) {
        DIR* proc = opendir("/proc");
        if (!proc) return false;
        bool open = false;
        while (const dirent* p = readdir(proc)) {
            if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
            const std::string fds = std::string("/proc/") + p->d_name + "/fd";
            std::error_code ec;
            for (const auto& fd : stdfs::directory_iterator(fds, ec)) {
                std::error_code e;
                if (stdfs::read_symlink(fd.path(), e).string() == path) open = true;
            }
        }
        closedir(proc);
        return open;
    }
};

TEST_F(ConcurrentRuns, ThreeAtOnceEachVerifyAndRecordTheirOwnFile) {
    const auto ran = together(3);
    for (const Ran& r : ran) {
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("verification: passed"), std::string::npos) << r.out;
    }
    expectEachLineTrueToItsFile(3);
    for (const auto& r : ReadHistory(history())) EXPECT_EQ(r.verification, kVerifyPassed);
}

// The second run starts while the server writes the first one's backup.
TEST_F(ConcurrentRuns, ARunStartedDuringAnothersBackupNeverTakesItsFile) {
    settings("[backup]\nkeep=1\n");
    const pid_t first = startInto(dir / "first");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto writing = [&] {
        for (const auto& n : namesIn(arhiv())) {
            std::error_code ec;  // made empty by the run, written by the server
            if (n.find(".part") != std::string::npos && stdfs::file_size(arhiv() + "/" + n, ec) > 0 && !ec) return true;
        }
        return false;
    };
    while (!writing() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(writing()) << "the first backup never began";
    const pid_t second = startInto(dir / "second");
    const Ran a = finishFrom(first, dir / "first"), b = finishFrom(second, dir / "second");
    EXPECT_EQ(a.code, 0) << a.out << a.err;
    EXPECT_EQ(b.code, 0) << b.out << b.err;
    const auto records = ReadHistory(history());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].file, records[1].file);
    for (const auto& r : records) {
        EXPECT_EQ(r.verification, kVerifyPassed);
        // keep=1 may have deleted the older one after the newer passed; a
        // file that is still there is the record's own.
        if (stdfs::exists(r.file)) EXPECT_EQ(stdfs::file_size(r.file), r.size) << r.file;
    }
}

// One run after another, as fast as they go: same-second names never replace
// each other (the next gets " (2)").
TEST_F(ConcurrentRuns, RunsOneAfterAnotherKeepEveryBackup) {
    settings("[backup]\nverify=0\n");
    for (int i = 0; i < 3; ++i) {
        const Ran r = dbtool({"backup"});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
    }
    expectEachLineTrueToItsFile(3);
}

// Eight at once on a database folder without Arhiv: all make it, none fails
// on the folder another run made a moment earlier.
TEST_F(ConcurrentRuns, EightAtOnceOnAFolderWithoutArhiv) {
    settings("[backup]\nverify=0\nkeep=100\n");
    ASSERT_FALSE(stdfs::exists(arhiv()));
    const auto ran = together(8);
    for (const Ran& r : ran) EXPECT_EQ(r.code, 0) << r.out << r.err;
    expectEachLineTrueToItsFile(8);
}

// SIGKILL in the middle of the backup step: no file under a backup's name,
// no line; the next run removes the unfinished file once the server has let
// go of it, and says so.
TEST_F(ConcurrentRuns, AKilledRunsFileIsRemovedByTheNextRun) {
    settings("[backup]\nverify=0\n");
    const pid_t pid = start({"backup"});
    ASSERT_NE(pid, 0);
    std::string part;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (part.empty() && std::chrono::steady_clock::now() < until) {
        // The run makes the part empty before the server writes into it: killed
        // once the server has begun.
        for (const auto& n : namesIn(arhiv())) {
            std::error_code ec;
            if (n.find(".part") != std::string::npos && stdfs::file_size(arhiv() + "/" + n, ec) > 0 && !ec)
                part = arhiv() + "/" + n;
        }
        if (part.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(part.empty()) << "the backup never began";
    kill(pid, SIGKILL);
    finish(pid);
    EXPECT_TRUE(backupsIn(arhiv()).empty()) << "a file under a backup's name";
    EXPECT_FALSE(stdfs::exists(history()));
    // Held: the next run starts once the server no longer writes the file.
    const auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (stdfs::exists(part) && openBySomeone(part) && std::chrono::steady_clock::now() < quiet)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(stdfs::exists(part) && openBySomeone(part)) << "the server kept the file open";

    const bool left = stdfs::exists(part);
    const Ran next = dbtool({"backup"});
    ASSERT_EQ(next.code, 0) << next.out << next.err;
    EXPECT_FALSE(stdfs::exists(part));
    if (left) {
        EXPECT_NE(next.out.find("removed the unfinished file of an interrupted run: " + part), std::string::npos)
            << next.out;
    }
    expectEachLineTrueToItsFile(1);
}

}  // namespace
