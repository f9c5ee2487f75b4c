// dbtool.exe while the server works for some seconds (a database of a few
// hundred megabytes): the window answers the system throughout, and an
// impatient user's clicks, keys and closes, made with the real mouse and
// keyboard, neither start a second operation nor cut the one that runs
// short; a close made meanwhile closes the window once, after the end.
#include "BusyWindow.h"

using namespace dbtool;
using namespace dbtool::drivertest;

TEST_F(BusyWindow, ABackupAndARestoreRunOnceWhateverTheUserDoes) {
    launch();
    auto close = remote::closeButton(window);
    ASSERT_TRUE(close.has_value()) << "no close button in the caption";
    closeAt = *close;
    remote::activate(window);

    {
        Probe probe(window);
        ASSERT_TRUE(start("BackupBTN", kBackupStart));
        {
            StoppedServer stopped;
            ASSERT_TRUE(stopped.held()) << "the server could not be held";
            impatientUser(kBackupEnd, false);
        }
        ASSERT_TRUE(waitForLine(kBackupEnd, 300000));
        pause(1500);  // a click carried out late would show by now
        probe.stop();
        expectAlive(probe);
    }
    EXPECT_TRUE(remote::exists(window)) << "the window was closed";
    EXPECT_EQ(count(kBackupStart), 1);
    EXPECT_EQ(count(kRestoreStart), 0);
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_TRUE(remote::boxes(process.id).empty());

    const stdfs::path db = wintest::u8path(database) / "main.gdb";
    const std::uint64_t before = digest(db);
    {
        Probe probe(window);
        ASSERT_TRUE(start("restoreBTN", kRestoreStart));
        {
            StoppedServer stopped;
            ASSERT_TRUE(stopped.held()) << "the server could not be held";
            impatientUser(kRestoreEnd, true);
            EXPECT_EQ(remote::queryEndSession(window, 5000), std::optional<bool>(false))
                << "a session end during the restore is refused";
            EXPECT_TRUE(remote::exists(window)) << "a close cut the restore short";
        }
        std::vector<std::string> log;
        // The closes were held: once the restore has ended the window goes
        // through its close check, once, and the program ends.
        for (int waited = 0; waited < 300000 && remote::exists(window); waited += 100) {
            if (auto now = lines("mBackup"); !now.empty()) log = std::move(now);
            pause(100);
        }
        probe.stop();
        expectAlive(probe);
        int restores = 0, backupsStarted = 0;
        for (const auto& l : log) {
            restores += l == kRestoreStart;
            backupsStarted += l == kBackupStart;
        }
        EXPECT_EQ(restores, 1);
        EXPECT_EQ(backupsStarted, 1);
    }
    auto code = remote::waitExit(process, 30000);
    ASSERT_TRUE(code.has_value()) << "the held close was not made after the restore";
    EXPECT_EQ(*code, 0u);
    remote::release(process);
    process = {};
    EXPECT_EQ(backups().size(), 1u);
    EXPECT_EQ(digest(wintest::u8path(database) / "main.gdb.before-restore"), before)
        << "main.gdb.before-restore is not the database from before the one restore";
}

TEST_F(BusyWindow, ACloseDuringABackupWaitsForItsEndThenCloses) {
    launch();
    const std::vector<stdfs::path> before = backups();
    ASSERT_TRUE(start("BackupBTN", kBackupStart));
    {
        StoppedServer stopped;
        ASSERT_TRUE(stopped.held()) << "the server could not be held";
        remote::postClose(window);  // as another program or the task bar asks
        pause(500);
        EXPECT_TRUE(remote::exists(window)) << "the close cut the backup short";
        EXPECT_EQ(count(kBackupEnd), 0) << "the backup ended before the close";
    }
    // Once the backup has ended, the close goes through the close check and the program ends.
    auto code = remote::waitExit(process, 300000);
    ASSERT_TRUE(code.has_value()) << "the held close was not made again";
    EXPECT_EQ(*code, 0u);
    remote::release(process);
    process = {};
    const std::vector<stdfs::path> now = backups();
    ASSERT_EQ(now.size(), before.size() + 1);
    for (const auto& b : now) {
        if (std::find(before.begin(), before.end(), b) != before.end()) continue;
        EXPECT_GT(stdfs::file_size(b), 1000000u) << "the backup was not finished";
        EXPECT_EQ(setting("frmMain", "FE"), wintest::str(b)) << "the finished backup's path, saved at the close";
    }
}
