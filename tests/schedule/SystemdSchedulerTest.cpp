// The scheduled backup through systemd's D-Bus API, against a stand-in for the
// manager (timer_manager_stand_in.py) on a private bus: which calls, with which
// arguments, in which order; the unit files on disk; what show reads back.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../services/PrivateSystemBus.h"
#include "app/cli/ExitCodes.h"
#include "app/cli/Schedule.h"
#include "platform/scheduler/systemd/SystemdScheduler.h"
#include "platform/scheduler/systemd/UnitFiles.h"

using namespace dbtool;
using namespace dbtool::scheduler;
namespace fs = std::filesystem;

namespace {

// Held as std::string so that the expected call lines can be joined with +.
const std::string kTimer = systemd::kTimerUnit, kService = systemd::kServiceUnit;

// Fixture for a scheduler in system or user mode, with its unit folder inside the test's own
// directory. SetUp starts no bus: a test calls startStandIn itself, so that it can choose which
// manager calls are refused, or leave the bus out altogether.
class SystemdSchedule : public dbtool::testing::PrivateSystemBus {
protected:
    void SetUp() override {
        PrivateSystemBus::SetUp();
        units = dir / "units";
        // The blank in "opt dbtool" is deliberate: ExecStart must quote the path, while read()
        // must give it back without quotes.
        exe = (dir / "opt dbtool" / "dbtool").string();
    }
    void TearDown() override {
        standIn_.reset();
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        PrivateSystemBus::TearDown();
    }

    void startStandIn(const std::vector<std::string>& deny = {}) {
        startBus();
        std::vector<std::string> argv{DBTOOL_SYSTEM_PYTHON, DBTOOL_TIMER_STAND_IN, "--unit-dir", units.string(),
                                      "--log", (dir / "calls.log").string()};
        for (const auto& d : deny) argv.insert(argv.end(), {"--deny", d});
        standIn_ = std::make_unique<dbtool::testing::Child>(argv, (dir / "mock.err").string());
        std::string line;
        // Waiting for "ready" keeps a test from calling a manager that is not yet on the bus. The
        // order of the && matters: a line is read only from a child that runs.
        ASSERT_TRUE(standIn_->running() && standIn_->readLine(line, std::chrono::seconds(30)) && line == "ready")
            << "the systemd stand-in did not start";
    }

    // The daily run of the system units, as the account that runs it.
    DailyJob job(DailyTime at) const { return DailyJob{exe, at, {}, "nobody", {}, {}, {}}; }

    // Gives a new object on each call, so what a test reads back after registering comes from the
    // disk and the manager and not from something the first object remembered.
    std::unique_ptr<Scheduler> scheduler(bool system = true) {
        return makeSystemdScheduler({system, units.string(), (dir / "config").string()});
    }

    // The manager's calls since the last look, property reads left out.
    std::vector<std::string> newCalls() {
        // Reading consumes: each call returns just what was logged since the one before. Tests
        // also call it and drop the result, to put the calls of their preparation behind them.
        std::vector<std::string> r;
        auto all = calls();
        for (std::size_t i = seen_; i < all.size(); ++i)
            if (all[i].rfind("Get ", 0) != 0) r.push_back(all[i]);
        // Counts the whole log, the skipped property reads included, because seen_ is an index
        // into the unfiltered list. Advancing by the size of r would return old calls again.
        seen_ = all.size();
        return r;
    }

