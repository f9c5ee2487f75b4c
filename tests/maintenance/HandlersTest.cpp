// The four button handlers on the real window, against the scripted client:
// log lines, boxes, cursor, the bytes sent and what each failure leaves.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/FileSystem.h"
#include "maintenance/Operations.h"
#include "maintenance/SafeRestore.h"
#include "maintenance/Services.h"
#include "tests/maintenance/FakeClient.h"
#include "tests/maintenance/FixedClock.h"
#include "tests/maintenance/FormFixture.h"

using namespace dbtool;
using namespace dbtool::maintenance;
using namespace dbtool::testing;
namespace stdfs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// Each test scripts the fake client, presses a button of the real window and then compares four
// records: the log in mBackup, the lines of Memo1, the user interface events in their order, and
// the calls the client received. Answers are queued for the queries and outcomes are queued per
// kind of call, so a script must follow the order in which the handler makes its calls.
class Handlers : public FormFixture {
protected:
    FakeClient fake;
    FakeLibrary lib;
    FixedClock clock;

    // The settings and the clock are in place before the window opens. The user and password
    // written here are the ones credentialsRequest() expects, so the two must change together.
    void SetUp() override {
        FormFixture::SetUp();
        writeSettings("OPERATOR", "pw=1");
        // This second gives the archive name: 21.12.2014 9:05:03 becomes "21.12.2014 9_05_03.gbk",
        // with no leading zero on the hour but two digits for the minutes.
        clock.t = LocalTime{2014, 12, 21, 9, 5, 3, 0, 0};
        openFormWithMaintenance(lib, clock);
        form->DE->setText(dbDir());
    }
    std::string database() const { return dbDir() + fs::separator + "main.gdb"; }
    // Matches clock.t as SetUp sets it. A test that changes the clock before a backup can't use
    // this path as the expected one.
    std::string archivePath() const {
        return dbDir() + fs::separator + "Arhiv" + fs::separator + "21.12.2014 9_05_03.gbk";
    }
    // Returns a marker for a missing box instead of indexing past the end, so a failed expectation
    // prints "(no box)" and the test goes on.
    std::string boxText(std::size_t i = 0) const { return i < ui.boxes.size() ? ui.boxes[i].text : "(no box)"; }
    // Each string follows its tag and its length: 8 for "OPERATOR", 4 for "pw=1". Another user or
    // password needs other counts here.
    static std::string credentialsRequest() {
        return bytes({2, 2, 28, 8}) + "OPERATOR" + bytes({29, 4}) + "pw=1";
    }

