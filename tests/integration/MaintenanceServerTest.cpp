// The four handlers on the real window against the private Firebird 3 server,
// cross-checked with the server's own tools (gbak, isql-fb, fbsvcmgr).
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "maintenance/History.h"
#include "maintenance/SafeRestore.h"
#include "maintenance/Services.h"
#include "platform/clock/PosixClock.h"
#include "platform/fbclient/ClientLibrary.h"
#include "tests/integration/ServerFixture.h"
#include "tests/maintenance/FixedClock.h"
#include "tests/maintenance/FormFixture.h"

using namespace dbtool;
using namespace dbtool::testing;
namespace stdfs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// The regional clock of this machine, remembering what it read.
struct RecordingClock : RegionalClock {
    PosixClock real;
    // One entry per call of now(), so a test can count the reads and rebuild the stamps and times
    // the handlers should have printed.
    std::vector<LocalTime> reads;
    LocalTime now() override {
        reads.push_back(real.now());
        return reads.back();
    }
    // Formatting goes straight to the real clock and adds nothing to reads, so a test may format
    // its expected texts without disturbing the count.
    std::string shortDate(const LocalTime& t) override { return real.shortDate(t); }
    std::string longTime(const LocalTime& t) override { return real.longTime(t); }
};

// The log is compared as whole strings, so the runs of asterisks and the blanks in these markers
// count too.
const char* kBackupStart = "***********старт бекапа *************";
const char* kBackupEnd = "***********ЗАВЕРШЕНИЕ бекапа *************";
const char* kRestoreStart = "***********старт восстановления *************";
const char* kRestoreEnd = "*********** ЗАВЕРШЕНО *************";
// Two lines joined by CR LF, with another CR LF at the end. A box puts the component's name in
// front of this text, while the reason line of a restore uses the second line alone.
const char* kWrongLogin =
    "Unsuccessful execution caused by a system error that precludes successful execution of subsequent "
    "statements.\r\nYour user name and password are not defined. Ask your database administrator to set up a "
    "Firebird login.\r\n";

// A file that can't be opened gives an empty string, so comparing with a non-empty text also
// proves that the file is there.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class WithServer : public FormFixture {
protected:
    // A member rather than a local of open(), so that a test can put another library here before
    // the form is built on it.
    std::unique_ptr<fb::ClientLibrary> library = fb::makeClientLibrary();
    RecordingClock clock;
    std::string password;

    // The instance directory is checked first because the password is read from a file under it. A
    // failed assertion here keeps the test body from running.
    void SetUp() override {
        ASSERT_FALSE(instanceDir().empty()) << "FIREBIRD is not set: run through ctest (the server fixture)";
        FormFixture::SetUp();
        password = sysdbaPassword();
        ASSERT_FALSE(password.empty());
        writeSettings("SYSDBA", password);
    }
    // Settings and library must be as the test wants them before this call. Tests that work in
    // another directory overwrite DE afterwards.
    void open() {
        openForm(*library, clock);
        form->DE->setText(dbDir());
    }
    std::string database() const { return dbDir() + "/main.gdb"; }
    // Nothing of ours shows the password.
    void expectNoPassword() {
        // find() of an empty string succeeds at position 0, so these checks need the non-empty
        // password that SetUp insists on.
        for (const auto& b : ui.boxes) EXPECT_EQ(b.text.find(password), std::string::npos);
        for (const auto& l : log()) EXPECT_EQ(l.find(password), std::string::npos);
        for (const auto& l : memo1()) EXPECT_EQ(l.find(password), std::string::npos);
    }
};

TEST_F(WithServer, BackupWritesTheStampedFileThatGbakRestores) {
    createDatabase(database());
    open();
    form->BackupBTN->click();

    // The text after << is evaluated only when the assertion fails, that is, when there is a box
    // to index.
    ASSERT_EQ(ui.boxes.size(), 0u) << ui.boxes[0].text;
    // A single reading must supply the whole stamp. The expected file name is built from that same
    // reading, so a second that ticks over during the test can't make the names differ.
    ASSERT_EQ(clock.reads.size(), 1u);
    const std::string expected =
        dbDir() + "/Arhiv/" + maintenance::BackupStamp(clock.real, clock.reads[0]) + ".gbk";
    EXPECT_EQ(log(), (Lines{kBackupStart, "**Резервное копирование начато базы:" + expected, "",
                            "**Резервное копирование закончено ", kBackupEnd}));
    EXPECT_EQ(form->FE->text(), expected);
    ASSERT_TRUE(stdfs::is_regular_file(expected));
    EXPECT_GT(stdfs::file_size(expected), 0u);
    // The list is compared whole, so a cursor that is not set back, or is switched twice, fails
    // here.
    EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0"}));

    // gbak creates a new database beside the original, which stays in place for the comparison.
    const std::string copy = (dir / "copy.gdb").string();
    ToolResult r = runTool({"gbak", "-c", "-se", "localhost:service_mgr", expected, copy});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(contents(copy), contents(database()));
    // contents() returns an error text when its query fails, and two failures could compare equal.
    // Finding the cashier's name proves that real rows were read.
    EXPECT_NE(contents(copy).find("Иванова Мария"), std::string::npos) << contents(copy);
    expectNoPassword();
}

