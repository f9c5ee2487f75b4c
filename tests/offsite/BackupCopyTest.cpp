// dbtool backup with [copy] and [backup] metrics=, as a scheduler runs it: the
// built binary against a private Firebird server, a folder and a WebDAV
// server; then dbtool status and the metrics file read what it left.
#include <sys/mount.h>

#include "offsite/CopyHistory.h"
#include "offsite/Copies.h"
#include "tests/cli/CliFixture.h"
#include "tests/monitoring/Run.h"

namespace dbtool::testing {
namespace {

namespace sfs = std::filesystem;

std::string firstLine(const sfs::path& p) {
    std::string s = readAll(p);
    return s.substr(0, s.find('\n'));
}

class BackupCopies : public CliFixture {
public:
    void SetUp() override {
        CliFixture::SetUp();
        if (HasFatalFailure()) return;
        createDatabase(database(), 2000);
        davDir = WEBDAV_DIR;
        ASSERT_TRUE(sfs::exists(davDir / "url")) << "run through ctest (the WebDAV server fixture)";
        sfs::create_directories(dir / "metrics");
    }
    std::string copySection(const std::string& to) {
        return "[backup]\nmetrics=" + (dir / "metrics").string() + "\n[copy]\nto=" + to + "\nuser=shop\npassword=" +
               firstLine(davDir / "password") + "\nca=" + (davDir / "ca.pem").string() + "\n";
    }
    sfs::path davDir;
};

TEST_F(BackupCopies, AGoodBackupGoesToAFolderAndAWebDavStoreAndMonitoringSeesIt) {
    const sfs::path usb = dir / "флешка с копиями";
    sfs::create_directories(usb);
    const std::string url = firstLine(davDir / "url") + "shop " + std::to_string(getpid()) + "/";
    sfs::create_directories(davDir / "www" / "dav" / ("shop " + std::to_string(getpid())));
    sfs::permissions(davDir / "www" / "dav" / ("shop " + std::to_string(getpid())), sfs::perms::all);
    settings(copySection(usb.string() + " ; " + url));
    const Ran r = dbtool({"backup"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const auto local = backupsIn(arhiv());
    ASSERT_EQ(local.size(), 1u);
    const std::string name = sfs::path(local[0]).filename().string();
    EXPECT_EQ(fileHash((usb / offsite::CopyFolder(database()) / name).string()), fileHash(local[0]));
    EXPECT_EQ(fileHash((davDir / "www" / "dav" / ("shop " + std::to_string(getpid())) / offsite::CopyFolder(database()) / name)
                           .string()),
              fileHash(local[0]));
    const auto copies = offsite::ReadCopyHistory(offsite::CopyHistoryFile(arhiv()));
    ASSERT_EQ(copies.size(), 2u);
    for (const auto& c : copies) {
        EXPECT_EQ(c.result, "ok") << c.reason;
        EXPECT_EQ(c.size, sfs::file_size(local[0]));
        EXPECT_EQ(c.file, local[0]);
    }
    EXPECT_EQ(r.err.find(firstLine(davDir / "password")), std::string::npos);
    EXPECT_EQ(r.out.find(firstLine(davDir / "password")), std::string::npos);

    const Ran status = dbtool({"status"});
    EXPECT_EQ(status.code, 0) << status.out;
    EXPECT_EQ(status.out.rfind("DBTOOL OK - last good backup ", 0), 0u) << status.out;
    EXPECT_NE(status.out.find(" s ago, verified, copied to 2 of 2 | age="), std::string::npos) << status.out;
    const Output lint = run("promtool check metrics < " + quote((dir / "metrics" / "dbtool.prom").string()) + " 2>&1");
    EXPECT_EQ(lint.code, 0) << lint.out;
    const std::string prom = readAll(dir / "metrics" / "dbtool.prom");
    EXPECT_NE(prom.find("dbtool_backup_last_run_success{database=\"" + database() + "\"} 1"), std::string::npos) << prom;
    EXPECT_NE(prom.find("dbtool_copy_last_run_success{database=\"" + database() + "\",destination=\"" + url + "\"} 1"),
              std::string::npos)
        << prom;
}

// Two databases of one computer, in folders of the same name, copied to one
// place: each run's copy is made, each in a folder of its own, with no wider
// rights than its backup.
TEST_F(BackupCopies, TwoDatabasesOfOneComputerShareAPlace) {
    const sfs::path usb = dir / "usb";
    sfs::create_directories(usb);
    const sfs::path second = dir / "other" / "db";
    sfs::create_directories(second);
    createDatabase((second / "main.gdb").string(), 200);
    settings("[copy]\nto=" + usb.string() + "\n");
    for (const std::string& folder : {dbDir(), second.string()}) {
        SCOPED_TRACE(folder);
        const Ran r = dbtool({"backup", "--database-dir", folder});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const auto local = backupsIn(folder + "/Arhiv");
        ASSERT_EQ(local.size(), 1u);
        const sfs::path copy = usb / offsite::CopyFolder(folder + "/main.gdb") / sfs::path(local[0]).filename();
        EXPECT_EQ(fileHash(copy.string()), fileHash(local[0]));
        EXPECT_EQ(sfs::status(copy).permissions(), sfs::status(local[0]).permissions() & ~sfs::perms::others_write);
    }
    EXPECT_NE(offsite::CopyFolder(database()), offsite::CopyFolder((second / "main.gdb").string()));
}

// A link in the copy history's place (anyone who may write Arhiv can make
// one): nothing is written through it, the run says so and fails the copy's
// part, and monitoring does not take the unrecorded copy for one.
TEST_F(BackupCopies, TheCopyHistoryIsNeverWrittenThroughALink) {
    const sfs::path usb = dir / "usb";
    sfs::create_directories(usb);
    sfs::create_directories(arhiv());
    sfs::create_symlink(dir / "elsewhere", offsite::CopyHistoryFile(arhiv()));
    settings("[copy]\nto=" + usb.string() + "\n");
    const Ran r = dbtool({"backup"});
    EXPECT_EQ(r.code, 6) << r.out << r.err;
    EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
    EXPECT_FALSE(sfs::exists(dir / "elsewhere"));
    const Ran status = dbtool({"status"});
    EXPECT_EQ(status.code, 1) << status.out;
    EXPECT_NE(status.out.find("not copied to " + usb.string()), std::string::npos) << status.out;
}

// The output closed after the backup (`dbtool backup | head -1`, an ssh
// session gone): the good backup stays, no copy is begun, and the exit code
// says that the copies were not made.
TEST_F(BackupCopies, ARunStoppedBeforeItsCopiesSaysSo) {
    const sfs::path usb = dir / "usb";
    sfs::create_directories(usb);
    settings("[backup]\nverify=0\n[copy]\nto=" + usb.string() + "\n");
    closedStdout = true;
    const Ran r = finish(start({"backup"}));
    EXPECT_EQ(r.code, 6) << r.err;
    EXPECT_NE(r.err.find("interrupted by SIGPIPE: 0 of 1 copies made"), std::string::npos) << r.err;
    EXPECT_EQ(backupsIn(arhiv()).size(), 1u);
    EXPECT_TRUE(sfs::is_empty(usb));
}

// The place is not there (a drive not plugged in): the backup stays whole
// and counted, nothing is made where the drive should be, the run says so
// with its own exit code, and monitoring warns.
TEST_F(BackupCopies, AMissingPlaceFailsTheCopyOnlyAndMonitoringWarns) {
    const sfs::path absent = dir / "E-drive" / "Копии";
    settings(copySection(absent.string()));
    const Ran r = dbtool({"backup"});
    EXPECT_EQ(r.code, 6) << r.out << r.err;
    EXPECT_NE(r.err.find("copy to " + absent.string() + " failed: the folder " + absent.string() + " does not exist"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(sfs::exists(dir / "E-drive"));
    const auto local = backupsIn(arhiv());
    ASSERT_EQ(local.size(), 1u);
    const auto records = maintenance::ReadHistory(history());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, "ok");
    EXPECT_EQ(records[0].verification, "passed");

    const Ran status = dbtool({"status"});
    EXPECT_EQ(status.code, 1) << status.out;
    EXPECT_NE(status.out.find("copied to 0 of 1; copy to " + absent.string() + " failed"), std::string::npos)
        << status.out;
    const std::string prom = readAll(dir / "metrics" / "dbtool.prom");
    EXPECT_NE(prom.find("destination=\"" + absent.string() + "\"} 0"), std::string::npos) << prom;
}

// The WebDAV password kept protected (`dbtool password set --copy`), none in
// the settings file: the copy goes through, and the password is nowhere in
// the clear.
TEST_F(BackupCopies, TheWebDavPasswordKeptProtected) {
    const std::string secret = firstLine(davDir / "password");
    const Output stored = run("printf '%s\\n' " + quote(secret) + " | XDG_CONFIG_HOME=" + quote((dir / "cfg").string()) +
                              " " + quote(DBTOOL_EXE) + " password set --copy --stdin 2>&1");
    ASSERT_EQ(stored.code, 0) << stored.out;
    const sfs::path file = dir / "cfg" / "dbtool" / "dbtool-copy.password";
    ASSERT_TRUE(sfs::exists(file)) << stored.out;
    EXPECT_EQ(sfs::status(file).permissions() & (sfs::perms::group_all | sfs::perms::others_all), sfs::perms::none);
    std::string section = copySection(firstLine(davDir / "url"));
    section.replace(section.find("password=" + secret), ("password=" + secret).size(), "");
    settings(section);
    const Ran r = dbtool({"backup"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(offsite::ReadCopyHistory(offsite::CopyHistoryFile(arhiv())).back().result, "ok");
    for (const auto& f : {dir / "cfg" / "dbtool" / "dbtool.ini", sfs::path(offsite::CopyHistoryFile(arhiv())),
                          sfs::path(history()), dir / "metrics" / "dbtool.prom"})
        EXPECT_EQ(readAll(f).find(secret), std::string::npos) << f;
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
}

// A person at a terminal sees how far a copy is, on one line that replaces
// itself; redirected output (every other test here) never gets it.
TEST_F(BackupCopies, ATerminalSeesTheProgressLine) {
    const sfs::path usb = dir / "usb";
    sfs::create_directories(usb);
    settings("[copy]\nto=" + usb.string() + "\n");
    // script(1) gives the run a terminal of its own and records what it shows.
    const Output o = run("XDG_CONFIG_HOME=" + quote((dir / "cfg").string()) + " script -qefc " +
                         quote(std::string(DBTOOL_EXE) + " backup") + " /dev/null");
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_NE(o.out.find("\rcopying to " + usb.string() + ": 100 % of "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("copied to " + usb.string()), std::string::npos) << o.out;
}

// A run that fails is a run for Prometheus too, even one that could not make
// Arhiv (the history lives there; the metrics file does not).
TEST_F(BackupCopies, AFailedRunWritesTheMetricsFile) {
    settings(copySection(dir.string()));
    sfs::remove(database());  // no backup, so no Arhiv is made
    sfs::remove_all(arhiv());
    const Ran r = dbtool({"backup"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_FALSE(sfs::exists(arhiv()));
    const std::string prom = readAll(dir / "metrics" / "dbtool.prom");
    EXPECT_NE(prom.find("dbtool_backup_last_run_success{database=\"" + database() + "\"} 0"), std::string::npos) << prom;
    EXPECT_NE(prom.find("dbtool_backup_last_good_timestamp_seconds{database=\"" + database() + "\"} 0"),
              std::string::npos)
        << prom;
    EXPECT_EQ(prom.find("dbtool_copy_"), std::string::npos) << "no copy was tried: " << prom;
}

TEST_F(BackupCopies, BadCopySettingsStopTheRunBeforeItStarts) {
    const struct {
        const char* section;
        const char* words;
    } cases[] = {
        {"[copy]\nto=https://shop:hunter2@nas.example/dav/\n", "[copy] user="},
        {"[copy]\nto=Копии\n", "give the folder's whole path"},
        {"[copy]\nto=/mnt/usb\nkeep=0\n", "keep=0"},
        {"[copy]\nto=https://nas.example/dav/\nca=/no/such/ca.pem\n", "ca=/no/such/ca.pem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        settings(c.section);
        const Ran r = dbtool({"backup"});
        EXPECT_EQ(r.code, 3);
        EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
        EXPECT_TRUE(backupsIn(arhiv()).empty());
    }
}

}  // namespace
}  // namespace dbtool::testing