    // The restore writes here, in the directory of main.gdb, and the file takes the database's
    // name only after the checks have passed.
    std::string restoring() const { return database() + ".restoring"; }
    // The database that a successful restore replaced is kept under this name; an older one kept
    // there gives way to it.
    std::string previous() const { return database() + ".before-restore"; }
    // Replaces what the file held. The temporary stream closes at the end of the statement, so the
    // content is on disk before the handler's next step looks at it.
    static void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // A missing file reads as "(missing)" and an empty one as "", so a single comparison checks
    // both existence and content.
    static std::string read(const std::string& path) {
        if (!stdfs::exists(path)) return "(missing)";
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The server's side of one restore: its output lines; the database it
    // writes where the request says, on the start of the action; then the
    // header lines that the check reads from the new database.
    void scriptRestore(const Lines& serverLines, const std::string& attributes = "force write") {
        // The answers are appended, not replaced. A test whose earlier restore stopped before
        // using up its script must clear them first, or the next restore reads the old header
        // lines as its own output.
        for (const auto& l : serverLines) fake.answers.push_back(FakeClient::line(l));
        // Ends the restore's own output; the answers after it belong to the header check, which
        // runs on a second attachment.
        fake.answers.push_back(FakeClient::endOfOutput());
        fake.answers.push_back(FakeClient::line("Database header page information: "));
        fake.answers.push_back(FakeClient::line("\tPage size\t\t4096 "));
        // The attributes decide whether the new file is accepted: "force write" passes, while
        // "single-user maintenance" or "full shutdown" means the restore did not finish.
        fake.answers.push_back(FakeClient::line("\tAttributes\t\t" + attributes + " "));
        fake.answers.push_back(FakeClient::endOfOutput());
        // Replaces a hook set earlier. The header check is a "start" as well, but its request
        // begins with 0x0B, so the test for 2 keeps it from writing the file a second time.
        fake.onCall = [this](const FakeClient::Call& c) {
            if (c.kind == "start" && c.bytes[0] == 2) write(restoring(), "restored");
        };
    }
    // Picks the restores out of all started actions by their first byte, 2; the header checks
    // begin with 0x0B and are left out.
    std::vector<std::string> restoreRequests() const {
        std::vector<std::string> r;
        for (const auto& c : fake.callsOf("start"))
            if (c.bytes[0] == 2) r.push_back(c.bytes);
        return r;
    }
    // Numbers are sent low byte first: the four bytes after 0x0A are 0, 0x10, 0, 0, that is
    // 0x1000, a page size of 4096. The high byte of each path length is a fixed 0, so the
    // temporary paths must stay shorter than 256 bytes.
    std::string restoreRequest(const std::string& backup) const {
        const std::string target = restoring();
        return bytes({2, 0x6C, 0, 0x10, 0, 0, 0x0A, 0, 0x10, 0, 0, 5, static_cast<int>(backup.size()), 0}) + backup +
               bytes({0x6A, static_cast<int>(target.size()), 0}) + target;
    }
};

// The log is compared with these markers character by character, so they must equal the handlers'
// texts down to the spaces and the letter case.
const char* kBackupStart = "***********старт бекапа *************";
const char* kBackupEnd = "***********ЗАВЕРШЕНИЕ бекапа *************";
const char* kRestoreStart = "***********старт восстановления *************";
// Unlike the other three, this one has a space after the asterisks. It closes the log of a restore
// that was given up as well as of one that succeeded.
const char* kRestoreEnd = "*********** ЗАВЕРШЕНО *************";

TEST_F(Handlers, BackupWritesTheStampedFileAndLeavesItsPathInFE) {
    // The handler asks for a regular file of this name before it does anything else; its content
    // plays no part, because the scripted server does not read it.
    touch(database());
    // Two answers mean two queries, one for the output line and one for the end. The line is read
    // but must not reach the log.
    fake.answers = {FakeClient::line("gbak: line the log never shows"), FakeClient::endOfOutput()};
    form->BackupBTN->click();

    EXPECT_EQ(log(), (Lines{kBackupStart, "**Резервное копирование начато базы:" + archivePath(), "",
                            "**Резервное копирование закончено ", kBackupEnd}));
    // The handler puts the path into FE itself, where the restore button reads its backup file
    // from.
    EXPECT_EQ(form->FE->text(), archivePath());
    EXPECT_TRUE(stdfs::is_directory(stdfs::path(dbDir()) / "Arhiv"));
    EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0"}));
    EXPECT_EQ(fake.kinds(), (Lines{"attach", "start", "query", "query", "detach"}));
    EXPECT_EQ(fake.calls[0].bytes, "localhost:service_mgr|" + credentialsRequest());
    const std::string db = database(), file = archivePath();
    // The request holds the database path, four zero option bytes and the backup path. As in the
    // restore request, the lengths have a fixed high byte of 0.
    EXPECT_EQ(fake.calls[1].bytes, bytes({1, 0x6A, static_cast<int>(db.size()), 0}) + db +
                                       bytes({0x6C, 0, 0, 0, 0, 5, static_cast<int>(file.size()), 0}) + file);

    // An existing archive directory is used as it is; the log grows below.
    form->BackupBTN->click();
    // Five lines for each backup, and the log is not cleared between them: 5 + 5 = 10.
    EXPECT_EQ(log().size(), 10u);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(Handlers, BackupWithoutTheDatabaseFileOnlyNotifies) {
    stdfs::create_directory(database());  // a directory of that name is no file
    form->BackupBTN->click();
    // The beep comes before the box, and the box names the full path that was looked for.
    EXPECT_EQ(events(), (Lines{"beep 48", "box Information|Не найден файл для БЕКАПА \r" + database()}));
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(fake.calls.empty());
    // The database is looked for before the archive directory is made, so a press with a wrong
    // directory in DE leaves nothing on disk.
    EXPECT_FALSE(stdfs::exists(stdfs::path(dbDir()) / "Arhiv"));
}

TEST_F(Handlers, BackupWhoseArchiveIsAPlainFileFailsWithTheIoError) {
    touch(database());
    // A plain file takes the directory's name, so the directory can't be created.
    touch(stdfs::path(dbDir()) / "Arhiv");
    form->BackupBTN->click();
    // This failure comes before the start marker and before any call to the server. It therefore
    // has the application's title on its box and leaves the log empty, unlike the failures of the
    // later steps.
    EXPECT_EQ(events(), (Lines{std::string("box ") + kApplicationTitle + "|I/O error 183."}));
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Handlers, BackupWhoseAttachFailsLeavesOnlyTheStartMarker) {
    touch(database());
    // The fake looks up the message for a status code here, so the code must be the one given to
    // fail() below.
    fake.texts = {{335544472, "Your user name and password are not defined. Ask your database administrator to set up a Firebird login."}};
    fake.fail("attach", {335544472});
    form->FE->setText("previous.gbk");
    form->BackupBTN->click();
    // The start marker is written before the attach. A failed attach ends the handler there, with
    // no closing marker and no change of cursor.
    EXPECT_EQ(log(), (Lines{kBackupStart}));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, kApplicationTitle);
    EXPECT_EQ(boxText(), "frmMain.FIBBackup:\r\nYour user name and password are not defined. Ask your database "
                         "administrator to set up a Firebird login.\r\n");
    // The settings hold this password and the attach request carries it; it must not show up in
    // what the user sees.
    EXPECT_EQ(boxText().find("pw=1"), std::string::npos);
    EXPECT_TRUE(ui.cursors.empty());
    EXPECT_EQ(form->FE->text(), "previous.gbk");

    // The next backup appends its five lines below.
    form->BackupBTN->click();
    // One line from the failed press and five from this one.
    EXPECT_EQ(log().size(), 6u);
}

TEST_F(Handlers, BackupFailuresInTheGuardedStepsShowTheFixedErrorBox) {
    touch(database());
    // Each status code gives one sentence. The texts below have no final period; the handler adds
    // it and joins the sentences with a space.
    const std::string kReason =
        "Причина: I/O error during \"open\" operation for file \"x\". Error while trying to open file.";
    // The log tells how far the backup got. A failing start or query leaves only the reason
    // between the markers, while a failing detach comes after the output has ended, so the lines
    // for the beginning and the end are there already.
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
        // All cases share one window, so the log, FE and the events are reset before each press;
        // otherwise a case would be compared with what the one before it left.
        form->mBackup->lines().clear();
        form->FE->setText("kept");
        ui.events.clear();
        fake.fail(k.kind, {335544344, 335544734});
        form->BackupBTN->click();
        EXPECT_EQ(log(), k.expectedLog) << k.kind;
        // The cursor is put back before the box opens, so the user does not face the box with the
        // busy cursor.
        EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0", std::string("box Error|") + kBackupFailed})) << k.kind;
        // FE changes only when the backup has succeeded; until then it keeps the file the user had
        // chosen.
        EXPECT_EQ(form->FE->text(), "kept") << k.kind;
        // Holds for a failing detach too: the connection counts as detached, and the next backup
        // attaches anew.
        EXPECT_FALSE(maintenance->operations().FIBBackup().attached()) << k.kind;
    }
}

