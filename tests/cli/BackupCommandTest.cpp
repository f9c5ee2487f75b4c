// dbtool backup as a scheduler runs it: the built binary against the private
// server, its exit code, its lines, the file and the history it leaves, and
// what it deletes.
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

#include "tests/cli/CliFixture.h"

using namespace dbtool;
using namespace dbtool::testing;
using namespace dbtool::maintenance;
namespace stdfs = std::filesystem;

namespace {

class Backup : public CliFixture {
public:
    void SetUp() override {
        CliFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the database would be created on a setup that is not complete.
        if (HasFatalFailure()) return;
        createDatabase(database(), 3000);
    }
    void TearDown() override {
        // The mount has to go before the base class cleans up. MNT_DETACH takes it out of the tree
        // at once, even if something still holds a file in it.
        if (!mounted.empty()) umount2(mounted.c_str(), MNT_DETACH);
        CliFixture::TearDown();
    }

    // Backups this tool made earlier (in the history, oldest first), and a
    // file of someone else's; their names do not sort by date.
    void earlierBackups() {
        stdfs::create_directories(arhiv());
        // Listed from oldest to newest, the order in which they enter the history. Sorted by name,
        // the newest, 01.01.2027, would come first.
        for (const char* name : {"30.12.2026 9_00_00.gbk", "31.12.2026 9_00_00.gbk", "01.01.2027 9_00_00.gbk"}) {
            BackupRecord r;
            r.file = arhiv() + "/" + name;
            r.result = kResultOk;
            r.verification = kVerifyPassed;
            put(r.file, std::string("earlier backup ") + name);
            // AppendRecord returns an error text, empty on success.
            ASSERT_EQ(AppendRecord(history(), r), "");
        }
        // Has the extension of a backup but no history record, so deleting old backups must pass
        // it over.
        put(arhiv() + "/copied by hand.gbk", "someone else's");
    }
    // Maps each name to its file's hash, so comparing two such maps reveals a changed, an added
    // and a removed file alike.
    std::map<std::string, std::string> hashes(const std::string& folder) {
        std::map<std::string, std::string> h;
        for (const auto& n : namesIn(folder)) h[n] = fileHash(folder + "/" + n);
        return h;
    }
    // A client configuration whose server port nobody listens on.
    std::string serverDown() {
        const stdfs::path down = dir / "down";
        stdfs::create_directories(down);
        // Binding to port 0 lets the system pick a free port and getsockname reads it back. The
        // socket never listens and is closed, so a connection to that port is refused.
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        close(s);
        put(down / "firebird.conf", "RemoteServicePort = " + std::to_string(ntohs(a.sin_port)) + "\n");
        stdfs::copy_file(instanceDir() + "/plugins.conf", down / "plugins.conf");
        // An environment entry for the child process: the Firebird client reads its configuration
        // from the directory named by FIREBIRD, here the one with the dead port.
        return "FIREBIRD=" + down.string();
    }
    // Where a test has mounted a file system, for TearDown to unmount; empty when there is none.
    std::string mounted;
};

TEST_F(Backup, WritesAVerifiedBackupRecordsItAndExitsGood) {
    // Read before the backup runs, to be compared with the restored copy at the end.
    const std::string before = contents(database());
    const Ran r = dbtool({"backup"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const auto backups = backupsIn(arhiv());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(namesIn(arhiv()), (std::set<std::string>{stdfs::path(backups[0]).filename().string(), kHistoryFileName}))
        << "the scratch database of the verification stayed";
    EXPECT_NE(r.out.find("backup: " + backups[0]), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("verification: passed"), std::string::npos) << r.out;

    const auto records = ReadHistory(history());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].file, backups[0]);
    EXPECT_EQ(records[0].database, database());
    EXPECT_EQ(records[0].result, "ok");
    EXPECT_EQ(records[0].verification, "passed");
    EXPECT_EQ(records[0].size, stdfs::file_size(backups[0]));
    EXPECT_EQ(records[0].reason, "");
    // The times are compared as text, so this order holds only while they have a fixed width; the
    // next check pins the length of the start.
    EXPECT_LE(records[0].start, records[0].end);
    EXPECT_EQ(records[0].start.size(), 20u);

    // The server's own client restores it to the same data.
    const std::string copy = (dir / "copy.gdb").string();
    // Restores with gbak instead of dbtool, so the backup is proved by a program that shares no
    // code with the one that wrote it.
    ToolResult g = runTool({"gbak", "-c", "-se", "localhost:service_mgr", backups[0], copy});
    ASSERT_EQ(g.status, 0) << g.out;
    EXPECT_EQ(contents(copy), before);
    expectNoSecret(r);
}

TEST_F(Backup, WithoutVerificationTheHistorySaysItWasNotRun) {
    settings("[backup]\nverify=0\n");
    const Ran r = dbtool({"backup", "--log", (dir / "run.log").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto records = ReadHistory(history());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].verification, "not run");
    // Verification that was switched off is noted in the history only; the output does not mention
    // it.
    EXPECT_EQ(r.out.find("verification"), std::string::npos) << r.out;
    // The log holds the run's line and every line printed.
    const std::string log = readAll(dir / "run.log");
    EXPECT_NE(log.find(" dbtool backup\n"), std::string::npos) << log;
    EXPECT_NE(log.find(r.out), std::string::npos) << log;
    EXPECT_EQ(log.find(password), std::string::npos);
}

// After a good, verified backup: the newest `keep` of this tool's backups
// stay (by the history, not the names), older ones of its own go, nothing
// else is touched.
TEST_F(Backup, AGoodRunKeepsTheNewestOfItsOwnAndDeletesOlderOnes) {
    earlierBackups();
    // With the new backup the history holds four of the tool's own. Two stay, the new one and
    // 01.01.2027, and the two from December go; going by names would have kept 31.12.2026 instead.
    settings("[backup]\nkeep=2\n");
    const Ran r = dbtool({"backup"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto names = namesIn(arhiv());
    EXPECT_EQ(names.count("01.01.2027 9_00_00.gbk"), 1u) << "the newest earlier backup";
    EXPECT_EQ(names.count("30.12.2026 9_00_00.gbk"), 0u);
    EXPECT_EQ(names.count("31.12.2026 9_00_00.gbk"), 0u);
    EXPECT_EQ(readAll(arhiv() + "/copied by hand.gbk"), "someone else's");
    EXPECT_EQ(backupsIn(arhiv()).size(), 3u);  // the new one, the newest earlier, the foreign file
    EXPECT_NE(r.out.find("deleted: " + arhiv() + "/30.12.2026 9_00_00.gbk"), std::string::npos) << r.out;
}

// One way for a backup to fail. arrange runs in the test body after the common setup, so it can
// overwrite the settings or move files the fixture has made.
struct Failure {
    const char* name;
    std::function<std::vector<std::string>(Backup&)> arrange;  // returns extra environment
    const char* reason;                                        // part of the reason line
};

class BackupFailures : public Backup, public ::testing::WithParamInterface<Failure> {};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

const Failure kFailures[] = {
    {"ServerDown", [](Backup& t) { return std::vector<std::string>{t.serverDown()}; },
     "Unable to complete network request to host \"localhost\""},
    {"WrongCredentials",
     [](Backup& t) {
         // Replaces the settings the test has just written: the same keep, but a password the
         // server rejects.
         t.settings("[backup]\nkeep=1\n", "not-the-password");
         return std::vector<std::string>{};
     },
     "Your user name and password are not defined"},
    {"ArhivBlockedByAFile",
     [](Backup& t) {
         // A plain file sits where the directory is needed, so creating the directory fails before
         // there is a place for a backup or a history.
         t.put(t.arhiv(), "a file where Arhiv should be");
         return std::vector<std::string>{};
     },
     "File exists"},
    {"DatabaseMissing",
     [](Backup& t) {
         stdfs::rename(t.database(), t.dbDir() + "/moved.gdb");
         return std::vector<std::string>{};
     },
     "does not exist"},
};

TEST_P(BackupFailures, SayWhyExitOneAndDeleteNothing) {
    const Failure& k = GetParam();
    // In this case there is no Arhiv folder, so no earlier backups are laid down and only the
    // blocking file itself is compared.
    const bool blocked = std::string(k.name) == "ArhivBlockedByAFile";
    if (!blocked) earlierBackups();
    // keep=1 with three earlier backups: a run that cleaned up in spite of its failure would
    // delete some of them, and the comparison below would show it.
    settings("[backup]\nkeep=1\n");
    const auto env = k.arrange(*this);
    // Taken after arrange, so the changes made by the case itself do not count as changes made by
    // the run.
    const auto before = blocked ? std::map<std::string, std::string>{} : hashes(arhiv());
    const std::string arhivBefore = blocked ? fileHash(arhiv()) : "";
    const std::string databaseBefore = fileHash(database());

    const Ran r = dbtool({"backup"}, env);

    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("backup failed: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(k.reason), std::string::npos) << r.err;
    // Exactly one newline: a scheduler's log gets the whole reason on a single line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line:\n" << r.err;
    EXPECT_EQ(r.out.find("deleted"), std::string::npos) << r.out;
    EXPECT_EQ(fileHash(database()), databaseBefore);
    if (blocked) {
        EXPECT_EQ(fileHash(arhiv()), arhivBefore);
        return;
    }
    const auto records = ReadHistory(history());
    // The failed attempt is recorded as one, next to the earlier three.
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records.back().result, "failed");
    EXPECT_NE(records.back().reason.find(k.reason), std::string::npos) << records.back().reason;
    auto after = hashes(arhiv());
    // The failed run adds its record to the history file, so that file is left out on both sides;
    // the others must match exactly.
    after.erase(kHistoryFileName);
    auto expected = before;
    expected.erase(kHistoryFileName);
    EXPECT_EQ(after, expected) << "a file in Arhiv changed, came or went";
    expectNoSecret(r);
}

INSTANTIATE_TEST_SUITE_P(Table, BackupFailures, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// The backup is written but nothing can prove it good or bad (here: Arhiv has
// room for the backup but not for its restore, the disk full early or late in
// the restore, the folder named through a link): exit 5, not 2, "not made" in
// the history, nothing deleted; `dbtool verify` of the same backup says the same.
struct Room {
    int kilobytes;  // left for the scratch database
    bool throughLink;
};

class NoRoomForTheScratch : public Backup, public ::testing::WithParamInterface<Room> {};

TEST_P(NoRoomForTheScratch, AVerificationThatCannotBeMadeDeletesNothing) {
    earlierBackups();
    settings("[backup]\nkeep=1\n");
    // A backup made outside Arhiv just to learn its size, from which the size of the small file
    // system is worked out.
    const std::string probe = (dir / "probe.gbk").string();
    ToolResult g = runTool({"gbak", "-b", "-se", "localhost:service_mgr", database(), probe});
    ASSERT_EQ(g.status, 0) << g.out;
    std::uintmax_t used = 0;
    for (const auto& n : namesIn(arhiv())) used += stdfs::file_size(arhiv() + "/" + n);
    const stdfs::path kept = dir / "kept";
    // Mounting over Arhiv hides what is in it, so the files are moved aside first and copied into
    // the new file system afterwards.
    stdfs::rename(arhiv(), kept);
    stdfs::create_directories(arhiv());
    // Bytes for the files already there, the new backup and the spare room, rounded down to whole
    // 4 KB blocks and given in KB: 100000 bytes make 24 blocks, so 96.
    const auto room = (used + stdfs::file_size(probe) + GetParam().kilobytes * 1024) / 4096 * 4;
    // Mounting needs privileges that a test run may not have; without them the test is skipped,
    // not failed.
    if (mount("tmpfs", arhiv().c_str(), "tmpfs", 0, ("size=" + std::to_string(room) + "k").c_str()) != 0)
        GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
    // Set only once the mount has succeeded, so TearDown never unmounts a plain directory.
    mounted = arhiv();
    // Copied because a rename cannot cross from one file system to another.
    for (const auto& e : stdfs::directory_iterator(kept)) stdfs::copy_file(e.path(), arhiv() + "/" + e.path().filename().string());
    const auto before = hashes(arhiv());

    const std::string link = (dir / "shop").string();
    stdfs::create_directory_symlink(dbDir(), link);
    const std::string named = GetParam().throughLink ? link : dbDir();
    const Ran r = dbtool({"backup", "--database-dir", named});

    EXPECT_EQ(r.code, 5) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("verification not made: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    auto after = hashes(arhiv());
    for (const auto& [name, hash] : before) {
        if (name != kHistoryFileName) {
            // A file that has vanished gets an empty entry from operator[], which differs from its
            // old hash, so deletions fail here too. Only the history is exempt, since it grows by
            // one record.
            EXPECT_EQ(after[name], hash) << name;
        }
    }
    EXPECT_EQ(backupsIn(arhiv()).size(), 5u) << "the earlier three, the foreign one and the new one";
    const auto records = ReadHistory(history());
    ASSERT_EQ(records.size(), 4u);
    // The backup itself counts as good; just its verification is open. That is what tells exit
    // code 5 from a failed backup.
    EXPECT_EQ(records.back().result, "ok");
    EXPECT_EQ(records.back().verification, "not made");
    EXPECT_NE(records.back().reason.find("No space left on device"), std::string::npos);
    // The half-restored database must be removed even though the disk was full.
    for (const auto& n : namesIn(arhiv())) EXPECT_EQ(n.find("scratch"), std::string::npos) << n;

    const Ran v = dbtool({"verify", records.back().file});
    // The record keeps the path as it was given, through the link if there was one, not the
    // resolved one.
    EXPECT_EQ(records.back().file.rfind(named + "/Arhiv/", 0), 0u) << records.back().file;
    EXPECT_EQ(v.code, 5) << v.out << v.err;
}

INSTANTIATE_TEST_SUITE_P(Rooms, NoRoomForTheScratch,
                         ::testing::Values(Room{32, false}, Room{256, false}, Room{768, false}, Room{32, true},
                                           Room{256, true}),
                         [](const ::testing::TestParamInfo<Room>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // each name must be unique: the suffix separates "32KB" from
                             // "32KBThroughALink".
                             return std::to_string(info.param.kilobytes) + "KB" +
                                    (info.param.throughLink ? "ThroughALink" : "");
                         });

// Settings that are there but wrong stop the run before anything is done.
TEST_F(Backup, BadSettingsAreAnErrorNotADefault) {
    // Each row is a value that is present but not usable: not a number, zero, negative, empty,
    // hexadecimal, or a verify other than 0 or 1. An empty value is an error too, not a missing
    // key.
    struct Row {
        std::string ini;
        std::string says;
    } rows[] = {
        {"[backup]\nkeep=abc\n", "keep=abc"},     {"[backup]\nkeep=0\n", "keep=0"},
        {"[backup]\nkeep=\n", "keep="},           {"[backup]\nkeep=-3\n", "keep=-3"},
        {"[backup]\nkeep=0x10\n", "keep=0x10"},   {"[backup]\nverify=2\n", "verify=2"},
        {"[backup]\nverify=yes\n", "verify=yes"},
    };
    for (const Row& row : rows) {
        settings(row.ini);
        const Ran r = dbtool({"backup"});
        EXPECT_EQ(r.code, 3) << row.ini << r.out << r.err;
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("[backup]"), std::string::npos) << r.err;
        // No Arhiv folder means that the run stopped before it created anything.
        EXPECT_FALSE(stdfs::exists(arhiv())) << row.ini;
    }
    // Replaces the settings with a file that names no database directory, so the run has to fail
    // and point to the option that can supply it.
    std::ofstream(dir / "cfg" / "dbtool" / "dbtool.ini", std::ios::binary) << "[setup]\npassword=" << password << "\n";
    const Ran none = dbtool({"backup"});
    EXPECT_EQ(none.code, 3);
    EXPECT_NE(none.err.find("--database-dir"), std::string::npos) << none.err;
    // The option names the directory instead of DE.
    const Ran given = dbtool({"backup", "--database-dir", dbDir()});
    EXPECT_EQ(given.code, 0) << given.err;
    // One backup in all: none of the refused runs before has left any.
    EXPECT_EQ(backupsIn(arhiv()).size(), 1u);
}

TEST_F(Backup, HistoryListsTheRunsAndSurvivesATornLine) {
    settings("[backup]\nverify=0\n");
    ASSERT_EQ(dbtool({"backup"}).code, 0);
    {
        std::ofstream torn(history(), std::ios::binary | std::ios::app);
        // Half a record without a line end, as a write that was cut short leaves it. The next
        // record must still begin on a line of its own, or it would be lost together with this
        // one.
        torn << "{\"start\":\"2026-";
    }
    ASSERT_EQ(dbtool({"backup"}, {serverDown()}).code, 1);
    const Ran r = dbtool({"history"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = splitLines(r.out);
    // Two runs and one torn line give two lines, the older run first; the torn one is skipped
    // without an error.
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_NE(lines[0].find("backup ok  verification not run"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("backup failed"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("reason: Unable to complete network request"), std::string::npos) << lines[1];
    EXPECT_EQ(ReadHistory(history()).size(), 2u);
}

}  // namespace
