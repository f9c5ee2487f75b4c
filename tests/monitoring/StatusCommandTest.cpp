// dbtool status against prepared histories, as monitoring runs it: the one
// line, the exit code, and once through a real Zabbix agent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "maintenance/History.h"
#include "offsite/CopyHistory.h"
#include "platform/transfer/Transfer.h"
#include "tests/monitoring/Run.h"

namespace dbtool::testing {
namespace {

namespace sfs = std::filesystem;
using maintenance::BackupRecord;
using offsite::CopyRecord;

BackupRecord backupAgo(std::int64_t seconds, const std::string& file, const char* result = "ok",
                       const char* verification = "passed", const std::string& reason = "") {
    BackupRecord r;
    r.start = r.end = maintenance::IsoTimeUtc(transfer::NowSeconds() - seconds);
    r.database = "/shop/main.gdb";
    r.file = file;
    r.size = std::string(result) == "ok" ? 1234 : 0;
    r.duration = 4.5;
    r.result = result;
    r.verification = verification;
    r.reason = reason;
    return r;
}

CopyRecord copyOf(const std::string& file, const std::string& to, const char* result, const std::string& reason = "") {
    CopyRecord c;
    c.time = maintenance::IsoTimeUtc();
    c.destination = to;
    c.file = file;
    c.target = "host/Shop-0123abcd/x.gbk";
    c.result = result;
    c.reason = reason;
    return c;
}

struct Case {
    const char* name;
    std::vector<BackupRecord> backups;
    std::vector<CopyRecord> copies;
    std::vector<std::string> options;
    std::string copyTo;  // [copy] to= of the settings
    int code;
    std::string line;  // what the output begins with
};

class StatusCommand : public ::testing::Test {
protected:
    void SetUp() override {
        dir = sfs::temp_directory_path() /
              ("dbtool-status-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        sfs::create_directories(dir / "cfg" / "dbtool");
    }
    void TearDown() override { sfs::remove_all(dir); }

    Output status(const sfs::path& shop, const std::vector<std::string>& options) {
        std::string cmd = "XDG_CONFIG_HOME=" + quote((dir / "cfg").string()) + " " + quote(DBTOOL_EXE) +
                          " status --database-dir " + quote(shop.string());
        for (const auto& o : options) cmd += " " + quote(o);
        return run(cmd);
    }

    std::string backupFile(const std::string& name) {
        const auto path = dir / "Arhiv" / name;
        sfs::create_directories(path.parent_path());
        std::ofstream(path) << std::string(1234, 'b');
        return path.string();
    }

    sfs::path dir;
};

TEST_F(StatusCommand, PreparedHistories) {
    // The backups' files, as recorded (1234 bytes); `gone` was deleted since.
    const std::string a = backupFile("a.gbk"), b = backupFile("b.gbk"), gone = (dir / "gone.gbk").string();
    const std::vector<Case> cases = {
        {"the newest backup's file deleted since",
         {backupAgo(7200, a), backupAgo(600, gone)},
         {},
         {},
         "",
         1,
         "DBTOOL WARNING - last good backup 2 h ago, verified; " + gone + " is missing or changed since it was recorded |"},
        {"dated in the future (a clock that ran fast)", {backupAgo(-11 * 86400, a)}, {}, {}, "", 1,
         "DBTOOL WARNING - last good backup 0 s ago, verified; it is dated in the future (20"},
        {"every backup's file deleted since", {backupAgo(600, gone)}, {}, {}, "", 2,
         "DBTOOL CRITICAL - no good backup: " + gone + " is missing or changed since it was recorded\n"},
        {"fresh, verified, both copies good",
         {backupAgo(5 * 3600, a)},
         {copyOf(a, "/mnt/usb", "ok"), copyOf(a, "https://nas/dav/", "ok")},
         {},
         "",
         0,
         "DBTOOL OK - last good backup 5 h ago, verified, copied to 2 of 2 | age=1800"},
        {"older than the warning", {backupAgo(30 * 3600, a)}, {}, {}, "", 1,
         "DBTOOL WARNING - last good backup 30 h ago, verified | age=1080"},
        {"older than the critical", {backupAgo(3 * 86400, a)}, {}, {}, "", 2,
         "DBTOOL CRITICAL - last good backup 3 d ago, verified | age=2592"},
        {"limits of the caller's own", {backupAgo(3 * 3600, a)}, {}, {"--warning", "2h", "--critical", "180m"}, "", 2,
         "DBTOOL CRITICAL - last good backup 3 h ago, verified | age=108"},
        {"a copy failed",
         {backupAgo(3600, a)},
         {copyOf(a, "/mnt/usb", "ok"), copyOf(a, "https://nas/dav/", "failed", "the server answered 507")},
         {},
         "",
         1,
         "DBTOOL WARNING - last good backup 60 min ago, verified, copied to 1 of 2; copy to https://nas/dav/ failed: "
         "the server answered 507 | age=360"},
        {"a later copy of the same place succeeded",
         {backupAgo(3600, a)},
         {copyOf(a, "/mnt/usb", "failed", "gone"), copyOf(a, "/mnt/usb", "ok")},
         {},
         "/mnt/usb",
         0,
         "DBTOOL OK - last good backup 60 min ago, verified, copied to 1 of 1 |"},
        {"verification failed since",
         {backupAgo(7200, a), backupAgo(600, b, "ok", "failed", "the server skipped damaged data")},
         {},
         {},
         "",
         1,
         "DBTOOL WARNING - last good backup 2 h ago, verified; verification of " + b +
             " failed: the server skipped damaged data |"},
        {"never verified", {backupAgo(600, a, "ok", "not run")}, {}, {}, "", 0,
         "DBTOOL OK - last good backup 10 min ago, not verified |"},
        {"only failures", {backupAgo(600, "", "failed", "not run", "Unable to complete network request")}, {}, {}, "", 2,
         "DBTOOL CRITICAL - no good backup recorded; the last run: backup failed: Unable to complete network request\n"},
        {"no history", {}, {}, {}, "", 3, "DBTOOL UNKNOWN - no backups recorded in "},
        {"a place of the settings without a copy (a newer backup from the window)",
         {backupAgo(7200, a), backupAgo(600, b, "ok", "not run")},
         {copyOf(a, "/mnt/usb", "ok")},
         {},
         "/mnt/usb ; https://nas/dav/",
         1,
         "DBTOOL WARNING - last good backup 10 min ago, not verified, copied to 0 of 2; not copied to /mnt/usb; not "
         "copied to https://nas/dav/ |"},
        {"a bad age", {backupAgo(600, a)}, {}, {"--warning", "5x"}, "", 3,
         "DBTOOL UNKNOWN - --warning 5x: give an age such as"},
        {"json",
         {backupAgo(600, a)},
         {copyOf(a, "/mnt/usb", "ok")},
         {"--format", "json"},
         "",
         0,
         "{\"status\":\"OK\",\"code\":0,\"summary\":\"last good backup 10 min ago, verified, copied to 1 of 1\","
         "\"age_seconds\":60"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sfs::path shop = dir / ("shop " + std::to_string(++n));
        sfs::create_directories(shop / "Arhiv");
        for (const auto& r : c.backups)
            ASSERT_EQ(maintenance::AppendRecord(maintenance::HistoryFile((shop / "Arhiv").string()), r), "");
        for (const auto& r : c.copies)
            ASSERT_EQ(offsite::AppendCopyRecord(offsite::CopyHistoryFile((shop / "Arhiv").string()), r, r.file), "");
        std::ofstream(dir / "cfg" / "dbtool" / "dbtool.ini") << "[copy]\nto=" << c.copyTo << "\n";
        const Output o = status(shop, c.options);
        EXPECT_EQ(o.code, c.code) << o.out;
        EXPECT_EQ(o.out.substr(0, c.line.size()), c.line);
        EXPECT_EQ(o.out.find('\n'), o.out.size() - 1) << "one line: " << o.out;
    }
}

// An agent's account outside the database's group may not read the history:
// UNKNOWN with the system's words, not "no backups recorded".
TEST_F(StatusCommand, AHistoryItMayNotReadIsSaidSo) {
    if (geteuid() != 0) GTEST_SKIP() << "runs the check as nobody";
    const sfs::path shop = dir / "shop";
    sfs::create_directories(shop / "Arhiv");
    const std::string history = maintenance::HistoryFile((shop / "Arhiv").string());
    ASSERT_EQ(maintenance::AppendRecord(history, backupAgo(600, backupFile("a.gbk"))), "");
    sfs::permissions(history, sfs::perms::owner_read | sfs::perms::owner_write);
    const Output o = run("runuser -u nobody -- " + quote(DBTOOL_EXE) + " status --database-dir " + quote(shop.string()));
    EXPECT_EQ(o.code, 3) << o.out;
    EXPECT_EQ(o.out, "DBTOOL UNKNOWN - cannot read " + history + ": Permission denied\n");
}

// The agent's own test mode runs the item as the agent would and prints
// "key [t|value]": the line in the form Zabbix stores it.
TEST_F(StatusCommand, ThroughTheZabbixAgent) {
    const sfs::path shop = dir / "shop";
    sfs::create_directories(shop / "Arhiv");
    ASSERT_EQ(maintenance::AppendRecord(maintenance::HistoryFile((shop / "Arhiv").string()),
                                        backupAgo(2 * 3600, backupFile("a.gbk"))),
              "");
    const sfs::path conf = dir / "zabbix_agentd.conf";
    std::ofstream(conf) << "LogType=console\nAllowRoot=1\nPidFile=" << (dir / "agent.pid").string()
                        << "\nUserParameter=dbtool.status,XDG_CONFIG_HOME=" << (dir / "cfg").string() << " "
                        << DBTOOL_EXE << " status --database-dir " << quote(shop.string()) << "\n";
    const Output o = run("zabbix_agentd -c " + quote(conf.string()) + " -t dbtool.status 2>&1");
    ASSERT_EQ(o.code, 0) << o.out;
    EXPECT_NE(o.out.find("dbtool.status"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("[t|DBTOOL OK - last good backup 2 h ago, verified | age=720"), std::string::npos) << o.out;
}

}  // namespace
}  // namespace dbtool::testing