// A failed backup removes the file its request named when the server began
// it, so that no partial backup in Arhiv looks like a good one; a file that
// was there before the request stays.
TEST_F(Handlers, AFailedBackupRemovesThePartialFileItsServerBegan) {
    touch(database());
    stdfs::create_directory(stdfs::path(dbDir()) / "Arhiv");
    // A backup starts a single action, so the hook needs no look at the request's first byte.
    auto serverWritesTheFile = [&](const FakeClient::Call& c) {
        if (c.kind == "start") write(archivePath(), "the first part of a backup");
    };
    // The cases cross two questions: was there a file of that name before the press, and did the
    // server write to it before failing. Only a file that was there before may remain, with its
    // old content.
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
             // By now the server has written the file and ended its output, but the backup counts
             // as good only after a clean detach, so the file is removed all the same.
             fake.fail("detach", {335544721});
         },
         "(missing)"},
        {"the server refuses the request", nullptr, [&] { fake.fail("start", {335544344}); }, "(missing)"},
        {"a backup of the same second was there", "an earlier backup", [&] { fake.fail("query", {335544721}); },
         "an earlier backup"},
        {"the server overwrote a backup of the same second, then failed", "an earlier backup",
         [&] {
             // The server writes over the very name of the earlier backup, so the old content can
             // survive only if it was set aside before the request was sent.
             fake.onCall = serverWritesTheFile;
             fake.fail("query", {335544721});
         },
         "an earlier backup"},
    };
    for (const auto& k : cases) {
        // A failure or hook left from the case before would change this one. Removing the archive
        // file also covers the cases that put an earlier backup there; remove() accepts a missing
        // file.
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
        // The name under which the earlier backup is set aside must not be left behind, whichever
        // way the case ends.
        EXPECT_FALSE(stdfs::exists(archivePath() + ".previous")) << k.what;
        EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0", std::string("box Error|") + kBackupFailed})) << k.what;
        // Only the first and last lines are compared, since the lines between them depend on the
        // step that failed.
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
        // Overwrites the earlier backup at the start of the action, as a server given the same
        // path would.
        if (c.kind == "start") write(archivePath(), "the new backup");
    };
    form->BackupBTN->click();
    EXPECT_EQ(read(archivePath()), "the new backup");
    // Once the new backup is complete, the copy set aside has no more use and must be gone.
    EXPECT_FALSE(stdfs::exists(archivePath() + ".previous"));
    EXPECT_EQ(form->FE->text(), archivePath());
    EXPECT_EQ(log().size(), 5u);
}

TEST_F(Handlers, RestoreWritesBesideTheDatabaseChecksItAndSwaps) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    // Three different contents follow the files through the swap: "current" moves to the kept
    // name, "older" is dropped and "restored" becomes main.gdb.
    write(database(), "current");
    write(previous(), "older");
    form->FE->setText(backup);
    // The clock is read twice, at the start and at the end, so the log must show 9:05:03 and then
    // 9:07:41. A single fixed time could not tell the two readings apart.
    clock.times = {LocalTime{2014, 12, 21, 9, 5, 3, 0, 0}, LocalTime{2014, 12, 21, 9, 7, 41, 0, 0}};
    scriptRestore({});
    form->restoreBTN->click();

    EXPECT_EQ(log(), (Lines{kRestoreStart, "9:05:03 Начат процесс восстановления: ****", "**** " + backup + "****", "",
                            "", "9:07:41 Восстановление закончено ", kRestoreEnd}));
    // The end of the server's output adds one empty line to Memo1, even when there was no output
    // before it.
    EXPECT_EQ(memo1(), (Lines{""}));
    EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0"}));
    EXPECT_EQ(form->FE->text(), backup);
    EXPECT_EQ(read(database()), "restored");
    EXPECT_EQ(read(previous()), "current");
    EXPECT_FALSE(stdfs::exists(restoring()));

    // Attached-databases query before the restore; the restore; then the
    // header of the new file and the attachments again, before the swap.
    EXPECT_EQ(fake.kinds(), (Lines{"attach", "query", "start", "query", "detach", "attach", "start", "query", "query",
                                   "query", "query", "query", "detach"}));
    EXPECT_EQ(fake.calls[0].bytes, "localhost:service_mgr|" + credentialsRequest());
    EXPECT_EQ(fake.calls[1].bytes, bytes({0x32}));
    EXPECT_EQ(fake.calls[2].bytes, restoreRequest(backup));
    EXPECT_EQ(fake.calls[5].bytes, "localhost:service_mgr|" + credentialsRequest());
    const std::string target = restoring();
    // The header is asked of the new file beside the database, not of main.gdb, so a bad result is
    // found while the old database is still in place.
    EXPECT_EQ(fake.calls[6].bytes,
              bytes({0x0B, 0x6A, static_cast<int>(target.size()), 0}) + target + bytes({0x6C, 4, 0, 0, 0}));
    EXPECT_EQ(fake.calls[11].bytes, bytes({0x32}));
    EXPECT_FALSE(maintenance->operations().FIBRestore().attached());

    // A second restore sends one file and one database again; Memo1 keeps both
    // outputs; the first restore's database is now the one kept. A notice of
    // the server is shown and is no reason to give up.
    const std::string notice = "gbak:Reducing the database page size from 8192 bytes to 4096 bytes ";
    scriptRestore({notice});
    form->restoreBTN->click();
    EXPECT_TRUE(ui.boxes.empty()) << boxText();
    EXPECT_EQ(restoreRequests(), (Lines{restoreRequest(backup), restoreRequest(backup)}));
    EXPECT_EQ(memo1(), (Lines{"", notice, ""}));
    // The first restore's file was main.gdb until this press, so its content is now under the kept
    // name and "current" is gone.
    EXPECT_EQ(read(previous()), "restored");
    // Seven lines for each restore, 7 + 7.
    EXPECT_EQ(log().size(), 14u);
}

