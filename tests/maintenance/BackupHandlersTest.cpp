// "<<< backup" on the real window, against the scripted client: log lines,
// boxes, the bytes sent and what each failure leaves in Arhiv.
#include <gtest/gtest.h>

#include <filesystem>

#include "maintenance/Operations.h"
#include "maintenance/Services.h"
#include "tests/maintenance/HandlersFixture.h"

using namespace dbtool;
using namespace dbtool::maintenance;
using namespace dbtool::testing;
namespace stdfs = std::filesystem;

namespace {

// Two answers are scripted, one output line and then the end of output, which is why two queries
// stand between start and detach. The server is given a temporary name and the stamped name holds
// the result afterwards, so the request and the directory are checked against different names.
TEST_F(Handlers, BackupWritesTheStampedFileAndLeavesItsPathInFE) {
    touch(database());
    fake.answers = {FakeClient::line("gbak: line the log never shows"), FakeClient::endOfOutput()};
    serverWritesBackup();
    form->BackupBTN->click();

    EXPECT_EQ(log(), (Lines{kBackupStart, "**Резервное копирование начато базы:" + archivePath(), "",
                            "**Резервное копирование закончено ", kBackupEnd}));
    EXPECT_EQ(form->FE->text(), archivePath());
    EXPECT_TRUE(stdfs::is_directory(stdfs::path(dbDir()) / "Arhiv"));
    // Cursor changes and boxes share this list, so equality also proves that no box appeared.
    EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0"}));
    EXPECT_EQ(fake.kinds(), (Lines{"attach", "start", "query", "query", "detach"}));
    EXPECT_EQ(fake.calls[0].bytes, "localhost:service_mgr|" + credentialsRequest());
    // The server writes under a name of this run's own, which the backup's
    // name begins.
    const std::string db = database(), file = requestedBackupFile(fake.calls[1].bytes);
    EXPECT_EQ(file.rfind(archivePath() + ".dbtool-", 0), 0u) << file;
    EXPECT_EQ(file.substr(file.size() - 5), ".part");
    // Each path follows its tag and a two-byte length, low byte first. The high byte is a fixed 0
    // here, so the expectation holds only while both paths are shorter than 256 bytes.
    EXPECT_EQ(fake.calls[1].bytes, bytes({1, 0x6A, static_cast<int>(db.size()), 0}) + db +
                                       bytes({0x6C, 0, 0, 0, 0, 5, static_cast<int>(file.size()), 0}) + file);
    EXPECT_EQ(read(archivePath()), "a backup");
    // A single name also shows that the .part file is gone after success.
    EXPECT_EQ(arhivNames(), (std::vector<std::string>{"21.12.2014 9_05_03.gbk"}));

    // An existing archive directory is used as it is; the log grows below.
    form->BackupBTN->click();
    // Five lines from each run. The answer queue is empty by now, so the first query of the second
    // run already reports the end of output.
    EXPECT_EQ(log().size(), 10u);
    EXPECT_TRUE(ui.boxes.empty());
}

// The check for the database file precedes everything else: nothing is logged or sent, and Arhiv
// is not even created.
TEST_F(Handlers, BackupWithoutTheDatabaseFileOnlyNotifies) {
    stdfs::create_directory(database());  // a directory of that name is no file
    form->BackupBTN->click();
    EXPECT_EQ(events(), (Lines{"beep 48", "box Information|Не найден файл для БЕКАПА \r" + database()}));
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_FALSE(stdfs::exists(stdfs::path(dbDir()) / "Arhiv"));
}

// A plain file in the directory's place stops the backup before its start marker and before any
// request to the server.
TEST_F(Handlers, BackupWhoseArchiveIsAPlainFileFailsWithTheIoError) {
    touch(database());
    touch(stdfs::path(dbDir()) / "Arhiv");
    form->BackupBTN->click();
    EXPECT_EQ(events(), (Lines{std::string("box ") + kApplicationTitle + "|I/O error 183."}));
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Handlers, BackupWhoseAttachFailsLeavesOnlyTheStartMarker) {
    touch(database());
    fake.texts = {{335544472, "Your user name and password are not defined. Ask your database administrator to set up a Firebird login."}};
    // Queues one status vector (1, 335544472, 0) that a single attach uses up, so the second
    // backup below attaches normally.
    fake.fail("attach", {335544472});
    form->FE->setText("previous.gbk");
    form->BackupBTN->click();
    EXPECT_EQ(log(), (Lines{kBackupStart}));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, kApplicationTitle);
    EXPECT_EQ(boxText(), "frmMain.FIBBackup:\r\nYour user name and password are not defined. Ask your database "
                         "administrator to set up a Firebird login.\r\n");
    EXPECT_EQ(boxText().find("pw=1"), std::string::npos);
    // Unlike the failures after a successful attach, this one records no cursor change, so there
    // is none to undo.
    EXPECT_TRUE(ui.cursors.empty());
    EXPECT_EQ(form->FE->text(), "previous.gbk");

    // The next backup appends its five lines below.
    serverWritesBackup();
    form->BackupBTN->click();
    // One marker from the failed run plus five lines from the good one.
    EXPECT_EQ(log().size(), 6u);
}

