// The built dbtool, run as a user who is not root (so with user units), against
// the systemd stand-in on a private bus standing for that user's session bus:
// what the person at the terminal sees, the exit codes, the files left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <pwd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../services/PrivateSystemBus.h"

namespace fs = std::filesystem;

namespace {

class ScheduleTool : public dbtool::testing::PrivateSystemBus {
protected:
    void SetUp() override {
        PrivateSystemBus::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "runs the tool as another user: needs root";
        const passwd* pw = getpwnam("nobody");
        if (!pw) GTEST_SKIP() << "no user nobody";
        uid = pw->pw_uid;
        gid = pw->pw_gid;
        chmod(dir.c_str(), 0755);
        home = dir / "home";
        fs::create_directories(home);
        ASSERT_EQ(chown(home.c_str(), uid, gid), 0);
        tool = dir / "dbtool";  // where that user can run it
        fs::copy_file(DBTOOL_TOOL, tool);
        chmod(tool.c_str(), 0755);
        units = home / ".config" / "systemd" / "user";
        database = dir / "db";  // the user's own, as the run's account
        fs::create_directories(database);
        ASSERT_EQ(chown(database.c_str(), uid, gid), 0);
        startBus();
        std::vector<std::string> argv{DBTOOL_SYSTEM_PYTHON, DBTOOL_TIMER_STAND_IN, "--unit-dir", units.string(), "--log",
                                      (dir / "calls.log").string()};
        standIn_ = std::make_unique<dbtool::testing::Child>(argv, (dir / "mock.err").string());
        std::string line;
        ASSERT_TRUE(standIn_->running() && standIn_->readLine(line, std::chrono::seconds(30)) && line == "ready");
    }
    void TearDown() override {
        standIn_.reset();
        PrivateSystemBus::TearDown();
    }

    // The tool as that user, with nothing of ours in its environment but its home and bus.
    int run(const std::string& args, std::string& out) {
        const fs::path o = dir / "out";
        std::string cmd = "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(gid) +
                          " --clear-groups env -i HOME='" + home.string() + "' DBUS_SESSION_BUS_ADDRESS='" + address +
                          "' '" + tool.string() + "' " + args + " >'" + o.string() + "' 2>&1";
        int rc = std::system(cmd.c_str());
        std::ifstream in(o);
        std::stringstream s;
        s << in.rdbuf();
        out = s.str();
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    uid_t uid = 0;
    gid_t gid = 0;
    fs::path home, tool, units, database;
    std::string daily(const char* at) { return std::string("schedule daily ") + at + " --database-dir '" + database.string() + "'"; }

private:
    std::unique_ptr<dbtool::testing::Child> standIn_;
};

}  // namespace

TEST_F(ScheduleTool, DailyShowRemoveAsAUserWithUserUnits) {
    std::string out;
    ASSERT_EQ(run(daily("02:30"), out), 0) << out;
    EXPECT_NE(out.find("user units in " + units.string()), std::string::npos) << out;
    EXPECT_NE(out.find("Scheduled: daily at 02:30\nCommand: " + tool.string() + " backup --database-dir " +
                       database.string() + "\nNext run: "),
              std::string::npos)
        << out;
    EXPECT_TRUE(fs::is_directory(database / "Arhiv"));
    EXPECT_NE(out.find("Timer: active, enabled"), std::string::npos) << out;
    // nobody does not linger: the timer would wait for a login.
    EXPECT_NE(out.find("Note: user units run only while nobody is logged in; \"loginctl enable-linger nobody\""),
              std::string::npos)
        << out;
    EXPECT_TRUE(fs::exists(units / "dbtool-backup.timer"));
    struct stat st {};
    ASSERT_EQ(stat((units / "dbtool-backup.service").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);  // the user's own file

    ASSERT_EQ(run("schedule show", out), 0) << out;
    EXPECT_NE(out.find("Scheduled: daily at 02:30"), std::string::npos) << out;

    EXPECT_EQ(run("schedule daily 2:30", out), 3) << out;
    EXPECT_EQ(run(daily("02:30") + " --user firebird", out), 3) << out;  // user units run as the user
    EXPECT_EQ(run("schedule", out), 3) << out;

    ASSERT_EQ(run("schedule remove", out), 0) << out;
    EXPECT_NE(out.find("Removed the scheduled backup"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(units / "dbtool-backup.timer"));
    EXPECT_FALSE(fs::exists(units / "dbtool-backup.service"));
    ASSERT_EQ(run("schedule show", out), 0) << out;
    EXPECT_NE(out.find("No backup is scheduled"), std::string::npos) << out;
}

TEST_F(ScheduleTool, WithoutTheUsersBusTheSchedulerFailureCode) {
    std::string out;
    const std::string saved = address;
    address = "unix:path=" + (dir / "no-bus").string();
    EXPECT_EQ(run(daily("02:30"), out), 4) << out;
    // One line, and what to do.
    EXPECT_EQ(out.find("Cannot reach systemd on the user bus ("), 0u) << out;
    EXPECT_NE(out.find("): log in, or run as root for a system timer\n"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    // Nothing written before the bus answered, not even the unit folder.
    EXPECT_FALSE(fs::exists(units)) << out;
    address = saved;
}