// The server ends a restore from a damaged backup with success after skipping
// records; only its output tells. The lines stay in Memo1 above the reason.
TEST_F(Handlers, RestoreThatTheServerReportsWarningsForIsGivenUp) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    write(database(), "current");
    form->FE->setText(backup);
    // The first line is a harmless notice, which alone would let the restore pass; the other two
    // report skipped or altered data and make the handler give up.
    const Lines warnings = {"gbak:Reducing the database page size from 8192 bytes to 4096 bytes ",
                            "gbak:adjusting an invalid decompression length from 6 to 3 ",
                            "gbak:do not recognize table attribute 0 -- continuing "};
    scriptRestore(warnings);
    form->restoreBTN->click();

    EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0", std::string("box Error|") + kRestoreFailed}));
    EXPECT_EQ(log(), (Lines{kRestoreStart, kRestoreEnd}));
    // The server's lines come first, then the empty line for the end of the output, and the reason
    // last, so the user can read what led to it.
    EXPECT_EQ(memo1(), (Lines{warnings[0], warnings[1], warnings[2], "", refusalText(RestoreRefusal::BackupDamaged)}));
    EXPECT_EQ(read(database()), "current");
    // Giving up comes before the swap, so no kept database is made.
    EXPECT_FALSE(stdfs::exists(previous()));
    EXPECT_FALSE(stdfs::exists(restoring()));
    // Given up before the new file is looked at.
    EXPECT_EQ(fake.kinds(), (Lines{"attach", "query", "start", "query", "query", "query", "query", "detach"}));

    // The next restore without warnings goes through.
    ui.events.clear();
    fake.answers.clear();  // the header the first press never asked for
    scriptRestore({});
    form->restoreBTN->click();
    EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0"}));
    EXPECT_EQ(read(database()), "restored");
    EXPECT_EQ(read(previous()), "current");
}

// Only a refusal for an index key too long for 4096-byte pages repeats the
// restore, once, without the page size; the next restore asks for 4096 again.
TEST_F(Handlers, RestoreRepeatedWithTheBackupsPageSizeOnlyForKeysTooLong) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    form->FE->setText(backup);
    write(database(), "current");
    const std::string target = restoring();
    // The same request as restoreRequest() but without 0x0A and its four bytes, which leaves the
    // page size to the backup.
    const std::string ownPageSize = bytes({2, 0x6C, 0, 0x10, 0, 0, 5, static_cast<int>(backup.size()), 0}) + backup +
                                    bytes({0x6A, static_cast<int>(target.size()), 0}) + target;
    fake.texts = {{335544351, "unsuccessful metadata update"},
                  {335544434, "key size exceeds implementation restriction for index \"T_K\""},
                  {336330835, "Exiting before completion due to errors"}};
    // Both cases share the first and last codes and differ only in 335544434, the key size. That
    // code alone must bring about the second request.
    struct Case {
        const char* what;
        std::vector<fb::Status> codes;  // of the restore's first line query
        Lines requests;
        bool restored;
    } cases[] = {
        {"key too long", {335544351, 335544434, 336330835}, {restoreRequest(backup), ownPageSize}, true},
        {"any other refusal", {335544351, 336330835}, {restoreRequest(backup)}, false},
    };
    for (const auto& k : cases) {
        fake.calls.clear();
        fake.failures.clear();
        fake.answers.clear();
        form->Memo1->lines().clear();
        ui.boxes.clear();
        write(database(), "current");
        // The first query of a restore asks for the attached databases. Letting it pass puts the
        // failure on the second query, the first one for the restore's output.
        fake.succeed("query");  // the attached databases
        fake.fail("query", k.codes);
        // The refused case never gets as far as the header, so part of this script stays queued;
        // the clearing at the top of the loop and after it removes the rest.
        scriptRestore({"gbak:Reducing the database page size from 16384 bytes to 4096 bytes "});
        form->restoreBTN->click();
        // Comparing the whole list also proves that the repeat happens once: two requests for the
        // long key, one for the other refusal.
        EXPECT_EQ(restoreRequests(), k.requests) << k.what;
        EXPECT_EQ(read(database()), k.restored ? "restored" : "current") << k.what;
        EXPECT_EQ(ui.boxes.empty(), k.restored) << k.what;
        const Lines m = memo1();
        ASSERT_FALSE(m.empty()) << k.what;
        const bool noticed = std::find_if(m.begin(), m.end(), [](const std::string& l) {
                                 return l.find("восстановление повторяется") != std::string::npos;
                             }) != m.end();
        // Memo1 tells the user about the repeat when there is one, and must not mention it when
        // the restore is simply refused.
        EXPECT_EQ(noticed, k.restored) << k.what;
    }
    // The next restore asks for 4096-byte pages again.
    fake.calls.clear();
    fake.failures.clear();
    fake.answers.clear();
    scriptRestore({});
    form->restoreBTN->click();
    // The backup's own page size was used for that one repeat and is not remembered for the next
    // press.
    EXPECT_EQ(restoreRequests(), (Lines{restoreRequest(backup)}));
}

// Right after writing the new file the server may still be closing it and
// refuse the header check: the check is asked again, the restore goes through.
TEST_F(Handlers, RestoreAsksForTheHeaderAgainWhileTheServerStillClosesTheNewFile) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    form->FE->setText(backup);
    write(database(), "current");
    fake.texts = {{335544344, "I/O error during \"lock\" operation for file \"main.gdb.restoring\""},
                  {335545107, "Database already opened with engine instance, incompatible with current"}};
    // Outcomes are used in order for each kind: the first start is the restore and passes, the
    // second is the header check and is refused, and the third has no scripted failure.
    fake.succeed("start");                     // the restore
    fake.fail("start", {335544344, 335545107});  // the first header check
    scriptRestore({});
    form->restoreBTN->click();
    EXPECT_TRUE(ui.boxes.empty()) << boxText();
    EXPECT_EQ(read(database()), "restored");
    EXPECT_EQ(read(previous()), "current");
    // The restore, the refused check and the repeated check. The restore itself is not sent again.
    EXPECT_EQ(fake.callsOf("start").size(), 3u);
}

