// The fault matrix: each failure a shop PC meets, provoked against the real
// private server through the real handlers of the window. Every row checks
// what the operator sees (boxes, log lines, the cursor back to default), that
// the next operation works (attaching anew where it must), and, at the end,
// that the database and the earlier backups are as they were and that Arhiv
// holds no file that only looks like a backup.
//
// One table, two programs: the rows against the fixture's server running as
// root, and (FAULTS_USER_SERVER) those against a server running as the
// unprivileged user "firebird".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>

#include <dlfcn.h>
#include <link.h>

#include "maintenance/SafeRestore.h"
#include "tests/faults/Rig.h"

using namespace dbtool;
using namespace dbtool::testing;

namespace {

// Runs a table of failure scenarios against a server, each scenario being a plain function that
// gets the test fixture as a Rig. A scenario prepares database, backups and settings, opens the
// window, breaks one thing, compares boxes, log and files with exact lists, then mends the fault
// and repeats the operation. Survives runs the row's function and afterwards the check common to
// all rows. The counters and hooks behind serviceCalls() are shared state, so rows mostly compare
// them with a reading taken earlier. Helpers that can fail fatally are mostly called through
// ASSERT_NO_FATAL_FAILURE, since an ASSERT leaves only the function it stands in.
enum class Server { Root, FirebirdUser };

// Holds a plain function pointer, so a scenario reaches the fixture only through the Rig it is
// handed and needs no test class of its own.
struct Row {
    const char* name;  // the test's name
    Server server;
    void (*run)(Rig&);
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
// struct's raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class FaultMatrix : public Rig, public ::testing::WithParamInterface<Row> {};

// The server gone while a connection talks to it.
const char* kConnectionLost =
    "Unsuccessful execution caused by a system error that precludes successful execution of subsequent "
    "statements.\r\nError reading data from the connection.\r\n";

// Memo1's last line when the server did not restore: main.gdb is untouched.
const std::string kRestoreNotDone = maintenance::refusalText(maintenance::RestoreRefusal::ServerFailed);

// The line that says why, in the server's words: in the log above the
// backup's closing marker, in Memo1 above the restore's last line.
std::string because(const std::string& words) { return "Причина: " + words; }
// The second sentence of kConnectionLost without its line end: boxes show the whole text, the log
// and Memo1 only this part.
const std::string kConnectionLostWords = "Error reading data from the connection.";

// The real client library's file, for a row that installs it where a missing one was.
std::string realClientLibrary() {
    // Loads the library by its default name and asks the loader's link map which file that was,
    // because a symlink needs a path to point to. The result is empty if loading or the lookup
    // fails, so callers assert on it before they link.
    void* h = ::dlopen(fb::kDefaultLibraryName, RTLD_NOW | RTLD_LOCAL);
    link_map* map = nullptr;
    std::string path;
    if (h && ::dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map) path = map->l_name;
    return path;
}

// ---- the server hurt in the middle of an operation -------------------------------------------

void serverKilledDuringBackup(Rig& r) {
    // The backup must still be running when the server has written 4 << 20 = 4194304 bytes, so
    // this row takes the Big template; a backup that ended earlier would leave nothing to
    // interrupt, and the ASSERT after the click catches that.
    r.useDatabase(Template::Big);
    r.addEarlierBackup("earlier.gbk", Template::Small);
    r.writeSettings();
    r.open();
    r.form->DE->setText(r.dbDir());
    const std::string fe = r.form->FE->text();
    const int attaches = serviceCalls().attach;

    // Set up before the click, which returns only when the backup is over; operationEnded() then
    // marks that moment, so that a kill during the run can be told from one after it.
    KillWhenServerHasWritten killer(serverPid(), 4 << 20);
    r.form->BackupBTN->click();
    killer.operationEnded();
    ASSERT_TRUE(killer.killedWhileRunning()) << "the backup ended before the server was killed";
    std::printf("server killed after it had written %ju bytes of the backup\n",
                static_cast<std::uintmax_t>(killer.writtenAtKill()));

    // One list holds cursor changes and boxes together, so the order is checked too: the cursor is
    // back to 0 before the error box opens.
    EXPECT_EQ(r.ui.events, (Lines{"cursor -17", "cursor 0", "box Error|" + std::string(kBackupFailed)}));
    EXPECT_EQ(r.log(), (Lines{kBackupStart, because(kConnectionLostWords), kBackupEnd}));
    EXPECT_EQ(r.form->FE->text(), fe);
    // An exact set, so a leftover under whatever name fails it. The history file belongs here
    // because a failed backup is recorded as well.
    EXPECT_EQ(namesIn(r.arhiv()), (std::set<std::string>{"earlier.gbk", maintenance::kHistoryFileName}))
        << "the killed backup left its partial file";
    EXPECT_EQ(lastRecordedResult(r.arhiv()), maintenance::kResultFailed);
    // Exactly one attach: the lost connection is not retried within the same press.
    EXPECT_EQ(serviceCalls().attach, attaches + 1);

    serverCommand("start");
    ASSERT_NO_FATAL_FAILURE(r.expectBackupWorks());
    // One more than after the failure: the press attached anew instead of using the dead
    // connection.
    EXPECT_EQ(serviceCalls().attach, attaches + 2);
}

// Restores a Big backup over a Small database, so that the server writes more than the 4 MiB the
// killer waits for and a main.gdb overwritten by the restore would not keep its Small fingerprint.
// After the restart the same backup file must restore fully.
void serverKilledDuringRestore(Rig& r) {
    r.useDatabase(Template::Small);
    r.changeDatabase();
    const std::string big = r.addEarlierBackup("big.gbk", Template::Big);
    r.writeSettings();
    r.open();
    r.form->DE->setText(r.dbDir());
    r.form->FE->setText(big);

    KillWhenServerHasWritten killer(serverPid(), 4 << 20);
    r.form->restoreBTN->click();
    killer.operationEnded();
    ASSERT_TRUE(killer.killedWhileRunning()) << "the restore ended before the server was killed";
    std::printf("server killed after it had written %ju bytes of the restored database\n",
                static_cast<std::uintmax_t>(killer.writtenAtKill()));

    EXPECT_EQ(r.boxes(), (Lines{Rig::errorDialog(kRestoreFailed)}));
    EXPECT_EQ(r.ui.cursors, (std::vector<int>{ui::crSQLWait, ui::crDefault}));
    // Unlike the backup, the restore puts no reason between its log markers; the reason goes to
    // Memo1, followed by the line saying that nothing was replaced.
    EXPECT_EQ(r.log(), (Lines{kRestoreStart, kRestoreEnd}));
    EXPECT_EQ(r.memo1(), (Lines{because(kConnectionLostWords), kRestoreNotDone}));
    // The directory may hold just these two names, so a half-written database beside main.gdb
    // fails the row.
    EXPECT_EQ(namesIn(r.dbDir()), (std::set<std::string>{"Arhiv", "main.gdb"})) << "the partial database stayed";

    serverCommand("start");
    EXPECT_EQ(fingerprint(r.database(), Template::Small), r.dbFingerprint) << "the killed restore changed main.gdb";
    ASSERT_NO_FATAL_FAILURE(r.expectRestoreWorks(big, Template::Big));
}

// Breaks the connection between two blocks of one output. The first block's lines must stay in the
// log, and a second press after the restart must give the full text over a new connection.
void serverKilledDuringStatistics(Rig& r) {
    r.useDatabase(Template::Big);
    r.writeSettings();
    r.open();
    r.form->DE->setText(r.dbDir());
    const int attaches = serviceCalls().attach;

    // Killed just before the second block of output is asked for: the run has
    // sixty tables, more than one 32000-byte block.
    int blocks = 0;
    // Called before each query with the requested items. The && counts only queries for output:
    // the first match makes blocks 1 and passes, the second makes it 2 and kills the server before
    // that query goes out.
    serviceCalls().beforeQuery = [&](const std::string& items) {
        if (items == "\x3f" && ++blocks == 2) killServer(serverPid());
    };
    r.form->InfoBTN->click();
    // The hook holds a reference to the local blocks, so it must be gone before this function
    // returns; it would also count the second press.
    serviceCalls().beforeQuery = nullptr;
    // Also fails if the handler kept asking after the error, as blocks would then pass 2.
    ASSERT_EQ(blocks, 2) << "the output fitted one block";

    const std::string box = Rig::defaultBox("frmMain.fibStatistical:\r\n" + std::string(kConnectionLost));
    EXPECT_EQ(r.ui.events, (Lines{"cursor -17", "cursor 0", "box " + box}));
    // The lines of the block read before the failure stay, without the end's empty line.
    const Lines partial = r.log();
    // Fatal, since back() on an empty vector is undefined.
    ASSERT_FALSE(partial.empty());
    EXPECT_NE(partial.back(), "");

    serverCommand("start");
    // Read after the failed press, so the comparison below sees only attaches made by the second
    // one.
    const int before = serviceCalls().attach;
    r.form->InfoBTN->click();
    // Still the one box of the failed press; the second press added none.
    EXPECT_EQ(r.ui.boxes.size(), 1u);
    const Lines stats = r.log();
    // 60 * 3 = 180: more than three lines for each of the sixty tables, which a log cut off after
    // the first block is not meant to reach.
    EXPECT_GT(stats.size(), 60u * 3);
    EXPECT_LT(partial.size(), stats.size());
    EXPECT_EQ(stats.back(), "");
    EXPECT_GT(serviceCalls().attach, before) << "the statistics did not attach anew";
    // The first press did attach, so the failure came from a live connection and not from a
    // refused one.
    EXPECT_GT(before, attaches);
}

// Follows one connection through three presses: the first opens it, the second finds it dead and
// reports that, the third opens another. The attach counter tells these apart, as it must stay the
// same over the second press and rise by one on the third.
void serverStoppedBetweenServerPropertiesPresses(Rig& r) {
    r.useDatabase(Template::Small);
    r.writeSettings();
    r.open();
    r.form->Button1->click();
    ASSERT_EQ(r.boxes(), Lines{});
    const Lines shown = r.log();
    EXPECT_EQ(shown, r.serverLines());
    const int attaches = serviceCalls().attach;

    serverCommand("stop");
    r.form->Button1->click();
    EXPECT_EQ(r.boxes(), Lines{Rig::defaultBox("frmMain.SrvProp:\r\n" + std::string(kConnectionLost))});
    // The failed press clears the lines of the first one, so old properties are not left standing
    // under a new error.
    EXPECT_EQ(r.log(), Lines{});
    EXPECT_EQ(serviceCalls().attach, attaches) << "the second press must use the connection it has";

    serverCommand("start");
    r.form->Button1->click();
    // The total stays at one, so the third press showed no box.
    EXPECT_EQ(r.ui.boxes.size(), 1u);
    EXPECT_EQ(r.log(), shown);
    EXPECT_EQ(serviceCalls().attach, attaches + 1) << "the third press must attach anew";
    // This button leaves the cursor alone, in success and in failure.
    EXPECT_EQ(r.ui.cursors, std::vector<int>{});
}

// ---- credentials --------------------------------------------------------------------------

// All four operations with the settings as they stand: what each shows.
void pressAllFour(Rig& r, const std::string& backupFile) {
    // FE is filled once, before the backup. A backup that succeeds puts its own file there, but a
    // failed one leaves FE as it was, so the restore that follows still gets backupFile. The order
    // of the presses is the order in which callers list the expected boxes; the last press also
    // clears the log.
    r.form->DE->setText(r.dbDir());
    r.form->FE->setText(backupFile);
    r.form->BackupBTN->click();
    r.form->restoreBTN->click();
    r.form->InfoBTN->click();
    r.form->Button1->click();
}

// The operator mends the settings and starts the tool again: it works.
void mendSettingsAndRestart(Rig& r) {
    // The settings are rewritten while the window is closed, and the open that follows starts with
    // the mended ones.
    r.close();
    r.writeSettings();
    r.open();
    r.form->DE->setText(r.dbDir());
    ASSERT_NO_FATAL_FAILURE(r.expectBackupWorks());
}

// Shows how one refused login looks in each operation: backup, statistics and server properties
// give the default box with the handler's name and the server's text, while the restore gives its
// own dialog and puts the reason into Memo1.
void wrongPassword(Rig& r) {
    r.useDatabase(Template::Small);
    const std::string backup = r.addEarlierBackup("earlier.gbk", Template::Small);
    const std::string wrong = "Wrong=Password=1";
    r.secrets.push_back(wrong);
    r.writeSettings("SYSDBA", wrong);
    r.open();
    pressAllFour(r, backup);
    EXPECT_EQ(r.boxes(), (Lines{Rig::defaultBox("frmMain.FIBBackup:\r\n" + std::string(kWrongLogin)),
                                Rig::errorDialog(kRestoreFailed),
                                Rig::defaultBox("frmMain.fibStatistical:\r\n" + std::string(kWrongLogin)),
                                Rig::defaultBox("frmMain.SrvProp:\r\n" + std::string(kWrongLogin))}));
    EXPECT_EQ(r.log(), Lines{});  // the last press cleared it
    // One pair for four presses: a backup refused at the attach fails before the wait cursor that
    // it sets when it gets further.
    EXPECT_EQ(r.ui.cursors, (std::vector<int>{ui::crSQLWait, ui::crDefault}));  // the restore's
    EXPECT_EQ(r.memo1(), (Lines{because("Your user name and password are not defined. Ask your database "
                                        "administrator to set up a Firebird login."),
                                kRestoreNotDone}));
    ASSERT_NO_FATAL_FAILURE(mendSettingsAndRestart(r));
}

void passwordWithEqualsSignsSentWhole(Rig& r) {
    // Compares the first "=" with the last. "a=b" gives 1 and 1, "a=b=c" gives 1 and 3; with none,
    // both are npos. Only a password with at least two passes, and only such a one shows a value
    // split at the wrong sign.
    ASSERT_NE(r.password.find('='), r.password.rfind('=')) << "the fixture's password has two \"=\" signs";
    r.useDatabase(Template::Small);
    r.writeSettings();
    r.open();
    r.form->Button1->click();
    ASSERT_EQ(r.boxes(), Lines{});
    EXPECT_EQ(r.log(), r.serverLines());
    r.form->DE->setText(r.dbDir());
    ASSERT_NO_FATAL_FAILURE(r.expectBackupWorks());
    // FE now names the file the backup just made, so the restore reads back this row's own backup.
    ASSERT_NO_FATAL_FAILURE(r.expectRestoreWorks(r.form->FE->text(), Template::Small));
}

// The limit counts bytes and must stop the request before an attach. The password has only 128
// characters, so a check that counted characters would let it through, whereas the user name is
// 256 in both counts.
void credentialsLongerThan255Bytes(Rig& r) {
    r.useDatabase(Template::Small);
    const std::string backup = r.addEarlierBackup("earlier.gbk", Template::Small);
    // 128 Cyrillic letters: 128 characters, 256 bytes.
    std::string longPassword;
    for (int i = 0; i < 128; ++i) longPassword += "ж";
    // Each letter takes two bytes in UTF-8, so 40 bytes are 20 whole letters; a copy of the
    // password cut further back still contains them.
    r.secrets.push_back(longPassword.substr(0, 40));
    const std::string longUser(256, 'U');
    struct Case {
        std::string user, password, message;
    };
    // Each case makes one value too long and leaves the other valid, so the message shows which
    // check spoke.
    for (const Case& c : {Case{"SYSDBA", longPassword, "The password for the service manager is longer than 255 bytes"},
                          Case{longUser, r.password, "The user name for the service manager is longer than 255 bytes"}}) {
        SCOPED_TRACE(c.message);
        r.writeSettings(c.user, c.password);
        r.open();
        // Read anew in each pass, so the check below covers this pass's four presses only.
        const int attaches = serviceCalls().attach;
        pressAllFour(r, backup);
        EXPECT_EQ(r.boxes(), (Lines{Rig::defaultBox(c.message), Rig::errorDialog(kRestoreFailed),
                                    Rig::defaultBox(c.message), Rig::defaultBox(c.message)}));
        EXPECT_EQ(serviceCalls().attach, attaches) << "something was sent";
        EXPECT_EQ(r.ui.cursors, (std::vector<int>{ui::crSQLWait, ui::crDefault}));
        r.close();
    }
    r.writeSettings();
    r.open();
    r.form->DE->setText(r.dbDir());
    ASSERT_NO_FATAL_FAILURE(r.expectBackupWorks());
}

// ---- the client library -------------------------------------------------------------------

// Four presses that all fail at the library: backup's and the information
// operations' default box, the restore's own.
void expectLibraryBoxes(Rig& r, std::size_t from, const std::string& message) {
    // The list must match everything from index from onwards, so a fifth box fails it. A second
    // round of presses passes 4 to skip the boxes of the first.
    EXPECT_EQ(r.boxes(from), (Lines{Rig::defaultBox(message), Rig::errorDialog(kRestoreFailed),
                                    Rig::defaultBox(message), Rig::defaultBox(message)}));
}

// The library's path lies in the test's own directory, where the folder exists but the file does
// not. The same window and library object stay in use when the file appears, so a failed load must
// not be remembered.
void clientLibraryMissing(Rig& r) {
    r.useDatabase(Template::Small);
    const std::string backup = r.addEarlierBackup("earlier.gbk", Template::Small);
    r.writeSettings();
    stdfs::create_directories(r.dir / "client");
    const std::string path = (r.dir / "client" / "libfbclient.so.2").string();
    r.library = std::make_unique<CountingLibrary>(path);
    r.open();
    pressAllFour(r, backup);
    // The space at the end belongs to the message; the comparison is exact.
    expectLibraryBoxes(r, 0, "Can't load library " + path + " ");
    EXPECT_EQ(r.log(), Lines{});

    // Installed while the tool runs: the next press loads it.
    const std::string real = realClientLibrary();
    ASSERT_FALSE(real.empty());
    // Linked at the very path that failed before. The window is not reopened, so only a new load
    // on the next press can make the backup work.
    stdfs::create_symlink(real, path);
    ASSERT_NO_FATAL_FAILURE(r.expectBackupWorks());
}

// Here the library does load but lacks a needed function, and that result lasts for the life of
// the library object: the second round gives the same four boxes, and only a new object and a new
// window recover.
void clientLibraryOfAnOldVersion(Rig& r) {
    r.useDatabase(Template::Small);
    const std::string backup = r.addEarlierBackup("earlier.gbk", Template::Small);
    r.writeSettings();
    const std::string path = std::string(FAULTS_STAND_IN_DIR) + "/fbclient_old.so";
    r.library = std::make_unique<CountingLibrary>(path);
    r.open();
    const std::string message = "Can't find procedure isc_service_attach in " + path;
    pressAllFour(r, backup);
    expectLibraryBoxes(r, 0, message);
    pressAllFour(r, backup);  // loaded once: every press says the same
    expectLibraryBoxes(r, 4, message);

    // The next start with a client of version 6 or later works.
    r.close();
    // Replaced between close and open, so no open window is left with the old object.
    r.library = std::make_unique<CountingLibrary>(fb::kDefaultLibraryName);
    r.open();
    r.form->DE->setText(r.dbDir());
    ASSERT_NO_FATAL_FAILURE(r.expectBackupWorks());
}

// Differs from the old client in that this failure is not kept: once the file is replaced, the
// window that showed the errors can work. The message is the loader's, so only its start and the
// function's name are fixed here.
void clientLibraryWithoutAServiceEntryPoint(Rig& r) {
    r.useDatabase(Template::Small);
    const std::string backup = r.addEarlierBackup("earlier.gbk", Template::Small);
    r.writeSettings();
    stdfs::create_directories(r.dir / "client");
    const std::string path = (r.dir / "client" / "libfbclient.so.2").string();
    // Copied to a path of its own, because the row later removes the file and puts a link in its
    // place.
    stdfs::copy_file(std::string(FAULTS_STAND_IN_DIR) + "/fbclient_no_attach.so", path);
    r.library = std::make_unique<CountingLibrary>(path);
    r.open();
    pressAllFour(r, backup);
    // Fatal, as boxes[0] is read next.
    ASSERT_EQ(r.ui.boxes.size(), 4u);
    const std::string message = r.ui.boxes[0].text;
    EXPECT_EQ(message.rfind("System Error.  Code: 127.\r\n", 0), 0u) << message;
    EXPECT_NE(message.find("isc_service_attach"), std::string::npos) << message;
    // The first box's text serves as the pattern for the others: the failing presses must agree on
    // the wording without the row spelling it out.
    expectLibraryBoxes(r, 0, message);

    // A whole client put in its place while the tool runs: the next press loads it.
    const std::string real = realClientLibrary();
    ASSERT_FALSE(real.empty());
    stdfs::remove(path);
    stdfs::create_symlink(real, path);
    ASSERT_NO_FATAL_FAILURE(r.expectBackupWorks());
}

// ---- the files of the backup ----------------------------------------------------------------

void arhivBlockedByAPlainFile(Rig& r) {
    // A plain file with Arhiv's name makes creating the directory fail. The backup must stop
    // there, before the cursor, the log or the server is touched, and must not replace the
    // operator's file.
    r.useDatabase(Template::Small);
    writeFile(r.arhiv(), "the operator's notes, not a directory\n");
    const std::string hash = fileHash(r.arhiv());
    r.writeSettings();
    r.open();
    r.form->DE->setText(r.dbDir());
    const std::string fe = r.form->FE->text();
    r.form->BackupBTN->click();
    EXPECT_EQ(r.ui.events, (Lines{"box " + Rig::defaultBox("I/O error 183")}));
    EXPECT_EQ(r.log(), Lines{});
    EXPECT_EQ(r.form->FE->text(), fe);
    // Compared with 0 itself, not with an earlier reading: nothing in this row has attached yet.
    EXPECT_EQ(serviceCalls().attach, 0);
    EXPECT_EQ(fileHash(r.arhiv()), hash) << "the file in Arhiv's place changed";

    // Moved away: the next backup creates Arhiv and works.
    stdfs::rename(r.arhiv(), r.dbDir() + "/notes.txt");
    // A rename keeps the content, so the hash taken at the start also proves the moved file
    // unchanged after the backup.
    ASSERT_NO_FATAL_FAILURE(r.expectBackupWorks());
    EXPECT_EQ(fileHash(r.dbDir() + "/notes.txt"), hash);
}

void databaseDirectoryNotWritableByTheServer(Rig& r) {
    r.useDatabase(Template::Small);
    // The database and the backup are the server's to read; the directories
    // (root's, 0755) are not its to write.
    const passwd* user = ::getpwnam("firebird");
    // getpwnam returns null when the system has no such user, and the lambda below reads its ids.
    ASSERT_NE(user, nullptr);
    auto giveToServer = [&](const std::string& path) {
        ASSERT_EQ(::chown(path.c_str(), user->pw_uid, user->pw_gid), 0) << path << ": " << std::strerror(errno);
    };
    // Only the file changes owner; the directory around it stays root's, so the server can read
    // main.gdb but not create a file beside it.
    giveToServer(r.database());
    r.changeDatabase();
    const std::string backup = r.addEarlierBackup("earlier.gbk", Template::Small);
    r.writeSettings();
    r.open();
    r.form->DE->setText(r.dbDir());

    // The backup's file is made beforehand by the run, with the database's
    // owner and rights, so the server only writes into it: the backup works.
    ASSERT_NO_FATAL_FAILURE(r.expectBackupWorks());

    // The backup that just worked put its own file into FE, so the earlier one is set again.
    r.form->FE->setText(backup);
    r.form->restoreBTN->click();
    EXPECT_EQ(r.boxes(0), (Lines{Rig::errorDialog(kRestoreFailed)}));
    // Fatal, because both lines are read by index below.
    ASSERT_EQ(r.memo1().size(), 2u);
    // The expected text ends after the database's path with no closing quote, so a longer file
    // name that begins with that path matches as well.
    EXPECT_EQ(r.memo1()[0].rfind(because("I/O error during \"open O_CREAT\" operation for file \"" + r.database()), 0),
              0u)
        << r.memo1()[0];
    EXPECT_NE(r.memo1()[0].find("Permission denied"), std::string::npos) << r.memo1()[0];
    EXPECT_EQ(r.memo1()[1], kRestoreNotDone);
    EXPECT_EQ(namesIn(r.dbDir()), (std::set<std::string>{"Arhiv", "main.gdb"}));
    EXPECT_EQ(fingerprint(r.database(), Template::Small), r.dbFingerprint) << "the refused restore changed main.gdb";

    // Reading still works.
    r.form->InfoBTN->click();
    // Only the restore's box so far: the statistics added none.
    EXPECT_EQ(r.ui.boxes.size(), 1u);
    EXPECT_GT(r.log().size(), 10u);

    // The directories handed to the server's user: the restore works too.
    giveToServer(r.dbDir());
    giveToServer(r.arhiv());
    ASSERT_NO_FATAL_FAILURE(r.expectBackupWorks());
    ASSERT_NO_FATAL_FAILURE(r.expectRestoreWorks(backup, Template::Small));
}

// An ACL as the kernel stores it in its extended attribute: version 2, then
// (tag, permissions, id) entries in the order of their tags.
std::string aclGranting(uid_t user) {
    // Packs one entry of 8 bytes: tag in bytes 0 to 1, permissions in 2 to 3, id in 4 to 7. With
    // the 4-byte version and five entries the whole value is 4 + 5 * 8 = 44 bytes.
    auto entry = [](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
        std::string e(8, '\0');
        std::memcpy(&e[0], &tag, 2);
        std::memcpy(&e[2], &perm, 2);
        std::memcpy(&e[4], &id, 4);
        return e;
    };
    // Entries that name no particular user or group carry all ones as their id.
    const std::uint32_t none = 0xFFFFFFFF, version = 2;
    std::string acl(4, '\0');
    // An ACL that names a user must have a mask entry too, or the kernel refuses it. The mask
    // limits what the named user gets, so it has to be rwx for the write to count.
    std::memcpy(&acl[0], &version, 4);
    // user::rwx user:<user>:rwx group::r-x mask::rwx other::r-x
    return acl + entry(0x01, 7, none) + entry(0x02, 7, user) + entry(0x04, 5, none) + entry(0x10, 7, none) +
           entry(0x20, 5, none);
}

// Arhiv made by the tool (root here) under a database directory that the
// server's user may write through its group or an ACL: Arhiv takes the
// directory's group and bits, or its default ACL, so the server can write the
// backup into it.
void arhivMadeForTheServersGroup(Rig& r) {
    // Arhiv is removed before each case, so the tool has to create it again under the directory's
    // new rights, and the server has to write the backup into it. The window stays open
    // throughout; only the rights of the directory change.
    r.useDatabase(Template::Small);
    const passwd* user = ::getpwnam("firebird");
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(::chown(r.database().c_str(), user->pw_uid, user->pw_gid), 0) << std::strerror(errno);
    r.writeSettings();
    r.open();
    r.form->DE->setText(r.dbDir());
    // With this mask a plain mkdir would lose the group's write bit: 0775 & ~022 = 0755. The first
    // two cases pass only if the tool sets the bits itself.
    const mode_t oldMask = ::umask(022);
    struct Case {
        const char* what;
        gid_t group;
        mode_t mode;
        bool acl;  // the server's user named in the directory's access and default ACL
    } cases[] = {
        {"group write", user->pw_gid, 0775, false},
        {"group write, set-group-ID, no access for others", user->pw_gid, 02770, false},
        {"a default ACL for the server's user", 0, 0755, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(::chown(r.dbDir().c_str(), 0, k.group), 0) << std::strerror(errno);
        // Also replaces the mode left by the case before. In the last case 0755 with group 0 gives
        // the server's user no write access, so its ACL alone must do it.
        ASSERT_EQ(::chmod(r.dbDir().c_str(), k.mode), 0) << std::strerror(errno);
        if (k.acl) {
            const std::string acl = aclGranting(user->pw_uid);
            // The access ACL lets the server's user into this directory; the default ACL is what a
            // directory created in it inherits. Both are needed, as they apply to different
            // directories.
            if (::setxattr(r.dbDir().c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
                ::setxattr(r.dbDir().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
                std::printf("no ACL on this file system (%s): its case is left out\n", std::strerror(errno));
                continue;
            }
        }
        std::error_code ec;
        // The error code keeps this from throwing.
        stdfs::remove_all(r.arhiv(), ec);
        ASSERT_NO_FATAL_FAILURE(r.expectBackupWorks());
        struct stat st {};
        ASSERT_EQ(::stat(r.arhiv().c_str(), &st), 0);
        if (k.acl) {
            // With size 0 getxattr reads nothing and returns the attribute's length, or -1 if it
            // is missing.
            EXPECT_GT(::getxattr(r.arhiv().c_str(), "system.posix_acl_default", nullptr, 0), 0);
            // On a file with an ACL the group bits of st_mode show the mask. If the mask fell to
            // r-x, the entry for the server's user would still say rwx but give no write access.
            EXPECT_EQ(st.st_mode & 070, 070u) << "the ACL's mask narrowed";
        } else {
            EXPECT_EQ(st.st_gid, user->pw_gid);
            // 07777 takes in the set-group-ID bit, so the 02770 case demands that bit on Arhiv
            // too, not only the rwx bits.
            EXPECT_EQ(st.st_mode & 07777, k.mode);
        }
    }
    ::umask(oldMask);
}

void diskFullDuringBackup(Rig& r) {
    r.useDatabase(Template::Big);
    stdfs::create_directories(r.arhiv());
    // Arhiv on a 4 MB file system: the earlier backup fits, the new one does not.
    if (::mount("tmpfs", r.arhiv().c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "needs a tmpfs mounted on Arhiv (root): " << std::strerror(errno);
    // Noted right after the mount, before a later ASSERT can leave the function.
    r.mounts.push_back(r.arhiv());
    // Made after the mount, which hides whatever the directory held before.
    r.addEarlierBackup("earlier.gbk", Template::Small);
    r.writeSettings();
    r.open();
    r.form->DE->setText(r.dbDir());
    const std::string fe = r.form->FE->text();

    r.form->BackupBTN->click();
    EXPECT_EQ(r.ui.events, (Lines{"cursor -17", "cursor 0", "box Error|" + std::string(kBackupFailed)}));
    EXPECT_EQ(r.log(), (Lines{kBackupStart, because("Free disk space exhausted. Exiting before completion due to errors."),
                              kBackupEnd}));
    EXPECT_EQ(r.form->FE->text(), fe);
    // The partial file must go, or a file that cannot be restored would stay and keep the small
    // disk full.
    EXPECT_EQ(namesIn(r.arhiv()), (std::set<std::string>{"earlier.gbk", maintenance::kHistoryFileName}))
        << "the failed backup left its file";
    EXPECT_EQ(lastRecordedResult(r.arhiv()), maintenance::kResultFailed);

    // Room made: the next backup works.
    ASSERT_EQ(::mount("tmpfs", r.arhiv().c_str(), "tmpfs", MS_REMOUNT, "size=256m"), 0) << std::strerror(errno);
    // The remount before this changes only the size limit and keeps the files, so the earlier
    // backup is still on the disk when the new one joins it.
    ASSERT_NO_FATAL_FAILURE(r.expectBackupWorks());
}

// ---- the settings file ----------------------------------------------------------------------

const char* kCannotLowerCapabilities =
    "needs permission bits that bind this process: running as root, it could not drop CAP_DAC_OVERRIDE";

// The credentials followed by the section in which a close saves the two fields, so a start that
// reads this shows dbDir() and fe.
std::string rememberedSettings(Rig& r, const std::string& fe) {
    return r.settings("SYSDBA", r.password) + "[frmMain]\r\nDE=" + r.dbDir() + "\r\nFE=" + fe + "\r\n";
}

// A session of the operator: the fields as the start left them, then a backup.
struct Session {
    // Copied while the window is open, so callers can check them after runProgram has closed it.
    std::string de, fe;  // the fields when the window was shown
    std::size_t boxesBefore = 0;
    Lines log;
};

Session backupSession(Rig& r, bool typeDirectory) {
    Session s;
    // Taken before the start, so boxes shown by the start, the backup and the close all fall into
    // the range callers check.
    s.boxesBefore = r.ui.boxes.size();
    // The callback runs between start and close. The fields are read before the directory is
    // typed, or de would show the typed text instead of what the start loaded.
    r.runProgram([&](TfrmMain& f) {
        s.de = f.DE->text();
        s.fe = f.FE->text();
        if (typeDirectory) f.DE->setText(r.dbDir());
        f.BackupBTN->click();
        s.log = f.mBackup->lines().all();
    });
    return s;
}

// The next start, with the fault mended, shows what was remembered and works.
void expectNextStartWorks(Rig& r, const std::string& de, const std::string& fe) {
    // The row's earlier boxes are left out of the final check, which then covers this whole
    // session including its close.
    const std::size_t shown = r.ui.boxes.size();
    std::string made;
    r.runProgram([&](TfrmMain& f) {
        EXPECT_EQ(f.DE->text(), de);
        EXPECT_EQ(f.FE->text(), fe);
        f.DE->setText(r.dbDir());
        r.expectBackupWorks(f);
        made = f.FE->text();
    });
    EXPECT_EQ(r.boxes(shown), Lines{});
    // The close writes the file, so this holds only after runProgram has returned. It looks for
    // the path of the new backup, not the one shown at the start.
    EXPECT_NE(readFile(r.ini).find("FE=" + made), std::string::npos) << "the close did not save FE";
}

// A start that cannot read the settings: design texts, default credentials
// (refused by the server), and a close that cannot save.
void expectUnreadableSession(Rig& r) {
    // The directory is typed by hand because the start could not load it; without it the backup
    // would run on the design text "DE".
    const Session s = backupSession(r, true);
    EXPECT_EQ(s.de, "DE");
    EXPECT_EQ(s.fe, "FE");
    // Only the start marker: the refusal comes at the attach, before the lines that name the file
    // and close the log.
    EXPECT_EQ(s.log, Lines{kBackupStart});
    // The first box comes from the backup, the second from the close that tries to save the
    // fields.
    EXPECT_EQ(r.boxes(s.boxesBefore), (Lines{Rig::defaultBox("frmMain.FIBBackup:\r\n" + std::string(kWrongLogin)),
                                             Rig::defaultBox("Unable to write to " + r.ini)}));
}

// The tests run as root, whom permission bits do not stop, so the capability is dropped for the
// session in the inner block. Outside it root can read the file again, though its mode is still
// none, and compare it with what was written.
void settingsFileUnreadable(Rig& r) {
    r.useDatabase(Template::Small);
    const std::string backup = r.addEarlierBackup("earlier.gbk", Template::Small);
    const std::string content = rememberedSettings(r, backup);
    writeFile(r.ini, content);
    stdfs::permissions(r.ini, stdfs::perms::none);
    {
        WithoutPermissionOverride asOwner;
        if (!asOwner.binds()) GTEST_SKIP() << kCannotLowerCapabilities;
        // Tries the open directly, to prove that the bits bind before the session relies on it; a
        // descriptor that did open is closed before the ASSERT can return.
        const int fd = ::open(r.ini.c_str(), O_RDONLY);
        if (fd >= 0) ::close(fd);
        ASSERT_LT(fd, 0) << "the file stayed readable";
        expectUnreadableSession(r);
    }
    EXPECT_EQ(readFile(r.ini), content);
    // The failed save must not have changed the mode either.
    EXPECT_EQ(stdfs::status(r.ini).permissions(), stdfs::perms::none);

    stdfs::permissions(r.ini, stdfs::perms::owner_read | stdfs::perms::owner_write);
    ASSERT_NO_FATAL_FAILURE(expectNextStartWorks(r, r.dbDir(), backup));
}

// A directory in the place of the settings file fails both reading and saving, like an unreadable
// file, but without any change of permissions. The file inside shows that the save neither
// replaced nor emptied the directory.
void settingsPathIsADirectory(Rig& r) {
    r.useDatabase(Template::Small);
    stdfs::create_directories(r.ini);
    writeFile(r.ini + "/kept.txt", "a file of the user's\n");
    expectUnreadableSession(r);
    EXPECT_EQ(namesIn(r.ini), std::set<std::string>{"kept.txt"});
    EXPECT_EQ(readFile(r.ini + "/kept.txt"), "a file of the user's\n");

    stdfs::rename(r.ini, (r.dir / "config" / "was-in-the-way").string());
    // FE is saved as its design text, which is what the next start is then expected to show.
    writeFile(r.ini, rememberedSettings(r, "FE"));
    ASSERT_NO_FATAL_FAILURE(expectNextStartWorks(r, r.dbDir(), "FE"));
}

// Garbage gives no credentials, so the backup is refused, but the file can be read and written.
// The close therefore saves, adding its section behind the garbage instead of replacing it.
void settingsFileOfBinaryGarbage(Rig& r) {
    r.useDatabase(Template::Small);
    const std::string junk = garbage(64 * 1024, 7);
    writeFile(r.ini, junk);
    const Session s = backupSession(r, true);
    EXPECT_EQ(s.de, "DE");
    EXPECT_EQ(s.fe, "FE");
    EXPECT_EQ(s.log, Lines{kBackupStart});
    // One box only: there is no "Unable to write", so the close did save.
    EXPECT_EQ(r.boxes(s.boxesBefore), Lines{Rig::defaultBox("frmMain.FIBBackup:\r\n" + std::string(kWrongLogin))});
    const std::string after = readFile(r.ini);
    EXPECT_EQ(after.substr(0, junk.size()), junk) << "the garbage was not kept";

    // The operator adds the settings: the next start finds them and the fields it saved.
    writeFile(r.ini, after + "\r\n" + r.settings("SYSDBA", r.password));
    // The directory expected here was typed in the first session and comes back from what that
    // session's close saved.
    ASSERT_NO_FATAL_FAILURE(expectNextStartWorks(r, r.dbDir(), "FE"));
}

// The settings lie between two blocks of garbage. They must still be found, which the missing
// login box shows, and the save must leave each byte before its own addition as it was.
void settingsFileWithGarbageAroundItsSettings(Rig& r) {
    r.useDatabase(Template::Small);
    // The line end closes the garbage's last line, so the section header starts a line of its own.
    const std::string content = garbage(16 * 1024, 11) + "\n" + r.settings("SYSDBA", r.password) +
                                garbage(16 * 1024, 13);
    writeFile(r.ini, content);
    const Session s = backupSession(r, true);
    EXPECT_EQ(s.de, "DE");
    EXPECT_EQ(r.boxes(s.boxesBefore), Lines{});
    // Fatal, since the second line is read next; a good backup logs five lines, the second being
    // kBackupBegun and the file's path.
    ASSERT_EQ(s.log.size(), 5u);
    // This backup did not go through expectBackupWorks, so its path, the log line without its
    // fixed beginning, is added to the good ones by hand.
    r.goodBackups.insert(s.log[1].substr(std::string(kBackupBegun).size()));
    const std::string after = readFile(r.ini);
    EXPECT_EQ(after.substr(0, content.size()), content) << "the bytes around the settings were not kept";
    ASSERT_NO_FATAL_FAILURE(expectNextStartWorks(r, r.dbDir(), s.log[1].substr(std::string(kBackupBegun).size())));
}

void settingsWithA100000CharacterLine(Rig& r) {
    r.useDatabase(Template::Small);
    const std::string backup = r.addEarlierBackup("earlier.gbk", Template::Small);
    // 7 + 100000 = 100007 characters on one line, followed by the keys that must still be read
    // properly.
    const std::string longLine = "fadmin=" + std::string(100000, 'x');
    writeFile(r.ini, "[setup]\r\n" + longLine + "\r\nuser_name=SYSDBA\r\npassword=" + r.password +
                         "\r\n[frmMain]\r\nDE=" + r.dbDir() + "\r\nFE=" + backup + "\r\n");
    const std::size_t shown = r.ui.boxes.size();
    std::string made;
    r.runProgram([&](TfrmMain& f) {
        // The value is cut to 2047 characters when read. The file must not suffer from that: the
        // comparison at the end expects the full line back.
        EXPECT_EQ(AdminProgramPath, std::string(2047, 'x'));
        EXPECT_EQ(f.DE->text(), r.dbDir());
        EXPECT_EQ(f.FE->text(), backup);
        r.expectBackupWorks(f);
        made = f.FE->text();
    });
    EXPECT_EQ(r.boxes(shown), Lines{});
    // The whole file is compared, so the value of FE is the one thing the session may change.
    EXPECT_EQ(readFile(r.ini), "[setup]\r\n" + longLine + "\r\nuser_name=SYSDBA\r\npassword=" + r.password +
                                   "\r\n[frmMain]\r\nDE=" + r.dbDir() + "\r\nFE=" + made + "\r\n");
}

// Lines that end in CR alone must be split when read and keep that ending when saved. The exact
// comparison fails on a single LF, and the next start then reads the tool's own output once more.
void settingsWithCrOnlyLineEnds(Rig& r) {
    r.useDatabase(Template::Small);
    const std::string backup = r.addEarlierBackup("earlier.gbk", Template::Small);
    writeFile(r.ini, "[setup]\ruser_name=SYSDBA\rpassword=" + r.password + "\r[frmMain]\rDE=" + r.dbDir() +
                         "\rFE=" + backup + "\r");
    std::string made;
    r.runProgram([&](TfrmMain& f) {
        EXPECT_EQ(f.DE->text(), r.dbDir());
        EXPECT_EQ(f.FE->text(), backup);
        r.expectBackupWorks(f);
        made = f.FE->text();
    });
    EXPECT_EQ(r.boxes(), Lines{});
    EXPECT_EQ(readFile(r.ini), "[setup]\ruser_name=SYSDBA\rpassword=" + r.password + "\r[frmMain]\rDE=" +
                                   r.dbDir() + "\rFE=" + made + "\r");
    ASSERT_NO_FATAL_FAILURE(expectNextStartWorks(r, r.dbDir(), made));
}

// Saving fails here because of the directory, not the file: the settings can be read, but nothing
// can be created beside them. The old file must survive whole, so the next start shows the earlier
// backup and not the one made in this session.
void settingsDirectoryNotWritableAtClose(Rig& r) {
    r.useDatabase(Template::Small);
    const std::string backup = r.addEarlierBackup("earlier.gbk", Template::Small);
    const std::string content = rememberedSettings(r, backup);
    writeFile(r.ini, content);
    const stdfs::path config = r.dir / "config";
    // A temporary object, gone at the end of the condition, so the backup below still runs with
    // full rights.
    if (!WithoutPermissionOverride().binds()) GTEST_SKIP() << kCannotLowerCapabilities;
    // Declared outside the callback, because the close comes after the callback returns and must
    // still run without the override.
    std::unique_ptr<WithoutPermissionOverride> asOwner;
    std::string made;
    r.runProgram([&](TfrmMain& f) {
        EXPECT_EQ(f.FE->text(), backup);
        r.expectBackupWorks(f);
        made = f.FE->text();
        // Mode 0555, set only after the backup has worked, so that just the save at the close
        // meets it.
        stdfs::permissions(config, stdfs::perms::owner_read | stdfs::perms::owner_exec | stdfs::perms::group_read |
                                       stdfs::perms::group_exec | stdfs::perms::others_read |
                                       stdfs::perms::others_exec);
        asOwner = std::make_unique<WithoutPermissionOverride>();
    });
    // Full rights come back before the files are checked.
    asOwner.reset();
    EXPECT_EQ(r.boxes(), (Lines{Rig::defaultBox("Unable to write to " + r.ini)}));
    EXPECT_EQ(readFile(r.ini), content) << "the settings file changed";
    EXPECT_EQ(namesIn(config), std::set<std::string>{"dbtool.ini"}) << "a temporary file was left";
    EXPECT_TRUE(stdfs::is_regular_file(made)) << "the backup of the session is gone";

    // perm_options::add puts the owner's bits on top of the present ones and leaves group and
    // others alone.
    stdfs::permissions(config, stdfs::perms::owner_all, stdfs::perm_options::add);
    ASSERT_NO_FATAL_FAILURE(expectNextStartWorks(r, r.dbDir(), backup));
}

// ---- the table ----------------------------------------------------------------------------

const Row kRows[] = {
    {"ServerKilledDuringBackup", Server::Root, serverKilledDuringBackup},
    {"ServerKilledDuringRestore", Server::Root, serverKilledDuringRestore},
    {"ServerKilledDuringStatistics", Server::Root, serverKilledDuringStatistics},
    {"ServerStoppedBetweenServerPropertiesPresses", Server::Root, serverStoppedBetweenServerPropertiesPresses},
    {"WrongPassword", Server::Root, wrongPassword},
    {"PasswordWithEqualsSignsSentWhole", Server::Root, passwordWithEqualsSignsSentWhole},
    {"CredentialsLongerThan255Bytes", Server::Root, credentialsLongerThan255Bytes},
    {"ClientLibraryMissing", Server::Root, clientLibraryMissing},
    {"ClientLibraryOfAnOldVersion", Server::Root, clientLibraryOfAnOldVersion},
    {"ClientLibraryWithoutAServiceEntryPoint", Server::Root, clientLibraryWithoutAServiceEntryPoint},
    {"ArhivBlockedByAPlainFile", Server::Root, arhivBlockedByAPlainFile},
    {"DatabaseDirectoryNotWritableByTheServer", Server::FirebirdUser, databaseDirectoryNotWritableByTheServer},
    {"ArhivMadeForTheServersGroup", Server::FirebirdUser, arhivMadeForTheServersGroup},
    {"DiskFullDuringBackup", Server::Root, diskFullDuringBackup},
    {"SettingsFileUnreadable", Server::Root, settingsFileUnreadable},
    {"SettingsPathIsADirectory", Server::Root, settingsPathIsADirectory},
    {"SettingsFileOfBinaryGarbage", Server::Root, settingsFileOfBinaryGarbage},
    {"SettingsFileWithGarbageAroundItsSettings", Server::Root, settingsFileWithGarbageAroundItsSettings},
    {"SettingsWithA100000CharacterLine", Server::Root, settingsWithA100000CharacterLine},
    {"SettingsWithCrOnlyLineEnds", Server::Root, settingsWithCrOnlyLineEnds},
    {"SettingsDirectoryNotWritableAtClose", Server::Root, settingsDirectoryNotWritableAtClose},
};

#ifdef FAULTS_USER_SERVER
// This source is built into two programs; the macro decides which rows each registers.
constexpr Server kThisServer = Server::FirebirdUser;
#else
constexpr Server kThisServer = Server::Root;
#endif

// Filters before registration, so a program does not list the other server's rows at all instead
// of showing them as skipped. The table's order is kept.
std::vector<Row> rowsOfThisServer() {
    std::vector<Row> r;
    for (const Row& row : kRows)
        if (row.server == kThisServer) r.push_back(row);
    return r;
}

// An ASSERT or GTEST_SKIP inside a row leaves only the row's function, so expectNothingLost runs
// even after a row that broke off half-way.
TEST_P(FaultMatrix, Survives) {
    GetParam().run(*this);
    expectNothingLost();
}

// The row's name becomes part of the test's name, so names in kRows must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(rowsOfThisServer()),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
