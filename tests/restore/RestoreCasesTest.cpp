// The restore button against the private Firebird 3 server, one row per kind
// of backup or state of main.gdb. The server reports success for some backups
// that are cut short; main.gdb must be replaced only by a complete restore
// and keep every byte otherwise, and the file the restore writes beside it
// must not stay behind.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

#include "maintenance/SafeRestore.h"
#include "platform/fbclient/ClientLibrary.h"
#include "tests/integration/ServerFixture.h"
#include "tests/maintenance/FixedClock.h"
#include "tests/maintenance/FormFixture.h"

using namespace dbtool;
using namespace dbtool::testing;
using dbtool::maintenance::RestoreRefusal;
using dbtool::maintenance::refusalText;
namespace stdfs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// The first and last lines the handler logs; a refused restore logs these two and nothing between
// them.
const char* kRestoreStart = "***********старт восстановления *************";
const char* kRestoreEnd = "*********** ЗАВЕРШЕНО *************";

// What a press of the button must lead to: main.gdb replaced, the restore refused with a reason as
// Memo1's last line, or just a message box with nothing logged.
enum class Outcome { Restored, Refused, Notice };

// Declared ahead because Case takes the fixture by reference, while the fixture needs Case for its
// parameter interface.
class RestoreCases;

// One row of the table. Rows are aggregates, so the trailing fields a row leaves out take the
// defaults given here; `reason` is read only for Refused.
struct Case {
    const char* name;
    // Prepares the files and sets `backup`; main.gdb and the source's backup exist already.
    std::function<void(RestoreCases&)> arrange;
    Outcome outcome;
    RestoreRefusal reason = RestoreRefusal::ServerFailed;
    // The restore's file was there before and is someone else's: it stays.
    bool restoringStays = false;
    // The server may also report an error for this backup.
    bool serverMayFail = false;
    // The page size of the restored database.
    int pageSize = 4096;
};

// googletest finds this by argument lookup and shows the row's name in place of a dump of the
// struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The members are public because the table's lambdas, which stand outside the class, prepare the
// files through them.
class RestoreCases : public FormFixture, public ::testing::WithParamInterface<Case> {
public:
    std::unique_ptr<fb::ClientLibrary> library = fb::makeClientLibrary();
    FixedClock clock;
    std::string password;
    std::string source, goodBackup, backup;
    // Attachments a row opens; they have to outlast the button press, so the fixture owns them and
    // not the lambda.
    std::vector<std::unique_ptr<OpenSession>> sessions;
    std::string mounted;

    void SetUp() override {
        ASSERT_FALSE(instanceDir().empty()) << "FIREBIRD is not set: run through ctest (the server fixture)";
        FormFixture::SetUp();
        password = sysdbaPassword();
        // An empty password would be found at position 0 of any text, and the later check that no
        // box shows it would fail for the wrong reason.
        ASSERT_FALSE(password.empty());
        writeSettings("SYSDBA", password);
        // The expected log lines carry "9:05:03" from this time.
        clock.t = LocalTime{2014, 12, 21, 9, 5, 3, 0, 0};
        source = (dir / "source.gdb").string();
        goodBackup = (dir / "source.gbk").string();
        createDatabase(source, 3000);
        ToolResult r = runTool({"gbak", "-b", "-se", "localhost:service_mgr", source, goodBackup});
        ASSERT_EQ(r.status, 0) << r.out;
        // 5 rows here against 3000 in the source, so comparing contents tells a kept main.gdb from
        // a restored one.
        createDatabase(database(), 5);
        backup = goodBackup;
    }
    void TearDown() override {
        // Attachments close before the unmount, and the mount goes before the base fixture's own
        // teardown. MNT_DETACH takes the mount out of the tree even if some process still has a
        // file open on it.
        sessions.clear();
        if (!mounted.empty()) umount2(mounted.c_str(), MNT_DETACH);
        FormFixture::TearDown();
    }