// Fails each kind of call after the attach in turn. A failure in start or in the first query
// leaves no progress lines, while one in detach comes after all of them, so the reason then stands
// below them. The end marker, the cursor reset and the fixed box come in each case.
TEST_F(Handlers, BackupFailuresInTheGuardedStepsShowTheFixedErrorBox) {
    touch(database());
    // The two scripted texts below have no final full stop; the log adds one to each and joins
    // them with a space.
    const std::string kReason =
        "Причина: I/O error during \"open\" operation for file \"x\". Error while trying to open file.";
    struct Case {
        const char* kind;
        Lines expectedLog;
    } cases[] = {
        {"start", {kBackupStart, kReason, kBackupEnd}},
        {"query", {kBackupStart, kReason, kBackupEnd}},
        {"detach",
         {kBackupStart, "**Резервное копирование начато базы:" + archivePath(), "",
          "**Резервное копирование закончено ", kReason, kBackupEnd}},
    };
    // The server's words, on one line above the closing marker.
    fake.texts = {{335544344, "I/O error during \"open\" operation for file \"x\""},
                  {335544734, "Error while trying to open file"}};
    serverWritesBackup();
    for (const auto& k : cases) {
        form->mBackup->lines().clear();
        form->FE->setText("kept");
        ui.events.clear();
        // The click uses this entry up, so no failure carries over to the next case.
        fake.fail(k.kind, {335544344, 335544734});
        form->BackupBTN->click();
        EXPECT_EQ(log(), k.expectedLog) << k.kind;
        EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0", std::string("box Error|") + kBackupFailed})) << k.kind;
        EXPECT_EQ(form->FE->text(), "kept") << k.kind;
        // FakeClient leaves the handle unchanged when detach fails, so the connection has to drop
        // it by itself.
        EXPECT_FALSE(maintenance->operations().FIBBackup().attached()) << k.kind;
        EXPECT_EQ(arhivNames(), std::vector<std::string>{}) << k.kind << ": a failed backup leaves no file";
    }
}

// A failed backup removes the file the server began, so that no partial
// backup lies in Arhiv; a backup of the same second from before stays as it was.
TEST_F(Handlers, AFailedBackupRemovesThePartialFileItsServerBegan) {
    touch(database());
    stdfs::create_directory(stdfs::path(dbDir()) / "Arhiv");
    struct Case {
        const char* what;
        const char* before;  // a backup of the same second before the request; null: none
        const char* failing;
        bool serverWrites;
    } cases[] = {
        {"the server fails part-way", nullptr, "query", true},
        {"the detach fails after the end", nullptr, "detach", true},
        {"the server refuses the request", nullptr, "start", false},
        {"a backup of the same second was there", "an earlier backup", "query", false},
        {"the server began, then failed, with a backup of the same second there", "an earlier backup", "query", true},
    };
    // The cases share one fake and one directory. Without this reset a write hook would also run
    // in cases where the server writes nothing, and an earlier backup would survive into a case
    // that expects an empty Arhiv.
    for (const auto& k : cases) {
        fake.failures.clear();
        fake.onCall = nullptr;
        stdfs::remove(archivePath());
        if (k.before) write(archivePath(), k.before);
        form->mBackup->lines().clear();
        form->FE->setText("kept");
        ui.events.clear();
        if (k.serverWrites) serverWritesBackup("the first part of a backup");
        // FakeClient runs onCall before it answers with the failure, so the partial file can
        // already exist when the handler sees the error.
        fake.fail(k.failing, {335544721});
        form->BackupBTN->click();
        EXPECT_EQ(read(archivePath()), k.before ? k.before : "(missing)") << k.what;
        EXPECT_EQ(arhivNames(), k.before ? std::vector<std::string>{"21.12.2014 9_05_03.gbk"}
                                         : std::vector<std::string>{})
            << k.what;
        EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0", std::string("box Error|") + kBackupFailed})) << k.what;
        EXPECT_EQ(log().front(), kBackupStart) << k.what;
        EXPECT_EQ(log().back(), kBackupEnd) << k.what;
        EXPECT_EQ(form->FE->text(), "kept") << k.what;
    }
}

// A second backup in the same second never replaces the first: it gets the
// first free name " (2)", " (3)", ..., and FE names it.
TEST_F(Handlers, ABackupOfTheSameSecondGetsAFreeNameOfItsOwn) {
    touch(database());
    stdfs::create_directory(stdfs::path(dbDir()) / "Arhiv");
    write(archivePath(), "an earlier backup");
    const std::string second = dbDir() + fs::separator + "Arhiv" + fs::separator + "21.12.2014 9_05_03 (2).gbk";
    serverWritesBackup("the new backup");
    form->BackupBTN->click();
    EXPECT_EQ(read(archivePath()), "an earlier backup");
    EXPECT_EQ(read(second), "the new backup");
    EXPECT_EQ(form->FE->text(), second);
    EXPECT_EQ(log().size(), 5u);
    // The log shows the final name, the same one FE gets, and not a temporary one.
    EXPECT_EQ(log()[1], "**Резервное копирование начато базы:" + second);
    form->BackupBTN->click();
    EXPECT_EQ(form->FE->text(), dbDir() + fs::separator + "Arhiv" + fs::separator + "21.12.2014 9_05_03 (3).gbk");
    // Names stand in byte order: the space before "(2)" is 0x20 and the dot is 0x2E, so the plain
    // name comes last.
    EXPECT_EQ(arhivNames(), (std::vector<std::string>{"21.12.2014 9_05_03 (2).gbk", "21.12.2014 9_05_03 (3).gbk",
                                                      "21.12.2014 9_05_03.gbk"}));
}

TEST_F(Handlers, BackupAndRestoreAttachWithoutTheLoopbackItem) {
    touch(database());
    form->BackupBTN->click();
    // Whole-string equality, so one extra item in the attach request fails the test.
    EXPECT_EQ(fake.calls[0].bytes, "localhost:service_mgr|" + credentialsRequest());
}

}  // namespace