TEST_F(WithServer, RestoreReplacesTheDatabaseFromAGbakBackup) {
    const std::string source = (dir / "source.gdb").string();
    // The source gets 120 goods and the database to be replaced gets 5, so a restore that did
    // nothing would show in the row counts.
    createDatabase(source, 120);
    const std::string backup = (dir / "from gbak.gbk").string();
    ToolResult r = runTool({"gbak", "-b", "-se", "localhost:service_mgr", source, backup});
    ASSERT_EQ(r.status, 0) << r.out;
    createDatabase(database(), 5);  // the database the restore replaces

    open();
    form->FE->setText(backup);
    form->restoreBTN->click();

    ASSERT_EQ(ui.boxes.size(), 0u) << ui.boxes[0].text;
    // The first reading stamps the line that announces the restore, the second the line that
    // reports its end.
    ASSERT_EQ(clock.reads.size(), 2u);
    EXPECT_EQ(log(), (Lines{kRestoreStart, clock.real.longTime(clock.reads[0]) + " Начат процесс восстановления: ****",
                            "**** " + backup + "****", "", "",
                            clock.real.longTime(clock.reads[1]) + " Восстановление закончено ", kRestoreEnd}));
    const Lines m = memo1();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back(), "");
    // The memo must end with one empty line and hold no other. The bound i + 1 < size leaves that
    // last line out of the loop.
    for (std::size_t i = 0; i + 1 < m.size(); ++i) EXPECT_FALSE(m[i].empty()) << i;
    EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0"}));
    EXPECT_EQ(form->FE->text(), backup);
    EXPECT_EQ(contents(database()), contents(source));
    expectNoPassword();
}

// Paths go to the server as UTF-8 on Linux: a Cyrillic directory with a blank.
TEST_F(WithServer, BackupThenRestoreRoundTripInACyrillicDirectory) {
    const std::string cyrillic = (dir / "Фронтол база").string();
    stdfs::create_directories(cyrillic);
    const std::string db = cyrillic + "/main.gdb";
    createDatabase(db, 50);
    const std::string before = contents(db);
    open();
    form->DE->setText(cyrillic);
    form->BackupBTN->click();
    ASSERT_TRUE(ui.boxes.empty()) << ui.boxes[0].text;
    // rfind with position 0 matches only at the start of the string, so this is a prefix test.
    EXPECT_EQ(form->FE->text().rfind(cyrillic + "/Arhiv/", 0), 0u) << form->FE->text();
    EXPECT_TRUE(stdfs::is_regular_file(form->FE->text()));
    isql(db, "delete from goods; commit;\n");
    // Guards the premise: the goods count must have dropped from 50 to 0, or the last comparison
    // would pass without any restore.
    EXPECT_NE(contents(db), before);
    // FE is not set here: the restore takes the path that the backup left in it.
    form->restoreBTN->click();
    ASSERT_TRUE(ui.boxes.empty()) << ui.boxes[0].text;
    EXPECT_EQ(contents(db), before);
    // The restore appends to the log of the backup: 5 lines from the first press and 7 from the
    // second make 12.
    EXPECT_EQ(log().size(), 12u);
}