    // A file that cannot be opened gives an empty string and no error, so a comparison with the
    // expected text is what reveals a missing file.
    std::string slurp(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Our files and links in the unit folder.
    std::vector<std::string> ours() {
        // Walks into subfolders too, so that the link in timers.target.wants is found. A folder
        // that was never created counts as empty, and the result is sorted because directory
        // iteration has no fixed order. Foreign files in the folder are listed as well.
        std::vector<std::string> r;
        if (!fs::exists(units)) return r;
        for (const auto& e : fs::recursive_directory_iterator(units))
            if (!e.is_directory()) r.push_back(e.path().lexically_relative(units).string());
        std::sort(r.begin(), r.end());
        return r;
    }

    fs::path units;
    std::string exe;

private:
    std::unique_ptr<dbtool::testing::Child> standIn_;
    std::size_t seen_ = 0;
};

// The length is compared first, since the unsigned subtraction would wrap around for a tail longer
// than s.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST_F(SystemdSchedule, DailyWritesTheUnitsThenReloadsEnablesAndStartsTheTimer) {
    startStandIn();
    scheduler()->registerDaily(job({2, 30}));
    // The order is the point. Reload makes the manager read the new files before they are used;
    // EnableUnitFiles with runtime=False makes a link that outlasts a reboot, and force=True
    // replaces one in the way; a restart, unlike a start, also makes a timer that is already
    // running take up its new time.
    EXPECT_EQ(newCalls(), (std::vector<std::string>{"Reload", "EnableUnitFiles " + kTimer + " runtime=False force=True",
                                                    "RestartUnit " + kTimer + " replace"}));
    // The third entry is the link that enabling makes.
    EXPECT_EQ(ours(), (std::vector<std::string>{kService, kTimer, "timers.target.wants/" + kTimer}));
    EXPECT_EQ(systemd::unitValue(slurp(units / kService), "ExecStart"), "\"" + exe + "\" backup");
    EXPECT_EQ(systemd::unitValue(slurp(units / kTimer), "OnCalendar"), "*-*-* 02:30:00");
    // The four bits add up to 0644: anyone may read the unit, its owner alone may write it.
    EXPECT_EQ(fs::status(units / kTimer).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    auto r = scheduler()->read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->problem, "");
    EXPECT_EQ(r->time, "02:30");
    EXPECT_EQ(r->command, exe + " backup");  // as given, not as systemd quotes it
    // Just the tail is compared, as the date before it depends on when the test runs.
    EXPECT_TRUE(endsWith(r->nextRun, " 02:30")) << r->nextRun;
    EXPECT_NE(std::find(r->details.begin(), r->details.end(), "Timer: active, enabled"), r->details.end());
    // Reading back may load the unit and get properties, but must change nothing in the manager.
    EXPECT_EQ(newCalls(), std::vector<std::string>{"LoadUnit " + kTimer});
}

TEST_F(SystemdSchedule, ANewTimeReplacesTheOldOne) {
    startStandIn();
    scheduler()->registerDaily(job({2, 30}));
    scheduler()->registerDaily(job({4, 15}));
    auto r = scheduler()->read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->time, "04:15");
    EXPECT_TRUE(endsWith(r->nextRun, " 04:15")) << r->nextRun;
    // Still two unit files and one link: the second registration writes over the first and adds
    // nothing beside it.
    EXPECT_EQ(ours().size(), 3u);
}

TEST_F(SystemdSchedule, RemoveStopsAndDisablesTheTimerAndDeletesExactlyOurFiles) {
    startStandIn();
    fs::create_directories(units);
    // A neighbour in the same folder that has nothing to do with the tool; it must survive the
    // removal.
    std::ofstream(units / "other.timer") << "[Timer]\nOnCalendar=daily\n";
    scheduler()->registerDaily(job({2, 30}));
    // Drops the calls of the registration, so that the next look shows the removal alone.
    newCalls();
    EXPECT_TRUE(scheduler()->remove());
    // The timer is stopped and its link taken away first; Reload comes last, so that the manager
    // rereads the folder and drops the units it held.
    EXPECT_EQ(newCalls(), (std::vector<std::string>{"StopUnit " + kTimer + " replace",
                                                    "DisableUnitFiles " + kTimer + " runtime=False", "Reload"}));
    EXPECT_EQ(ours(), std::vector<std::string>{"other.timer"});
    EXPECT_FALSE(scheduler()->read());
    // Removing when nothing is scheduled is no error: it returns false, and the empty call list
    // below shows that the manager is not bothered.
    EXPECT_FALSE(scheduler()->remove());
    EXPECT_EQ(newCalls(), std::vector<std::string>{});
}

// The file has our name but not our marker, so both registering and removing must refuse it before
// touching the folder or the manager.
TEST_F(SystemdSchedule, UnitFilesSomeoneElseWroteAreLeftAlone) {
    startStandIn();
    fs::create_directories(units);
    const std::string foreign = "[Unit]\nDescription=the shop's own\n[Timer]\nOnCalendar=hourly\n";
    std::ofstream(units / kTimer) << foreign;
    EXPECT_THROW(scheduler()->registerDaily(job({2, 30})), SchedulerError);
    EXPECT_THROW(scheduler()->remove(), SchedulerError);
    EXPECT_EQ(slurp(units / kTimer), foreign);
    EXPECT_FALSE(fs::exists(units / kService));
    EXPECT_EQ(newCalls(), std::vector<std::string>{});
    auto r = scheduler()->read();
    ASSERT_TRUE(r);
    // A foreign file is not reported as "nothing scheduled": read() returns an entry whose problem
    // text says what is wrong.
    EXPECT_NE(r->problem, "");
}