TEST_F(Handlers, RestoreWithoutADatabaseKeepsNothing) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    form->FE->setText(backup);
    // There is no main.gdb to set aside, so the swap has only the new file to move and no kept
    // database may appear.
    scriptRestore({});
    form->restoreBTN->click();
    EXPECT_TRUE(ui.boxes.empty()) << boxText();
    EXPECT_EQ(read(database()), "restored");
    EXPECT_FALSE(stdfs::exists(previous()));
    EXPECT_FALSE(stdfs::exists(restoring()));
}

TEST_F(Handlers, RestoreRemovesALeftoverOfACrashBeforeItStarts) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    form->FE->setText(backup);
    write(database(), "current");
    write(restoring(), "partial database of a restore that never finished");
    scriptRestore({});
    // Keeps the hook that writes the new database, since the assignment below replaces it.
    auto writeRestored = fake.onCall;
    // Starts as true so that the test fails if the hook never sees a restore request.
    bool leftoverAtStart = true;
    fake.onCall = [&](const FakeClient::Call& c) {
        // The look at the disk must come before writeRestored(), which creates a file of the same
        // name and would hide whether the leftover had been removed.
        if (c.kind == "start" && c.bytes[0] == 2) leftoverAtStart = stdfs::exists(restoring());
        writeRestored(c);
    };
    form->restoreBTN->click();
    EXPECT_TRUE(ui.boxes.empty()) << boxText();
    EXPECT_FALSE(leftoverAtStart);
    EXPECT_EQ(read(database()), "restored");
    EXPECT_EQ(read(previous()), "current");
}

TEST_F(Handlers, RestoreWithoutTheBackupFileOnlyNotifies) {
    // Three ways to have no backup file: a directory, a path that does not exist and an empty
    // field. All must end in the same notice.
    for (const std::string& fe : {dbDir(), (dir / "missing.gbk").string(), std::string()}) {
        ui.events.clear();
        form->FE->setText(fe);
        form->restoreBTN->click();
        EXPECT_EQ(events(), (Lines{"beep 48", "box Information|Не найден афйл для восстановления"})) << fe;
    }
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(fake.calls.empty());
}

// Every way a restore is given up leaves main.gdb and the kept database as
// they were, removes the file the restore wrote, and says why in Memo1.
TEST_F(Handlers, RestoreRefusalsLeaveTheDatabaseAsItWas) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    form->FE->setText(backup);
    // Fails the n-th call of a kind (1-based).
    auto failNth = [&](const char* kind, int n) {
        // Queues n - 1 successes before the failure: with n = 3, the first two calls of that kind
        // pass and the third fails.
        for (int i = 1; i < n; ++i) fake.succeed(kind);
        fake.fail(kind, {336330835});
    };
    // The extra "." makes another text for the same file. A plain comparison of strings would miss
    // it and restore a database that is in use.
    const std::string otherSpelling = dbDir() + fs::separator + "." + fs::separator + "main.gdb";
    using R = RestoreRefusal;
    struct Case {
        const char* what;
        std::function<void()> script;
        RestoreRefusal reason;
        // False where the refusal comes before the restore request, so the server must not have
        // been asked to write anything.
        bool restoreSent = true;
        // A leftover that someone is attached to is not the handler's to remove, so it must keep
        // its content.
        bool leftoverStays = false;
        bool staysAttached = false;  // a malformed answer is no failure of the library
    } cases[] = {
        {"header in single-user maintenance", [&] { scriptRestore({}, "single-user maintenance"); },
         R::BackupIncomplete},
        {"skipped data with a finished header",
         [&] { scriptRestore({"gbak:do not recognize table attribute 0 -- continuing "}); }, R::BackupDamaged},
        {"header in full shutdown", [&] { scriptRestore({}, "force write, full shutdown"); }, R::BackupIncomplete},
        {"no attributes in the header output",
         [&] {
             scriptRestore({});
             // With no output lines the queue is: 0 the end of the restore, 1 the title, 2 the
             // page size, 3 the attributes, 4 the end. Without the attributes the handler can't
             // tell whether the file is finished, and it refuses it.
             fake.answers.erase(fake.answers.begin() + 3);
         },
         R::BackupIncomplete},
        {"main.gdb attached before the restore",
         [&] {
             scriptRestore({});
             // The other database comes first, so the handler has to look through the whole list
             // and not just at its first entry.
             fake.attachedAnswers = {FakeClient::attachedDatabases({"/other.fdb", database()})};
         },
         R::DatabaseInUse, false},
        {"main.gdb attached when the restore has ended",
         [&] {
             scriptRestore({});
             // Nobody is attached at the first look and someone is at the second, as when a user
             // connects while the restore runs. This is why the question is asked again before the
             // swap.
             fake.attachedAnswers = {FakeClient::attachedDatabases({}), FakeClient::attachedDatabases({database()})};
         },
         R::DatabaseInUse},
        {"main.gdb attached under another spelling of its path",
         [&] {
             scriptRestore({});
             fake.attachedAnswers = {FakeClient::attachedDatabases({otherSpelling})};
         },
         R::DatabaseInUse, false},
        {"a leftover restoring file attached",
         [&] {
             scriptRestore({});
             // The file exists before the press and is listed as attached. Removing it, as is done
             // with an unused leftover, would take it from under its user.
             write(restoring(), "someone's");
             fake.attachedAnswers = {FakeClient::attachedDatabases({restoring()})};
         },
         R::LeftoverInUse, false, true},
        {"attached-databases answer malformed",
         [&] {
             scriptRestore({});
             fake.attachedAnswers = {bytes({0x32, 0x05, 1, 0, 0, 0, 0x02})};
         },
         R::ServerFailed, false, false, true},
        {"restore attach fails", [&] {
             scriptRestore({});
             failNth("attach", 1);
         }, R::ServerFailed, false},
        {"first attachments query fails", [&] {
             scriptRestore({});
             failNth("query", 1);
         }, R::ServerFailed, false},
        {"restore refused at its start", [&] {
             scriptRestore({});
             failNth("start", 1);
         }, R::ServerFailed},
        {"restore fails part-way", [&] {
             scriptRestore({"gbak: x"});
             // Query 1 is for the attachments, 2 returns the scripted line and 3 fails, so the
             // restore breaks off after it has already shown output.
             failNth("query", 3);
         }, R::ServerFailed},
        {"restore detach fails", [&] {
             scriptRestore({});
             failNth("detach", 1);
         }, R::ServerFailed},
        {"check attach fails", [&] {
             scriptRestore({});
             // The second attach belongs to the header check; the restore itself has ended well by
             // then.
             failNth("attach", 2);
         }, R::ServerFailed},
        {"header statistics refused", [&] {
             scriptRestore({});
             failNth("start", 2);
         }, R::ServerFailed},
        {"header line query fails", [&] {
             scriptRestore({});
             // Queries 1 and 2 belong to the restore and 3 returns the header's title, so the
             // check fails in the middle of the header.
             failNth("query", 4);
         }, R::ServerFailed},
        {"second attachments query fails", [&] {
             scriptRestore({});
             // The last query of the run: 1 for the attachments, 2 for the restore's end, 3 to 6
             // for the header and 7 for the attachments again.
             failNth("query", 7);
         }, R::ServerFailed},
        {"check detach fails", [&] {
             scriptRestore({});
             // All checks have passed by now, but the swap waits for a clean detach too.
             failNth("detach", 2);
         }, R::ServerFailed},
    };
    for (const auto& k : cases) {
        fake.failures.clear();
        fake.answers.clear();
        fake.attachedAnswers.clear();
        fake.calls.clear();
        // The case of the attached leftover leaves its file in place on purpose, so it is removed
        // here before the next case.
        stdfs::remove(restoring());
        write(database(), "current");
        write(previous(), "older");
        form->mBackup->lines().clear();
        form->Memo1->lines().clear();
        ui.events.clear();
        k.script();
        form->restoreBTN->click();

        EXPECT_EQ(read(database()), "current") << k.what;
        EXPECT_EQ(read(previous()), "older") << k.what;
        EXPECT_EQ(read(restoring()), k.leftoverStays ? "someone's" : "(missing)") << k.what;
        // The lines with the times and the backup's name are logged only for a restore that
        // succeeds; one given up shows just the two markers.
        EXPECT_EQ(log(), (Lines{kRestoreStart, kRestoreEnd})) << k.what;
        EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0", std::string("box Error|") + kRestoreFailed})) << k.what;
        // back() on an empty list is undefined, so the test stops here if Memo1 has no lines.
        ASSERT_FALSE(memo1().empty()) << k.what;
        EXPECT_EQ(memo1().back(), refusalText(k.reason)) << k.what;
        EXPECT_EQ(restoreRequests().size(), k.restoreSent ? 1u : 0u) << k.what;
        EXPECT_EQ(maintenance->operations().FIBRestore().attached(), k.staysAttached) << k.what;
        // The case with the malformed answer leaves the connection attached. The next case counts
        // its attaches from 1, so it must begin detached.
        maintenance->operations().FIBRestore().Detach();
    }
}