// Our statistics lines against fbsvcmgr's for the same database. A read-only
// database keeps its header counters, so only the time lines differ.
TEST_F(WithServer, StatisticsLinesEqualFbsvcmgrs) {
    createDatabase(database());
    ToolResult ro = runTool({"fbsvcmgr", "localhost:service_mgr", "action_properties", "dbname", database(),
                             "prp_access_mode", "prp_am_readonly"});
    ASSERT_EQ(ro.status, 0) << ro.out;
    open();
    // If the press appended instead of clearing, this line would stay in the log and break the
    // comparison below.
    form->mBackup->lines().add("cleared first");
    form->InfoBTN->click();
    ASSERT_TRUE(ui.boxes.empty()) << ui.boxes[0].text;
    ToolResult ref = runTool({"fbsvcmgr", "localhost:service_mgr", "action_db_stats", "dbname", database()});
    ASSERT_EQ(ref.status, 0) << ref.out;

    // Takes its list by value, so the caller's lines stay as they were. A time line becomes a
    // fixed token instead of being dropped, so its presence and position are still compared.
    auto masked = [](Lines lines) {
        for (auto& l : lines)
            if (l.rfind("Gstat execution time", 0) == 0 || l.rfind("Gstat completion time", 0) == 0) l = "(time)";
        return lines;
    };
    Lines ours = log();
    ASSERT_GT(ours.size(), 20u);
    EXPECT_EQ(ours.back(), "");
    // Our log ends with an empty line. splitLines yields none after the final newline, so it is
    // taken off before comparing.
    ours.pop_back();
    EXPECT_EQ(masked(ours), masked(splitLines(ref.out)));
    // Equal lists could both lack the table section; this line shows that the statistics of the
    // tables were really fetched.
    EXPECT_NE(std::find(ours.begin(), ours.end(), "GOODS (128) "), ours.end());
    EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0"}));
}

// Every failed start or query of the server leaves its attachment alive
// there; many presses must leave as many connections to the server as one.
// On Firebird 3 every "инфо по базе" has such a failure: the table option is
// refused at the start.
TEST_F(WithServer, ManyPressesLeaveNoAttachmentBehind) {
    createDatabase(database(), 20);
    const std::string garbage = (dir / "garbage.gbk").string();
    std::ofstream(garbage, std::ios::binary) << std::string(4096, '\x5a');
    const std::string notADatabase = (dir / "not a database").string();
    stdfs::create_directories(notADatabase);
    std::ofstream(notADatabase + "/main.gdb", std::ios::binary) << std::string(8192, '\x5a');
    open();
    // The baseline is measured once the form is open and before any press, so whatever is
    // connected by then does not count against the handlers.
    const int before = connectionsToServer();
    struct Case {
        const char* what;
        std::function<void()> press;
        std::size_t boxes;  // per press
    } cases[] = {
        {"statistics", [&] { form->InfoBTN->click(); }, 0},
        {"a backup of a file that is no database",
         [&] {
             form->DE->setText(notADatabase);
             form->BackupBTN->click();
             // The directory is put back so that later presses work on the real database again.
             form->DE->setText(dbDir());
         },
         1},
        {"a restore from garbage", [&] {
             form->FE->setText(garbage);
             form->restoreBTN->click();
         }, 1},
    };
    for (const auto& k : cases) {
        // One attachment left per press would raise the count by 20, far from what a single stray
        // connection could explain.
        for (int press = 0; press < 20; ++press) {
            // Cleared before the press, so that the size checked below belongs to this press
            // alone.
            ui.boxes.clear();
            k.press();
            ASSERT_EQ(ui.boxes.size(), k.boxes) << k.what << (ui.boxes.empty() ? "" : ": " + ui.boxes[0].text);
        }
        EXPECT_EQ(connectionsToServer(), before) << k.what << ": 20 presses";
    }
    // The count sees an attachment that stays: the server properties' one.
    form->Button1->click();
    EXPECT_EQ(connectionsToServer(), before + 1);
}

