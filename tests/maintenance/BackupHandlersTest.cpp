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

TEST_F(Handlers, BackupWritesTheStampedFileAndLeavesItsPathInFE) {
    touch(database());
    fake.answers = {FakeClient::line("gbak: line the log never shows"), FakeClient::endOfOutput()};
    form->BackupBTN->click();

    EXPECT_EQ(log(), (Lines{kBackupStart, "**Резервное копирование начато базы:" + archivePath(), "",
                            "**Резервное копирование закончено ", kBackupEnd}));
    EXPECT_EQ(form->FE->text(), archivePath());
    EXPECT_TRUE(stdfs::is_directory(stdfs::path(dbDir()) / "Arhiv"));
    EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0"}));
    EXPECT_EQ(fake.kinds(), (Lines{"attach", "start", "query", "query", "detach"}));
    EXPECT_EQ(fake.calls[0].bytes, "localhost:service_mgr|" + credentialsRequest());
    const std::string db = database(), file = archivePath();
    EXPECT_EQ(fake.calls[1].bytes, bytes({1, 0x6A, static_cast<int>(db.size()), 0}) + db +
                                       bytes({0x6C, 0, 0, 0, 0, 5, static_cast<int>(file.size()), 0}) + file);

    // An existing archive directory is used as it is; the log grows below.
    form->BackupBTN->click();
    EXPECT_EQ(log().size(), 10u);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(Handlers, BackupWithoutTheDatabaseFileOnlyNotifies) {
    stdfs::create_directory(database());  // a directory of that name is no file
    form->BackupBTN->click();
    EXPECT_EQ(events(), (Lines{"beep 48", "box Information|Не найден файл для БЕКАПА \r" + database()}));
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_FALSE(stdfs::exists(stdfs::path(dbDir()) / "Arhiv"));
}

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
    fake.fail("attach", {335544472});
    form->FE->setText("previous.gbk");
    form->BackupBTN->click();
    EXPECT_EQ(log(), (Lines{kBackupStart}));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, kApplicationTitle);
    EXPECT_EQ(boxText(), "frmMain.FIBBackup:\r\nYour user name and password are not defined. Ask your database "
                         "administrator to set up a Firebird login.\r\n");
    EXPECT_EQ(boxText().find("pw=1"), std::string::npos);
    EXPECT_TRUE(ui.cursors.empty());
    EXPECT_EQ(form->FE->text(), "previous.gbk");

    // The next backup appends its five lines below.
    form->BackupBTN->click();
    EXPECT_EQ(log().size(), 6u);
}

TEST_F(Handlers, BackupFailuresInTheGuardedStepsShowTheFixedErrorBox) {
    touch(database());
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
    for (const auto& k : cases) {
        form->mBackup->lines().clear();
        form->FE->setText("kept");
        ui.events.clear();
        fake.fail(k.kind, {335544344, 335544734});
        form->BackupBTN->click();
        EXPECT_EQ(log(), k.expectedLog) << k.kind;
        EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0", std::string("box Error|") + kBackupFailed})) << k.kind;
        EXPECT_EQ(form->FE->text(), "kept") << k.kind;
        EXPECT_FALSE(maintenance->operations().FIBBackup().attached()) << k.kind;
    }
}

// A failed backup removes the file its request named when the server began
// it, so that no partial backup in Arhiv looks like a good one; a file that
// was there before the request stays.
TEST_F(Handlers, AFailedBackupRemovesThePartialFileItsServerBegan) {
    touch(database());
    stdfs::create_directory(stdfs::path(dbDir()) / "Arhiv");
    auto serverWritesTheFile = [&](const FakeClient::Call& c) {
        if (c.kind == "start") write(archivePath(), "the first part of a backup");
    };
    struct Case {
        const char* what;
        const char* before;  // the file before the request; null: none
        std::function<void()> script;
        std::string after;
    } cases[] = {
        {"the server fails part-way", nullptr,
         [&] {
             fake.onCall = serverWritesTheFile;
             fake.fail("query", {335544721});
         },
         "(missing)"},
        {"the detach fails after the end", nullptr,
         [&] {
             fake.onCall = serverWritesTheFile;
             fake.fail("detach", {335544721});
         },
         "(missing)"},
        {"the server refuses the request", nullptr, [&] { fake.fail("start", {335544344}); }, "(missing)"},
        {"a backup of the same second was there", "an earlier backup", [&] { fake.fail("query", {335544721}); },
         "an earlier backup"},
        {"the server overwrote a backup of the same second, then failed", "an earlier backup",
         [&] {
             fake.onCall = serverWritesTheFile;
             fake.fail("query", {335544721});
         },
         "an earlier backup"},
    };
    for (const auto& k : cases) {
        fake.failures.clear();
        fake.onCall = nullptr;
        stdfs::remove(archivePath());
        if (k.before) write(archivePath(), k.before);
        form->mBackup->lines().clear();
        form->FE->setText("kept");
        ui.events.clear();
        k.script();
        form->BackupBTN->click();
        EXPECT_EQ(read(archivePath()), k.after) << k.what;
        EXPECT_FALSE(stdfs::exists(archivePath() + ".previous")) << k.what;
        EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0", std::string("box Error|") + kBackupFailed})) << k.what;
        EXPECT_EQ(log().front(), kBackupStart) << k.what;
        EXPECT_EQ(log().back(), kBackupEnd) << k.what;
        EXPECT_EQ(form->FE->text(), "kept") << k.what;
    }
}

// A second backup in the same second replaces the first only once it is complete.
TEST_F(Handlers, ABackupOfTheSameSecondIsReplacedWhenTheNewOneIsComplete) {
    touch(database());
    stdfs::create_directory(stdfs::path(dbDir()) / "Arhiv");
    write(archivePath(), "an earlier backup");
    fake.onCall = [&](const FakeClient::Call& c) {
        if (c.kind == "start") write(archivePath(), "the new backup");
    };
    form->BackupBTN->click();
    EXPECT_EQ(read(archivePath()), "the new backup");
    EXPECT_FALSE(stdfs::exists(archivePath() + ".previous"));
    EXPECT_EQ(form->FE->text(), archivePath());
    EXPECT_EQ(log().size(), 5u);
}

TEST_F(Handlers, BackupAndRestoreAttachWithoutTheLoopbackItem) {
    touch(database());
    form->BackupBTN->click();
    EXPECT_EQ(fake.calls[0].bytes, "localhost:service_mgr|" + credentialsRequest());
}

}  // namespace