class SystemdRefusal : public SystemdSchedule, public ::testing::WithParamInterface<const char*> {};

// Each refused method stops the registration at a different depth. With Reload the unit files are
// already written, with EnableUnitFiles the manager has also reloaded, and with RestartUnit the
// link exists too, so each case has more to undo than the one before.
TEST_P(SystemdRefusal, LeavesWhatWasThereBefore) {
    const std::string method = GetParam();
    startStandIn({method + "=org.freedesktop.DBus.Error.AccessDenied"});
    // Nothing before: nothing after, not even the link of an enabled timer.
    try {
        scheduler()->registerDaily(job({2, 30}));
        FAIL() << "registered although " << method << " was refused";
    } catch (const SchedulerError& e) {
        // Reload concerns no single unit, so its message reads "systemd: Reload failed: Access
        // denied", while the other two put the timer's name after the method.
        EXPECT_EQ(e.message(), "systemd: " + method + (method == "Reload" ? "" : " " + kTimer) + " failed: Access denied");
    }
    EXPECT_EQ(ours(), std::vector<std::string>{});

    // An earlier schedule: it stays as it was.
    const std::string timer = systemd::timerUnitText({1, 0}), service = systemd::serviceUnitText("/opt/old/dbtool", "/root");
    // Written with the module's own text functions, so the files carry the marker and pass for an
    // earlier schedule; plain text would be refused as foreign before any call was made. The time
    // 01:00 and the path /opt/old differ from the new job, so a half-finished replacement would
    // show.
    std::ofstream(units / kTimer) << timer;
    std::ofstream(units / kService) << service;
    EXPECT_THROW(scheduler()->registerDaily(job({2, 30})), SchedulerError);
    EXPECT_EQ(slurp(units / kTimer), timer);
    EXPECT_EQ(slurp(units / kService), service);
}

// The three calls a registration makes, in their order. A call added to the registration needs its
// name here for its rollback to be tested.
INSTANTIATE_TEST_SUITE_P(EachCall, SystemdRefusal, ::testing::Values("Reload", "EnableUnitFiles", "RestartUnit"));

TEST_F(SystemdSchedule, WithoutABusNothingIsLeftBehind) {
    // No bus at the address: nothing listens there.
    try {
        scheduler()->registerDaily(job({2, 30}));
        FAIL() << "registered without a bus";
    } catch (const SchedulerError& e) {
        // The message names the bus that was tried, which tells a system schedule from a user one.
        EXPECT_NE(e.message().find("Cannot reach systemd on the system bus"), std::string::npos) << e.message();
    }
    EXPECT_EQ(ours(), std::vector<std::string>{});
}

TEST_F(SystemdSchedule, UserUnitsGoThroughTheSessionBus) {
    startStandIn();
    // The same private bus now plays the session bus; TearDown unsets the variable again.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");  // a call on the system bus would now fail
    auto s = scheduler(false);
    EXPECT_NE(s->describe().find("user units"), std::string::npos);
    // This overload takes just the program and the time: user units run as the user, so there is
    // no account to give.
    s->registerDaily(exe, {6, 0});
    EXPECT_EQ(newCalls().size(), 3u);
    EXPECT_EQ(s->read()->time, "06:00");
    EXPECT_TRUE(s->remove());
}