// The statistics read in 32000-byte blocks give the lines that reading one
// line per query gives, also where a line is split between two blocks.
TEST_F(WithServer, StatisticsInBlocksEqualTheLineByLineReading) {
    std::ostringstream script;
    script << "create database 'localhost:" << database() << "' page_size 4096;\n";
    // Many small tables make the output long enough to cross block borders, which the comparison
    // depends on.
    for (int i = 0; i < 150; ++i) script << "create table t" << i << " (id integer not null primary key);\n";
    script << "commit;\n";
    ASSERT_EQ(runTool({"isql-fb", "-q"}, script.str()).status, 0);
    ToolResult ro = runTool({"fbsvcmgr", "localhost:service_mgr", "action_properties", "dbname", database(),
                             "prp_access_mode", "prp_am_readonly"});
    ASSERT_EQ(ro.status, 0) << ro.out;

    maintenance::StatisticalService c("fibStatistical", *library);
    c.setParams({"user_name=SYSDBA", "password=" + password});
    c.setServerName("localhost");
    c.DatabaseName = database();
    c.Options = 0;
    auto masked = [](Lines lines) {
        for (auto& l : lines)
            if (l.rfind("Gstat execution time", 0) == 0 || l.rfind("Gstat completion time", 0) == 0) l = "(time)";
        return lines;
    };
    Lines byLine, byBlock;
    std::size_t blocks = 0;
    // One attachment serves both readings. The first output is read to its end before the action
    // is started again.
    c.Attach();
    c.StartAction();
    while (!c.AtEnd()) byLine.push_back(c.NextLine());
    c.StartAction();
    // One reader is used for all blocks, because a line can begin in one block and end in the
    // next.
    maintenance::OutputLines reader;
    auto add = [&](const std::string& l) { byBlock.push_back(l); };
    while (!c.AtEnd()) {
        reader.add(c.NextBlock(), add);
        ++blocks;
    }
    reader.finish(add);
    // Reading by line also yields a closing empty line, so one is added here to make the lists the
    // same length.
    byBlock.push_back("");
    c.Detach();
    EXPECT_GE(blocks, 3u) << "the output fits one block: no line is split";
    // 150 tables with more than three lines each give over 450 lines, so an output cut short does
    // not pass as equal.
    EXPECT_GT(byLine.size(), 150u * 3);
    // The two lists come from separate runs of the action, so their time lines may differ and are
    // masked.
    EXPECT_EQ(masked(byBlock), masked(byLine));
}

// A failed backup keeps its box and says why in the log, in the server's
// words, above the closing marker.
TEST_F(WithServer, AFailedBackupSaysWhyInTheServersWords) {
    createDatabase(database(), 5);
    const std::string garbage = (dir / "garbage").string();
    stdfs::create_directories(garbage);
    std::ofstream(garbage + "/main.gdb", std::ios::binary) << std::string(8192, '\x5a');
    const stdfs::path cwd = stdfs::current_path();
    struct Case {
        const char* what;
        std::string directory;
        std::vector<std::string> words;  // in the reason line
    } cases[] = {
        // The server takes a relative path from its own directory, not ours.
        {"a relative path", "db", {"I/O error during \"open\" operation for file \"db/main.gdb\"", "No such file"}},
        {"a file that is no database", garbage, {garbage + "/main.gdb"}},
    };
    open();
    // From here "db" resolves for this process, so the handler finds the file and the refusal
    // comes from the server, which looks elsewhere.
    stdfs::current_path(dir);
    for (const auto& k : cases) {
        // Log and boxes start empty for each case, so the fixed indexes below refer to this press.
        form->mBackup->lines().clear();
        ui.boxes.clear();
        form->DE->setText(k.directory);
        form->BackupBTN->click();
        ASSERT_EQ(ui.boxes.size(), 1u) << k.what;
        EXPECT_EQ(ui.boxes[0].text, kBackupFailed) << k.what;
        const Lines l = log();
        // A failed run logs three lines where a successful one logs five: the opening marker, the
        // reason and the closing marker.
        ASSERT_EQ(l.size(), 3u) << k.what << ": " << ::testing::PrintToString(l);
        EXPECT_EQ(l[0], kBackupStart);
        EXPECT_EQ(l[1].rfind("Причина: ", 0), 0u) << l[1];
        for (const auto& w : k.words) EXPECT_NE(l[1].find(w), std::string::npos) << k.what << ": " << l[1];
        EXPECT_EQ(l[2], kBackupEnd);
    }
    stdfs::current_path(cwd);
}