// A program that has main.gdb open without the server knowing (another
// engine instance): on Linux it holds the engine's lock on the file, on
// Windows the file cannot be renamed while it is open.
TEST_F(Handlers, RestoreOfADatabaseAnotherProgramHoldsOpen) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    form->FE->setText(backup);
    write(database(), "current");
    scriptRestore({});
    {
#ifdef _WIN32
        // The holder lives only inside this block; it is closed before the files are read below.
        // The server knows nothing of it, so the restore and its checks run and the trouble shows
        // only at the rename.
        std::ifstream holder(database(), std::ios::binary);
        const RestoreRefusal expected = RestoreRefusal::SwapFailed;
#else
        // The lock is let go at the end of the block. Here the handler can notice the other
        // program by the lock and give the reason as in use, before any file is moved.
        fs::EngineLock holder;
        ASSERT_TRUE(holder.take(database()));
        const RestoreRefusal expected = RestoreRefusal::DatabaseInUse;
#endif
        form->restoreBTN->click();
        EXPECT_EQ(memo1().back(), refusalText(expected));
    }
    EXPECT_EQ(read(database()), "current");
    EXPECT_FALSE(stdfs::exists(restoring()));
    EXPECT_FALSE(stdfs::exists(previous()));
    EXPECT_EQ(ui.boxes.back().text, kRestoreFailed);
}

TEST_F(Handlers, RestoreWhoseSwapFailsPutsTheDatabaseBack) {
    const std::string backup = (dir / "in.gbk").string();
    touch(backup);
    form->FE->setText(backup);
    // The old database goes to this name first and takes the kept name only after the new one is
    // in place, so the older kept database is not lost if the swap fails.
    const std::string aside = previous() + ".new";

    // The kept database's name is taken by a directory: the new database is
    // in place all the same, and the one it replaced keeps the aside name.
    write(database(), "current");
    // The directory is not empty, so a file can't take its name by renaming and the last step of
    // the swap has to fail.
    stdfs::create_directories(stdfs::path(previous()) / "something");
    scriptRestore({});
    form->restoreBTN->click();
    EXPECT_TRUE(ui.boxes.empty()) << boxText();
    EXPECT_EQ(read(database()), "restored");
    EXPECT_EQ(read(aside), "current");
    EXPECT_TRUE(stdfs::is_directory(stdfs::path(previous()) / "something"));
    EXPECT_FALSE(stdfs::exists(restoring()));
    ASSERT_FALSE(memo1().empty());
    // The last line of Memo1 names the file, since the user would look for the old database under
    // the usual kept name.
    EXPECT_NE(memo1().back().find(aside), std::string::npos) << memo1().back();
    stdfs::remove_all(previous());
    stdfs::remove(aside);

    // The new file is gone when it is to take main.gdb's place: main.gdb,
    // already moved aside, comes back; the older kept database stays.
    write(database(), "current");
    write(previous(), "older");
    scriptRestore({});
    // Without the hook the server reports success and a good header but no file appears, so the
    // failure comes only when the new file is to be moved into place.
    fake.onCall = nullptr;
    form->restoreBTN->click();
    EXPECT_EQ(read(database()), "current");
    EXPECT_EQ(read(previous()), "older");
    EXPECT_FALSE(stdfs::exists(aside));
    ASSERT_GE(memo1().size(), 2u);
    EXPECT_EQ(memo1().back(), refusalText(RestoreRefusal::SwapFailed));
    // Used as a test for how the line begins. The rest is the system's own message, which differs
    // between platforms.
    EXPECT_EQ(memo1()[memo1().size() - 2].rfind("Причина: " + restoring() + ": ", 0), 0u) << memo1()[memo1().size() - 2];
    // Seven lines from the first restore and the two markers from the one given up.
    EXPECT_EQ(log().size(), 9u);
}

