// A restore killed with SIGKILL while the server writes, then at once another
// restore: the server may go on writing the killed one's file for a while;
// the next restore waits for it, removes it, and restores.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <memory>
#include <thread>

#include "maintenance/Maintenance.h"
#include "maintenance/Operations.h"
#include "platform/fbclient/ClientLibrary.h"
#include "platform/filesystem/FileSystem.h"
#include "tests/integration/ServerFixture.h"
#include "tests/maintenance/FixedClock.h"
#include "tests/maintenance/FormFixture.h"

using namespace dbtool;
using namespace dbtool::testing;
namespace stdfs = std::filesystem;

extern char** environ;

namespace {

class KilledRestore : public FormFixture {
protected:
    std::unique_ptr<fb::ClientLibrary> library = fb::makeClientLibrary();
    FixedClock clock;
    std::string backup;

    void SetUp() override {
        ASSERT_FALSE(instanceDir().empty()) << "FIREBIRD is not set: run through ctest (the server fixture)";
        FormFixture::SetUp();
        writeSettings("SYSDBA", sysdbaPassword());
        clock.t = LocalTime{2014, 12, 21, 9, 5, 3, 0, 0};
        createDatabase(database(), 5);
        current = contents(database());
        openFormWithMaintenance(*library, clock);
        form->DE->setText(dbDir());
    }
    void source(int rows) {
        const std::string source = (dir / "source.gdb").string();
        backup = (dir / "source.gbk").string();
        createDatabase(source, rows);
        ToolResult r = runTool({"gbak", "-b", "-se", "localhost:service_mgr", source, backup});
        ASSERT_EQ(r.status, 0) << r.out;
        restored = contents(source);
        form->FE->setText(backup);
    }
    std::string database() const { return dbDir() + "/main.gdb"; }
    std::string restoring() const { return database() + ".restoring"; }

    // A restore in a child process, killed once the server has written 1 MB
    // of the new database. False when it ended before.
    bool killedRestore() {
        int in[2];
        if (pipe(in) != 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        std::string program = RESTORE_CHILD, folder = dbDir(), file = backup;
        char* argv[] = {program.data(), folder.data(), file.data(), nullptr};
        pid_t pid = 0;
        const bool spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        const std::string line = sysdbaPassword() + "\n";
        if (spawned) (void)!write(in[1], line.data(), line.size());
        close(in[1]);
        if (!spawned) return false;
        int status = 0;
        for (;;) {  // until the server has written enough, or the child has ended
            if (waitpid(pid, &status, WNOHANG) == pid) return false;
            if (fs::size(restoring()) > (1u << 20)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return WIFSIGNALED(status);
    }

    std::string current, restored;
};

TEST_F(KilledRestore, TheNextRestoreWaitsForTheServerThenRestores) {
    source(150000);  // a restore long enough to be killed in
    ASSERT_TRUE(killedRestore()) << "the restore ended before it could be killed";
    {
        fs::EngineLock probe;
        std::printf("after the kill the server %s the killed restore's file\n",
                    probe.take(restoring()) ? "no longer held" : "still held");
    }
    EXPECT_EQ(contents(database()), current) << "the killed restore changed main.gdb";

    // At once the next one, with the window's own wait for the leftover.
    form->restoreBTN->click();
    EXPECT_TRUE(ui.boxes.empty()) << ui.boxes[0].text << "\n" << ::testing::PrintToString(memo1());
    EXPECT_EQ(contents(database()), restored);
    EXPECT_EQ(contents(database() + ".before-restore"), current);
    EXPECT_FALSE(stdfs::exists(restoring()));
}

// The same wait, held by the test rather than left to the server's timing:
// the leftover is locked as an engine locks a database it has open, and let
// go only once the restore says it waits.
TEST_F(KilledRestore, ALeftoverHeldIsWaitedForAndTheStatusSaysSo) {
    source(200);
    std::ofstream(restoring(), std::ios::binary) << "what the server still writes";
    auto holder = std::make_unique<fs::EngineLock>();
    ASSERT_TRUE(holder->take(restoring()));
    std::atomic<bool> sawWait{false}, done{false};
    std::thread release([&] {
        while (!done) {
            const auto s = maintenance->operations().progress().snapshot();
            if (s.phase == maintenance::OperationProgress::Phase::Waiting) {
                sawWait = true;
                holder.reset();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    form->restoreBTN->click();
    done = true;
    release.join();
    EXPECT_TRUE(sawWait);
    EXPECT_TRUE(ui.boxes.empty()) << ui.boxes[0].text << "\n" << ::testing::PrintToString(memo1());
    EXPECT_EQ(contents(database()), restored);
    EXPECT_FALSE(stdfs::exists(restoring()));
}

}  // namespace