// A backup of the same second never costs the earlier one: the server writes
// under a name of the run's own; when the disk fills, that file goes and the
// earlier backup is as it was; with room, the new backup gets " (2)". A
// file a crash left under another name is not ours to touch.
TEST_F(WithServer, ABackupOfTheSameSecondNeverCostsTheEarlierOne) {
    // With 20000 rows the backup outgrows the 256k file system mounted below, which is what makes
    // the first press fail.
    createDatabase(database(), 20000);
    FixedClock fixed;
    // Both presses read this same moment, so both want the same name: 9:05:03 on 21 December 2014
    // becomes "21.12.2014 9_05_03", the hour without a leading zero and underscores for colons.
    fixed.t = LocalTime{2014, 12, 21, 9, 5, 3, 0, 0};
    openForm(*library, fixed);
    form->DE->setText(dbDir());
    const std::string arhiv = dbDir() + "/Arhiv";
    const std::string name = arhiv + "/21.12.2014 9_05_03.gbk";
    stdfs::create_directories(arhiv);
    // Mounting needs privileges, so without them the test is skipped rather than failed.
    if (::mount("tmpfs", arhiv.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "needs a tmpfs on Arhiv (root): " << std::strerror(errno);
    // Created only after the mount succeeded, and its destructor also runs when an assertion
    // leaves the test early. MNT_DETACH detaches the mount even while a file on it is still open.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{arhiv};
    // Written after the mount, because files put into the directory earlier would be hidden
    // beneath it.
    std::ofstream(name, std::ios::binary) << "the earlier backup of this second";
    std::ofstream(name + ".previous", std::ios::binary) << "left by a crash";
    // A set makes the result independent of the order in which the directory is read. The history
    // file is left out, so the comparisons concern the backups and the leftover alone.
    auto names = [&] {
        std::set<std::string> r;
        for (const auto& e : stdfs::directory_iterator(arhiv))
            if (e.path().filename() != maintenance::kHistoryFileName) r.insert(e.path().filename().string());
        return r;
    };

    form->BackupBTN->click();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].text, kBackupFailed);
    EXPECT_EQ(fileText(name), "the earlier backup of this second");
    EXPECT_EQ(fileText(name + ".previous"), "left by a crash");
    // Exactly the two files from before the press: the partial backup has been removed.
    EXPECT_EQ(names(), (std::set<std::string>{"21.12.2014 9_05_03.gbk", "21.12.2014 9_05_03.gbk.previous"}));
    EXPECT_NE(log()[1].find("Free disk space exhausted"), std::string::npos) << log()[1];

    // A remount changes the size limit and keeps the files, so the second press meets the same
    // earlier backup, now with room to write.
    ASSERT_EQ(::mount("tmpfs", arhiv.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0) << std::strerror(errno);
    ui.boxes.clear();
    form->BackupBTN->click();
    ASSERT_TRUE(ui.boxes.empty()) << ui.boxes[0].text;
    EXPECT_EQ(fileText(name), "the earlier backup of this second");
    EXPECT_GT(stdfs::file_size(arhiv + "/21.12.2014 9_05_03 (2).gbk"), 100000u);
    EXPECT_EQ(form->FE->text(), arhiv + "/21.12.2014 9_05_03 (2).gbk");
    EXPECT_EQ(fileText(name + ".previous"), "left by a crash");
    // The earlier backup, the leftover and the new " (2)" file; no working file of the run
    // remains.
    EXPECT_EQ(names().size(), 3u);
}

TEST_F(WithServer, StatisticsOfADirectoryWithoutTheDatabaseShowsTheServersError) {
    // No database is created in this test, so the path sent to the server names a file that does
    // not exist.
    open();
    form->InfoBTN->click();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, kApplicationTitle);
    const std::string& t = ui.boxes[0].text;
    EXPECT_EQ(t.rfind("frmMain.fibStatistical:\r\n", 0), 0u) << t;
    EXPECT_NE(t.find(database()), std::string::npos) << t;
    EXPECT_TRUE(log().empty());
    // The cursor has to be back to the default after a failure as well.
    EXPECT_EQ(ui.cursor, ui::crDefault);
}

TEST_F(WithServer, ServerPropertiesEqualFbsvcmgrsAndStayAttached) {
    open();
    ToolResult ref = runTool({"fbsvcmgr", "localhost:service_mgr", "info_server_version", "info_implementation",
                              "info_get_env", "info_user_dbpath"});
    ASSERT_EQ(ref.status, 0) << ref.out;
    Lines expected;
    // fbsvcmgr prints a label, ": " and the value. Cutting at the first ": " keeps later colons in
    // the value, so "Label: a: b" gives "a: b".
    for (const auto& l : splitLines(ref.out)) expected.push_back(l.substr(l.find(": ") + 2));
    // Four queries must give four values in the order asked, which is what lets index 2 below
    // stand for info_get_env.
    ASSERT_EQ(expected.size(), 4u) << ref.out;
    // The server's own instance, not this process's configuration.
    EXPECT_EQ(expected[2], instanceDir() + "/");

    // The second press runs with the attachment of the first still open and must show the same
    // four lines, replacing the log rather than adding to it.
    for (int press = 0; press < 2; ++press) {
        form->mBackup->lines().add("cleared first");
        form->Button1->click();
        ASSERT_TRUE(ui.boxes.empty()) << ui.boxes[0].text;
        EXPECT_EQ(log(), expected);
    }
    EXPECT_TRUE(ui.events.empty());
}