TEST_F(Handlers, StatisticsRetriesWithoutTheTableOptionWhenTheServerRefusesIt) {
    form->mBackup->lines().add("old line");
    fake.texts = {{336920617, "option -t needs a table name"}};
    fake.fail("start", {336920617});
    // The second line of the report is cut between two blocks: "Gstat execution" and " time\n"
    // must come out as one log line. The leading line break gives the line " ", and the end of the
    // output adds the last empty one.
    fake.answers = {FakeClient::block("\nDatabase \"x\"\nGstat execution"), FakeClient::block(" time\n"),
                    FakeClient::endOfBlocks()};
    form->InfoBTN->click();

    EXPECT_EQ(log(), (Lines{" ", "Database \"x\" ", "Gstat execution time ", ""}));
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0"}));
    // The refused start's attachment is detached before the second one is made.
    EXPECT_EQ(fake.kinds(),
              (Lines{"attach", "start", "detach", "attach", "start", "query", "query", "query", "detach"}));
    // The detach must be for the attachment whose start was refused and not for another handle.
    EXPECT_EQ(fake.calls[2].handle, fake.calls[1].handle);
    const std::string db = database();
    const std::string head = bytes({0x0B, 0x6A, static_cast<int>(db.size()), 0}) + db;
    // The two requests differ only in the option bytes: 0x40 asks for the table option and 0
    // leaves it out.
    EXPECT_EQ(fake.calls[1].bytes, head + bytes({0x6C, 0x40, 0, 0, 0}));
    EXPECT_EQ(fake.calls[4].bytes, head + bytes({0x6C, 0, 0, 0, 0}));
    // Read in blocks: one query per 32000 bytes.
    for (std::size_t i = 5; i < 8; ++i) EXPECT_EQ(fake.calls[i].bytes, bytes({63})) << i;
    for (unsigned length : fake.bufferLengths) EXPECT_EQ(length, 32000u);
#ifndef _WIN32
    // The server name here has no "localhost:" in front, unlike in the backup and the restore; the
    // extra item follows the credentials, with 18 as the length of "Providers=Loopback".
    EXPECT_EQ(fake.calls[0].bytes, "service_mgr|" + credentialsRequest() + bytes({123, 18}) + "Providers=Loopback");
#else
    EXPECT_EQ(fake.calls[0].bytes, "service_mgr|" + credentialsRequest());
#endif
    EXPECT_FALSE(maintenance->operations().fibStatistical().attached());
}

TEST_F(Handlers, StatisticsAcceptedWithTheTableOptionIsSentOnce) {
    // One block and the end make two queries, and an accepted start must not be followed by a
    // second attempt.
    fake.answers = {FakeClient::block("only\n"), FakeClient::endOfBlocks()};
    form->InfoBTN->click();
    EXPECT_EQ(log(), (Lines{"only ", ""}));
    EXPECT_EQ(fake.kinds(), (Lines{"attach", "start", "query", "query", "detach"}));
}

TEST_F(Handlers, StatisticsFailuresAndWhatTheyLeave) {
    // A failure reported by the library ends the attachment, while an answer that can't be read
    // leaves it attached. The cursor changes only once the start has been accepted, so the first
    // three cases expect no cursor events.
    struct Case {
        const char* what;
        std::function<void()> script;
        Lines expectedLog;
        // Only the beginning of the box's text; the message that follows it is not compared.
        std::string box;
        bool attachedAfter;
        Lines cursors;
    } cases[] = {
        {"attach refused", [&] { fake.fail("attach", {335544472}); }, {}, "frmMain.fibStatistical:\r\n", false, {}},
        {"start refused otherwise", [&] { fake.fail("start", {335544344}); }, {}, "frmMain.fibStatistical:\r\n",
         false, {}},
        {"retry refused too",
         [&] {
             fake.fail("start", {336920617});
             // The second failure meets the retry without the table option. The handler must
             // report it and not try a third time.
             fake.fail("start", {336920617});
         },
         {}, "frmMain.fibStatistical:\r\n", false, {}},
        {"line query fails",
         [&] {
             // "second, cut" has no line break yet and waits for the next block. When that query
             // fails, only the complete line "first " is in the log.
             fake.answers = {FakeClient::block("first\nsecond, cut")};
             fake.succeed("query");
             fake.fail("query", {335544721});
         },
         {"first "}, "frmMain.fibStatistical:\r\n", false, {"cursor -17", "cursor 0"}},
        {"malformed block",
         [&] { fake.answers = {FakeClient::block("first\n"), bytes({63, 1, 0, 'x', 3})}; },
         {"first "}, std::string(kUnexpectedOutput) + ".", true, {"cursor -17", "cursor 0"}},
        {"line answer where a block belongs",
         [&] { fake.answers = {FakeClient::block("first\n"), FakeClient::line("x")}; },
         {"first "}, std::string(kUnexpectedOutput) + ".", true, {"cursor -17", "cursor 0"}},
    };
    for (const auto& k : cases) {
        fake.failures.clear();
        fake.answers.clear();
        // The cases with unreadable answers leave the connection attached. Without this, the next
        // case would skip its attach and a failure scripted for it would not be met.
        maintenance->operations().fibStatistical().Detach();
        // An old line makes an empty expected log mean something: the handler clears the log even
        // when the attach fails.
        form->mBackup->lines().add("cleared first");
        ui.events.clear();
        ui.boxes.clear();
        ui.cursors.clear();
        k.script();
        form->InfoBTN->click();
        EXPECT_EQ(log(), k.expectedLog) << k.what;
        ASSERT_EQ(ui.boxes.size(), 1u) << k.what;
        EXPECT_EQ(ui.boxes[0].caption, kApplicationTitle) << k.what;
        EXPECT_EQ(ui.boxes[0].text.rfind(k.box, 0), 0u) << k.what << ": " << ui.boxes[0].text;
        EXPECT_EQ(maintenance->operations().fibStatistical().attached(), k.attachedAfter) << k.what;
        Lines cursorEvents;
        // The box is an event too and is checked above, so only the cursor changes are compared
        // here.
        for (const auto& e : ui.events)
            if (e.rfind("cursor", 0) == 0) cursorEvents.push_back(e);
        EXPECT_EQ(cursorEvents, k.cursors) << k.what;
        EXPECT_EQ(ui.cursor, ui::crDefault) << k.what;
    }
    // After a malformed answer the next run starts on the same attachment.
    const auto attaches = fake.callsOf("attach").size();
    fake.answers = {FakeClient::endOfBlocks()};
    form->InfoBTN->click();
    EXPECT_EQ(fake.callsOf("attach").size(), attaches);
    EXPECT_EQ(log(), (Lines{""}));
}