    stdfs::path workDir() const { return dir; }
    std::string database() const { return dbDir() + "/main.gdb"; }
    std::string restoring() const { return database() + ".restoring"; }
    std::string previous() const { return database() + ".before-restore"; }

    // A copy of the good backup, cut to `bytes` or changed by `edit`.
    std::string variant(const std::string& name, std::function<void(std::string&)> edit) {
        std::ifstream in(goodBackup, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        edit(bytes);
        const std::string path = (dir / name).string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Where the name of goods `id` lies in the backup's record data.
    static std::size_t nameOfGoods(const std::string& bytes, int id) {
        const std::string name = "Товар №" + std::to_string(id) + " молоко";
        const auto at = bytes.find(name);
        // EXPECT does not leave the function: a missing name marks the test failed, and the middle
        // of the file is returned to keep the callers' offsets within the data.
        EXPECT_NE(at, std::string::npos) << name;
        return at == std::string::npos ? bytes.size() / 2 : at;
    }
    void open(const std::string& database) {
        // The session is stored before it is checked, so its transcript can still be read when
        // attaching failed.
        sessions.push_back(std::make_unique<OpenSession>(database));
        ASSERT_TRUE(sessions.back()->attached()) << sessions.back()->transcript();
    }
    // The database directory on a file system with room for main.gdb and a
    // little more, but not for a second database.
    void smallDisk() {
        // Moved out of the database directory first, because the mount would hide whatever lies in
        // it; the copy at the end puts main.gdb on the new file system.
        const std::string kept = (dir / "kept.gdb").string();
        stdfs::rename(database(), kept);
        // Bytes to kilobytes, rounded down to whole 4096-byte blocks: a 1048576-byte database plus
        // 196608 is 1245184, or 304 blocks, giving size=1216k.
        const auto room = (stdfs::file_size(kept) + 192 * 1024) / 4096 * 4;
        const std::string options = "size=" + std::to_string(room) + "k,mode=0755";
        // The skip returns from this function only; the test body has to ask IsSkipped() after
        // arranging.
        if (mount("tmpfs", dbDir().c_str(), "tmpfs", 0, options.c_str()) != 0)
            GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
        // Set only once the mount has succeeded, so TearDown unmounts nothing else.
        mounted = dbDir();
        stdfs::copy_file(kept, database());
    }
};

// Each row starts with a good backup of the source and a main.gdb of 5 rows, and changes just what
// its name tells. Rows that depend on how the server behaves check that with gbak first, so a
// server that behaves differently is reported as such and not as a failed restore.
const Case kCases[] = {
    {"GoodBackupKeepsThePreviousDatabase",
     [](RestoreCases& t) { std::ofstream(t.previous(), std::ios::binary) << "an older database"; },
     Outcome::Restored},
    {"GoodBackupOfLargerPages",
     [](RestoreCases& t) {
         // Restored into 4096-byte pages; the server says so and that is all.
         t.source = (t.workDir() / "large-pages.gdb").string();
         t.backup = (t.workDir() / "large-pages.gbk").string();
         // The source has 8192-byte pages, yet the row keeps the default pageSize of 4096: larger
         // pages alone must not make the restore repeat.
         createDatabase(t.source, 300, 8192);
         ToolResult r = runTool({"gbak", "-b", "-se", "localhost:service_mgr", t.source, t.backup});
         ASSERT_EQ(r.status, 0) << r.out;
     },
     Outcome::Restored},
    {"GoodBackupWhoseIndexNeedsItsLargerPages",
     [](RestoreCases& t) {
         // Keys of 2000 bytes fit an index on 16 KB pages, not on 4 KB ones:
         // the server refuses 4096, the backup's own size restores.
         t.source = (t.workDir() / "long-keys.gdb").string();
         t.backup = (t.workDir() / "long-keys.gbk").string();
         createDatabase(t.source, 300, 16384);
         // win1251 takes one byte per character, so varchar(2000) gives the 2000-byte key.
         ToolResult r = isql(t.source,
                             "create table notes (id integer, k varchar(2000) character set win1251);\n"
                             "create index notes_k on notes (k);\n"
                             "insert into notes values (1, 'заметка');\ncommit;\n");
         ASSERT_EQ(r.status, 0) << r.out;
         r = runTool({"gbak", "-b", "-se", "localhost:service_mgr", t.source, t.backup});
         ASSERT_EQ(r.status, 0) << r.out;
         const std::string probe = (t.workDir() / "probe.gdb").string();
         // Tries the 4096-byte restore directly. The exit status is left alone here; what counts
         // is that the server names the key size as its reason.
         r = runTool({"gbak", "-c", "-p", "4096", "-se", "localhost:service_mgr", t.backup, probe});
         ASSERT_NE(r.out.find("key size exceeds implementation restriction"), std::string::npos)
             << "the server now restores these keys on 4096-byte pages:\n" << r.out;
     },
     Outcome::Restored, RestoreRefusal::ServerFailed, false, false, 16384},
    {"GoodBackupWithoutADatabase", [](RestoreCases& t) { stdfs::remove(t.database()); }, Outcome::Restored},
    {"GoodBackupOverALeftoverOfACrash",
     [](RestoreCases& t) {
         // What a restore that never finished leaves: a partial database.
         const std::string half =
             t.variant("half.gbk", [](std::string& b) { b.resize(b.size() / 2); });
         // Only the leftover comes from the cut backup; `backup` still names the good one, so the
         // restore has to clear this file away and succeed.
         ToolResult r = runTool({"gbak", "-c", "-rep", "-se", "localhost:service_mgr", half, t.restoring()});
         ASSERT_EQ(r.status, 0) << r.out;
         ASSERT_TRUE(stdfs::exists(t.restoring()));
     },
     Outcome::Restored},
    {"BackupCutToHalf",
     [](RestoreCases& t) { t.backup = t.variant("half.gbk", [](std::string& b) { b.resize(b.size() / 2); }); },
     Outcome::Refused, RestoreRefusal::BackupIncomplete, false, true},
    {"BackupCutInsideTheMetadata",
     [](RestoreCases& t) { t.backup = t.variant("meta.gbk", [](std::string& b) { b.resize(3000); }); },
     Outcome::Refused, RestoreRefusal::BackupIncomplete, false, true},
    {"BackupCorruptInTheMiddle",
     [](RestoreCases& t) {
         t.backup = t.variant("corrupt.gbk", [](std::string& b) {
             // Signed, as iterator offsets are. The fill covers 4096 bytes from the name on, or
             // fewer when the data ends sooner.
             const auto at = static_cast<long>(RestoreCases::nameOfGoods(b, 1500));
             std::fill(b.begin() + at, b.begin() + std::min<long>(at + 4096, static_cast<long>(b.size())), '\xA5');
         });
     },
     Outcome::Refused, RestoreRefusal::ServerFailed},
    {"BackupWithADamagedRecord",
     [](RestoreCases& t) {
         // The run-length count in front of a name made 0: the server skips
         // the record, warns, and reports success.
         t.backup = t.variant("damaged.gbk", [](std::string& b) { b[RestoreCases::nameOfGoods(b, 1500) - 4] = 0; });
         // Confirms the three things the row rests on: gbak ends with status 0, it prints
         // something, and the rows it restores differ from the source's.
         const std::string probe = (t.workDir() / "probe.gdb").string();
         ToolResult r = runTool({"gbak", "-c", "-se", "localhost:service_mgr", t.backup, probe});
         ASSERT_EQ(r.status, 0) << "the server no longer restores this backup with success:\n" << r.out;
         ASSERT_FALSE(r.out.empty()) << "the server no longer warns";
         ASSERT_NE(contents(probe), contents(t.source)) << "the server no longer skips the damaged record";
     },
     Outcome::Refused, RestoreRefusal::BackupDamaged},
    {"GarbageBackup",
     [](RestoreCases& t) {
         t.backup = t.variant("garbage.gbk", [](std::string& b) {
             // A fixed seed gives the same garbage on each run, and the file keeps the good
             // backup's length.
             std::mt19937 random(7);
             for (char& c : b) c = static_cast<char>(random());
         });
     },
     Outcome::Refused, RestoreRefusal::ServerFailed},
    {"MissingBackup", [](RestoreCases& t) { t.backup = (t.workDir() / "no such.gbk").string(); }, Outcome::Notice},
    {"DatabaseAttachedThroughTheServer", [](RestoreCases& t) { t.open("localhost:" + t.database()); },
     Outcome::Refused, RestoreRefusal::DatabaseInUse},
    {"DatabaseOpenedByAnotherEngine", [](RestoreCases& t) { t.open(t.database()); }, Outcome::Refused,
     RestoreRefusal::DatabaseInUse},
    {"LeftoverOfACrashHeldOpen",
     [](RestoreCases& t) {
         // A copy of a real database, so that the session can attach to it and hold it open during
         // the restore.
         stdfs::copy_file(t.source, t.restoring());
         t.open("localhost:" + t.restoring());
     },
     Outcome::Refused, RestoreRefusal::LeftoverInUse, true},
    {"DiskFullDuringTheRestore", [](RestoreCases& t) { t.smallDisk(); }, Outcome::Refused,
     RestoreRefusal::ServerFailed},
};

// Runs one row: note the state, arrange, press the button, then compare. Hashes prove that a file
// kept its bytes, contents() that a database holds the right rows; since attaching changes a file,
// the hashes are taken before anything attaches to it again.
TEST_P(RestoreCases, MainGdbIsReplacedOnlyByACompleteRestore) {
    const Case& k = GetParam();
    openForm(*library, clock);
    form->DE->setText(dbDir());
    const std::string current = contents(database());  // before any hash: an attachment writes the header
    k.arrange(*this);
    // An ASSERT or a skip inside `arrange` ends only the lambda or helper it stands in, so the
    // test has to stop here itself.
    if (IsSkipped() || HasFatalFailure()) return;
    const bool hadDatabase = stdfs::exists(database());
    // These are taken after arranging, because a row may remove, replace or add the files.
    const std::string databaseBefore = fileHash(database());
    const std::string previousBefore = fileHash(previous());
    const std::string restoringBefore = fileHash(restoring());

    form->FE->setText(backup);
    form->restoreBTN->click();
    // The server restores a backup cut short with "success" only some of the
    // time (otherwise it reports an error part-way): press again until it
    // does, and every press must leave main.gdb alone.
    for (int press = 1; k.serverMayFail && press < 30 && memo1().back() == refusalText(RestoreRefusal::ServerFailed);
         ++press) {
        // The first press is not counted, so there are at most 30 in all. `serverMayFail` is
        // tested first, which keeps back() from being called on the empty Memo1 of a Notice row.
        EXPECT_EQ(fileHash(database()), databaseBefore) << "press " << press;
        EXPECT_FALSE(stdfs::exists(restoring())) << "press " << press;
        // Cleared so that the checks after the loop see the output of the last press alone.
        form->mBackup->lines().clear();
        form->Memo1->lines().clear();
        ui.events.clear();
        ui.boxes.clear();
        form->restoreBTN->click();
    }
    // Hashed while the sessions last: their detach writes to the header.
    const std::string databaseAfter = fileHash(database());
    const std::string restoringAfter = fileHash(restoring());
    // Closed only after both hashes and before contents() reads the database below.
    sessions.clear();

    EXPECT_EQ(form->FE->text(), backup);
    if (k.restoringStays)
        EXPECT_EQ(restoringAfter, restoringBefore);
    else
        EXPECT_FALSE(stdfs::exists(restoring()));
    for (const auto& b : ui.boxes) EXPECT_EQ(b.text.find(password), std::string::npos);

    switch (k.outcome) {
        case Outcome::Restored: {
            ASSERT_TRUE(ui.boxes.empty()) << ui.boxes[0].text << "\nMemo1: " << memo1().back();
            // The whole log is compared, so an extra or missing line fails as well.
            EXPECT_EQ(log(), (Lines{kRestoreStart, "9:05:03 Начат процесс восстановления: ****",
                                    "**** " + backup + "****", "", "", "9:05:03 Восстановление закончено ",
                                    kRestoreEnd}));
            EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0"}));
            ASSERT_FALSE(memo1().empty());
            EXPECT_EQ(memo1().back(), "");
            // Rows are compared and not bytes: a restored file may even have another page size
            // than its source.
            EXPECT_EQ(contents(database()), contents(source));
            // Asks the server for the header page, as equal rows would not show which page size
            // the restore used.
            ToolResult header = runTool({"fbsvcmgr", "localhost:service_mgr", "action_db_stats", "dbname",
                                         database(), "sts_hdr_pages"});
            EXPECT_NE(header.out.find("Page size\t\t" + std::to_string(k.pageSize)), std::string::npos)
                << header.out;
            {
                // Only a restore the forced page size cannot hold is repeated, and Memo1 says so.
                const Lines m = memo1();
                const bool repeated = std::any_of(m.begin(), m.end(), [](const std::string& l) {
                    return l.find("восстановление повторяется с размером страницы из резервной копии") !=
                           std::string::npos;
                });
                // Holds both ways: the 16384 row must report a repeat, and the rows expecting
                // 4096, the one with an 8192-byte source among them, must not.
                EXPECT_EQ(repeated, k.pageSize != 4096) << ::testing::PrintToString(m);
                if (repeated) {
                    // The repeat must also be explained: one line has to begin with the server's
                    // answer and name the index, which the server reports in upper case because it
                    // was created unquoted.
                    EXPECT_NE(std::find_if(m.begin(), m.end(),
                                           [](const std::string& l) {
                                               return l.rfind("Ответ сервера: ", 0) == 0 &&
                                                      l.find("Key size exceeds implementation restriction for "
                                                             "index \"NOTES_K\"") != std::string::npos;
                                           }),
                              m.end())
                        << ::testing::PrintToString(m);
                }
            }
            if (hadDatabase) {
                // The hash comes first, since contents() attaches and would change the header.
                // Equal bytes show that the former main.gdb itself was kept, even where an older
                // kept file had stood under that name.
                EXPECT_EQ(fileHash(previous()), databaseBefore);
                EXPECT_EQ(contents(previous()), current);
            } else {
                // With no main.gdb there was nothing to keep, so whatever stood under the kept
                // name must be as before.
                EXPECT_EQ(fileHash(previous()), previousBefore);
            }
            break;
        }
        case Outcome::Refused:
            EXPECT_EQ(databaseAfter, databaseBefore);
            EXPECT_EQ(fileHash(previous()), previousBefore);
            EXPECT_EQ(log(), (Lines{kRestoreStart, kRestoreEnd}));
            // The cursor is set back before the box opens, and there is one box only.
            EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0", std::string("box Error|") + kRestoreFailed}));
            ASSERT_FALSE(memo1().empty());
            EXPECT_EQ(memo1().back(), refusalText(k.reason)) << ::testing::PrintToString(memo1());
            // Last, because it attaches to main.gdb; the byte comparison above uses the hash taken
            // earlier.
            EXPECT_EQ(contents(database()), current);
            break;
        case Outcome::Notice:
            EXPECT_EQ(databaseAfter, databaseBefore);
            // No cursor events here: a missing backup is reported before the restore begins, which
            // is why the log and Memo1 stay empty too.
            EXPECT_EQ(events(), (Lines{"beep 48", "box Information|Не найден афйл для восстановления"}));
            EXPECT_TRUE(log().empty());
            EXPECT_TRUE(memo1().empty());
            break;
    }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, RestoreCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