TEST_F(WithServer, AWrongPasswordGivesTheComposedMessageInEachBox) {
    createDatabase(database());
    // The wrong password contains the right one, so expectNoPassword would find it too if it were
    // shown. The separate search for "not-" covers the added part.
    writeSettings("SYSDBA", "not-" + password);
    const std::string backup = (dir / "x.gbk").string();
    // The restore needs an existing file to get as far as the login. Its content does not matter,
    // since the server refuses before reading it.
    touch(backup);
    open();
    form->FE->setText(backup);

    // The four presses give one box each, so the indexes 0 to 3 below follow this order.
    form->BackupBTN->click();
    form->restoreBTN->click();
    form->InfoBTN->click();
    form->Button1->click();
    ASSERT_EQ(ui.boxes.size(), 4u);
    EXPECT_EQ(ui.boxes[0].caption, kApplicationTitle);
    EXPECT_EQ(ui.boxes[0].text, std::string("frmMain.FIBBackup:\r\n") + kWrongLogin);
    EXPECT_EQ(ui.boxes[1].caption, "Error");
    // The restore differs from the other three: its box has a fixed text, and the server's reason
    // goes to the memo.
    EXPECT_EQ(ui.boxes[1].text, kRestoreFailed);
    EXPECT_EQ(ui.boxes[2].caption, kApplicationTitle);
    EXPECT_EQ(ui.boxes[2].text, std::string("frmMain.fibStatistical:\r\n") + kWrongLogin);
    EXPECT_EQ(ui.boxes[3].text, std::string("frmMain.SrvProp:\r\n") + kWrongLogin);
    EXPECT_EQ(log(), Lines{});  // the server-properties press cleared the log
    // The server's words above the reason line.
    EXPECT_EQ(memo1(), (Lines{"Причина: Your user name and password are not defined. Ask your database administrator "
                              "to set up a Firebird login.",
                              maintenance::refusalText(maintenance::RestoreRefusal::ServerFailed)}));
    EXPECT_EQ(ui.cursor, ui::crDefault);
    for (const auto& b : ui.boxes) EXPECT_EQ(b.text.find("not-"), std::string::npos);
    expectNoPassword();
}

TEST_F(WithServer, AMissingClientLibraryIsReportedInEachBox) {
    // Replaced before open(), so the form is built on the library that can't be loaded.
    // createDatabase still works because it runs isql-fb as a separate process.
    library = fb::makeClientLibrary("libfbclient-not-installed.so.2");
    createDatabase(database(), 1);
    const std::string backup = (dir / "x.gbk").string();
    touch(backup);
    open();
    form->FE->setText(backup);
    form->BackupBTN->click();
    form->restoreBTN->click();
    form->InfoBTN->click();
    form->Button1->click();
    // The closing blank is part of the message. No component name precedes it, unlike the server's
    // errors.
    const std::string text = "Can't load library libfbclient-not-installed.so.2 ";
    ASSERT_EQ(ui.boxes.size(), 4u);
    EXPECT_EQ(ui.boxes[0].text, text);
    EXPECT_EQ(ui.boxes[0].caption, kApplicationTitle);
    EXPECT_EQ(ui.boxes[1].text, kRestoreFailed);
    EXPECT_EQ(ui.boxes[1].caption, "Error");
    EXPECT_EQ(ui.boxes[2].text, text);
    EXPECT_EQ(ui.boxes[3].text, text);
}

TEST_F(WithServer, BackupWhoseArchiveIsAPlainFileAndOneWithoutTheDatabase) {
    open();
    // The database does not exist yet, so the press ends with a beep and a notice.
    form->BackupBTN->click();
    EXPECT_EQ(ui.events, (Lines{"beep 48", "box Information|Не найден файл для БЕКАПА \r" + database()}));

    createDatabase(database(), 1);
    // A plain file takes the name of the archive directory. The database now exists, so the press
    // gets past the notice above and fails at the directory instead.
    touch(dbDir() + "/Arhiv");
    ui.events.clear();
    form->BackupBTN->click();
    EXPECT_EQ(ui.events, (Lines{std::string("box ") + kApplicationTitle + "|I/O error 183."}));
    // This failure comes before the opening marker is logged, unlike one reported by the server.
    EXPECT_TRUE(log().empty());
}

}  // namespace