// Builds the two answers that one press of Button1 reads: the configuration first, then the
// version. The log shows them the other way round.
class ServerProps : public Handlers {
protected:
    // Only the root and the security database are shown in the log. The lock and library
    // directories are sent as well and must be passed over. The final 1 closes the answer.
    static std::string config(const std::string& root, const std::string& security) {
        return FakeClient::str(59, root) + FakeClient::str(60, root + "lock/") +
               FakeClient::str(61, "/usr/lib/x86_64-linux-gnu/firebird/3.0/") + FakeClient::str(58, security) +
               bytes({1});
    }
    // The number 2 after 54 is not shown; the two strings make the first two log lines. The final
    // 1 closes this answer too.
    static std::string version() {
        return bytes({54}) + FakeClient::int32(2) + FakeClient::str(55, "LI-V3.0.11.33637 Firebird 3.0") +
               FakeClient::str(56, "Firebird/Linux/AMD/Intel/x64") + bytes({1});
    }
};

TEST_F(ServerProps, FourLinesAndTheConnectionStaysAttached) {
    // The second press must clear the four lines of the first one and reuse its attachment; a log
    // that grew would hold eight lines.
    for (int press = 0; press < 2; ++press) {
        fake.answers = {config("/srv/", "/srv/security3.fdb"), version()};
        form->Button1->click();
        EXPECT_EQ(log(), (Lines{"LI-V3.0.11.33637 Firebird 3.0", "Firebird/Linux/AMD/Intel/x64", "/srv/",
                                "/srv/security3.fdb"}));
    }
    // One attach for both presses, two queries for each, and no detach.
    EXPECT_EQ(fake.kinds(), (Lines{"attach", "query", "query", "query", "query"}));
    EXPECT_TRUE(maintenance->operations().SrvProp().attached());
    EXPECT_TRUE(ui.events.empty());  // no cursor, no box
#ifndef _WIN32
    EXPECT_NE(fake.calls[0].bytes.find(bytes({123, 18}) + "Providers=Loopback"), std::string::npos);
#endif
}

TEST_F(ServerProps, FailuresLeaveAnEmptyLog) {
    form->mBackup->lines().add("cleared first");
    // The answer ends in 2 where the closing 1 belongs. The root string before it is sound, but
    // nothing may be logged from an answer that can't be read to its end.
    fake.answers = {FakeClient::str(59, "/srv/") + bytes({2})};
    form->Button1->click();
    EXPECT_EQ(ui.boxTexts(), (Lines{std::string(kUnexpectedOutput) + "."}));
    EXPECT_TRUE(log().empty());
    // The connection itself did not fail, so it is kept for the next press.
    EXPECT_TRUE(maintenance->operations().SrvProp().attached());

    // The server went away: the query fails, the handle is forgotten, and the
    // next press attaches anew and shows the four lines.
    fake.fail("query", {335544721});
    form->Button1->click();
    EXPECT_EQ(ui.boxes.back().text.rfind("frmMain.SrvProp:\r\n", 0), 0u);
    EXPECT_TRUE(log().empty());
    EXPECT_FALSE(maintenance->operations().SrvProp().attached());
    // The security database is an empty string this time and must still take its line, so that the
    // log keeps its four lines.
    fake.answers = {config("/srv/", ""), version()};
    form->Button1->click();
    EXPECT_EQ(log(), (Lines{"LI-V3.0.11.33637 Firebird 3.0", "Firebird/Linux/AMD/Intel/x64", "/srv/", ""}));
    // The first press and the last one; the press in between used the first attachment until its
    // query failed.
    EXPECT_EQ(fake.callsOf("attach").size(), 2u);
    // Only the attachment whose query failed was let go.
    EXPECT_EQ(fake.callsOf("detach").size(), 1u);
}

TEST_F(Handlers, BackupAndRestoreAttachWithoutTheLoopbackItem) {
    touch(database());
    form->BackupBTN->click();
    // The whole text is compared, so an item added after the credentials would make the test fail.
    // The restore's attaches are compared with the same text in its own test above.
    EXPECT_EQ(fake.calls[0].bytes, "localhost:service_mgr|" + credentialsRequest());
}

}  // namespace