namespace {

// The command as root with system units, over real files of the test's folder.
struct CommandRun {
    // Starts at -1 so that a run that never set it cannot pass for a successful one.
    int code = -1;
    std::string lines, errors;
};

// Runs the whole command in this process over a tree that passes its checks: program, settings and
// database folder all belong to root and are closed to others. Each test then opens or hands over
// one place to see it refused.
class SystemdCommand : public SystemdSchedule {
protected:
    void SetUp() override {
        SystemdSchedule::SetUp();
        // A skip in SetUp keeps the test body from running; TearDown still follows.
        if (geteuid() != 0) GTEST_SKIP() << "schedules system units: needs root";
        ::chmod(dir.c_str(), 0755);
        fs::create_directories(fs::path(exe).parent_path());
        std::ofstream(exe) << "#!/bin/sh\n";
        ::chmod(exe.c_str(), 0755);
        database = dir / "db";
        fs::create_directories(database);
        // This lies under the config folder that scheduler() hands to the backend, so both sides
        // speak of the same settings.
        settings = dir / "config" / "dbtool" / "dbtool.ini";
        fs::create_directories(settings.parent_path());
        // The command finds the database folder through DE, which is why the tests can leave out
        // --database-dir and still expect it in the scheduled command.
        std::ofstream(settings) << "[frmMain]\nDE=" << database.string() << "\n";
        ::chmod(settings.c_str(), 0600);
    }

    // An empty program means the fixture's own. Output and errors are collected apart, each line
    // closed with a newline, so that tests can count lines.
    CommandRun command(const std::vector<std::string>& args, const std::string& program = {}) {
        CommandRun r;
        cli::Printer p{[&](const std::string& l) { r.lines += l + "\n"; }, [&](const std::string& l) { r.errors += l + "\n"; }};
        cli::ScheduleSystem sys;
        sys.exePath = program.empty() ? exe : program;
        sys.settingsFile = settings.string();
        sys.systemWide = true;
        sys.userName = "root";
        sys.makeScheduler = [&] { return scheduler(); };
        r.code = cli::ScheduleCommand(args, sys, p);
        return r;
    }

    fs::path database, settings;
};

}  // namespace

TEST_F(SystemdCommand, PrintsWhatSystemdHoldsInTheUsersOwnWords) {
    startStandIn();
    auto daily = command({"daily", "21:45", "--user", "nobody"});
    ASSERT_EQ(daily.code, cli::kExitGood) << daily.errors;
    EXPECT_EQ(daily.errors, "");
    const std::string db = database.string();
    // The option was not typed here: the command took the folder from the settings and wrote it
    // into the scheduled command line.
    EXPECT_NE(daily.lines.find("Scheduled: daily at 21:45\nCommand: " + exe + " backup --database-dir " + db +
                               "\nNext run: "),
              std::string::npos)
        << daily.lines;
    EXPECT_NE(daily.lines.find("Runs as: nobody\n"), std::string::npos) << daily.lines;
    EXPECT_NE(daily.lines.find("Writes only: " + db + "/Arhiv\n"), std::string::npos) << daily.lines;
    const std::string unit = slurp(units / kService);
    // systemd's form is name:path, so the run finds a copy called dbtool.ini without needing
    // access to the original.
    EXPECT_EQ(systemd::unitValue(unit, "LoadCredential"), "dbtool.ini:" + settings.string());
    // The fixture made just the database folder, so the command itself must have created Arhiv.
    EXPECT_TRUE(fs::is_directory(database / "Arhiv"));

    EXPECT_EQ(command({"show"}).code, cli::kExitGood);
    EXPECT_NE(command({"remove"}).lines.find("Removed the scheduled backup"), std::string::npos);
    EXPECT_NE(command({"show"}).lines.find("No backup is scheduled"), std::string::npos);
}

TEST_F(SystemdCommand, TheOwnerOfTheDatabaseFolderRunsItUnlessAnotherIsNamed) {
    startStandIn();
    const passwd* pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    // A folder of root's: the account must be named.
    auto refused = command({"daily", "02:30"});
    EXPECT_EQ(refused.code, cli::kExitBadUsage);
    EXPECT_EQ(refused.errors, "schedule daily: " + database.string() +
                                  " belongs to root; name the account the backup runs as: --user NAME (e.g. firebird)\n");
    // The refusal comes before any unit is written.
    EXPECT_EQ(ours(), std::vector<std::string>{});
    ASSERT_EQ(::chown(database.c_str(), pw->pw_uid, pw->pw_gid), 0);
    ASSERT_EQ(command({"daily", "02:30"}).code, cli::kExitGood);
    EXPECT_EQ(systemd::unitValue(slurp(units / kService), "User"), "nobody");
    // An account the system does not know is refused as bad usage, even with a working schedule in
    // place.
    EXPECT_EQ(command({"daily", "02:30", "--user", "no-such-account-here"}).code, cli::kExitBadUsage);
}

TEST_F(SystemdCommand, APlaceOthersCanChangeIsRefusedInOneLineNamingIt) {
    startStandIn();
    const fs::path arhiv = database / "Arhiv";
    fs::create_directories(arhiv);
    const fs::path exeFolder = fs::path(exe).parent_path();
    struct Case {
        fs::path path;
        mode_t mode;
        const char* fix;
    } cases[] = {
        {exeFolder, 0777, "chmod go-w "},
        {exeFolder, 0775, "chmod go-w "},  // a group other than root's
        {exe, 0757, "chmod go-w "},
        {settings, 0666, "chmod go-w "},
        {arhiv, 0777, "chmod go-w "},
        {arhiv, 01777, "chmod go-w "},  // sticky or not: it is the Arhiv itself
    };
    const gid_t shop = 100;  // users
    // Every row starts from an accepted tree, opens one place and closes it again at the end.
    // Without the reset, a later row could be refused because of an earlier row's path and name
    // the wrong one.
    for (const auto& c : cases) {
        const mode_t before = fs::is_directory(c.path) ? 0755 : c.path == settings ? 0600 : 0755;
        ::chmod(c.path.c_str(), c.mode);
        // Mode 0775 adds write access for the group alone, which matters once that group is not
        // root's, so this row also changes the group.
        if (c.mode == 0775) ::chown(c.path.c_str(), 0, shop);
        auto r = command({"daily", "02:30", "--user", "nobody"});
        EXPECT_EQ(r.code, cli::kExitBadUsage) << c.path;
        // Comparing with position 0 demands that the message begins this way and names the very
        // path that was opened.
        EXPECT_EQ(r.errors.find("schedule daily: " + c.path.string() + " can be changed by users other than root"), 0u)
            << r.errors;
        EXPECT_NE(r.errors.find(c.fix + c.path.string()), std::string::npos) << r.errors;
        EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
        EXPECT_EQ(ours(), std::vector<std::string>{}) << c.path;
        ::chmod(c.path.c_str(), before);
        ::chown(c.path.c_str(), 0, 0);
    }
    // The program of another user, and a link that leads to one.
    const passwd* pw = getpwnam("nobody");
    ASSERT_NE(pw, nullptr);
    ::chown(exe.c_str(), pw->pw_uid, pw->pw_gid);
    auto owned = command({"daily", "02:30", "--user", "nobody"});
    EXPECT_EQ(owned.errors, "schedule daily: " + exe + " belongs to nobody, who could change what the scheduled backup runs: chown root " + exe + ", or install dbtool in /usr/bin\n");
    ::chown(exe.c_str(), 0, 0);
    // The Arhiv the server's group writes into, and the run's own: accepted.
    ::chmod(arhiv.c_str(), 0770);
    ::chown(arhiv.c_str(), pw->pw_uid, shop);
    // Mode 0770 gives others nothing, unlike the 0777 and 01777 rows, and the owner is the account
    // the run uses.
    auto good = command({"daily", "02:30", "--user", "nobody"});
    EXPECT_EQ(good.code, cli::kExitGood) << good.errors;
}

TEST_F(SystemdCommand, AProgramReachedThroughALinkIsCheckedWhereTheLinkLeads) {
    startStandIn();
    // A link in a folder of root's, to a program in a folder anyone may write.
    const fs::path open = dir / "open", links = dir / "links";
    fs::create_directories(open);
    fs::create_directories(links);
    ::chmod(open.c_str(), 0777);
    fs::copy_file(exe, open / "dbtool");
    ::chmod((open / "dbtool").c_str(), 0755);
    fs::create_symlink(open / "dbtool", links / "dbtool");
    // The command is given the link's path, yet the message must name the folder open, where the
    // program really lies; the link's own folder is in order.
    auto r = command({"daily", "02:30", "--user", "nobody"}, (links / "dbtool").string());
    EXPECT_EQ(r.code, cli::kExitBadUsage);
    EXPECT_EQ(r.errors.find("schedule daily: " + open.string() + " can be changed by users other than root (mode 0777)"),
              0u)
        << r.errors;
    EXPECT_EQ(ours(), std::vector<std::string>{});
    // The same link to a program of a closed folder: accepted.
    ::chmod(open.c_str(), 0755);
    EXPECT_EQ(command({"daily", "02:30", "--user", "nobody"}, (links / "dbtool").string()).code, cli::kExitGood);
}
