// The scheduled backup through systemd's D-Bus API, against a stand-in for the
// manager (timer_manager_stand_in.py) on a private bus: which calls, with which
// arguments, in which order; the unit files on disk; what show reads back.
#include <gtest/gtest.h>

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

const std::string kTimer = systemd::kTimerUnit, kService = systemd::kServiceUnit;

class SystemdSchedule : public dbtool::testing::PrivateSystemBus {
protected:
    void SetUp() override {
        PrivateSystemBus::SetUp();
        units = dir / "units";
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
        ASSERT_TRUE(standIn_->running() && standIn_->readLine(line, std::chrono::seconds(30)) && line == "ready")
            << "the systemd stand-in did not start";
    }

    std::unique_ptr<Scheduler> scheduler(bool system = true) {
        return makeSystemdScheduler({system, units.string(), (dir / "config").string()});
    }

    // The manager's calls since the last look, property reads left out.
    std::vector<std::string> newCalls() {
        std::vector<std::string> r;
        auto all = calls();
        for (std::size_t i = seen_; i < all.size(); ++i)
            if (all[i].rfind("Get ", 0) != 0) r.push_back(all[i]);
        seen_ = all.size();
        return r;
    }

    std::string slurp(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Our files and links in the unit folder.
    std::vector<std::string> ours() {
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

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST_F(SystemdSchedule, DailyWritesTheUnitsThenReloadsEnablesAndStartsTheTimer) {
    startStandIn();
    scheduler()->registerDaily(exe, {2, 30});
    EXPECT_EQ(newCalls(), (std::vector<std::string>{"Reload", "EnableUnitFiles " + kTimer + " runtime=False force=True",
                                                    "RestartUnit " + kTimer + " replace"}));
    EXPECT_EQ(ours(), (std::vector<std::string>{kService, kTimer, "timers.target.wants/" + kTimer}));
    EXPECT_EQ(systemd::unitValue(slurp(units / kService), "ExecStart"), "\"" + exe + "\" backup");
    EXPECT_EQ(systemd::unitValue(slurp(units / kTimer), "OnCalendar"), "*-*-* 02:30:00");
    EXPECT_EQ(fs::status(units / kTimer).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    auto r = scheduler()->read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->problem, "");
    EXPECT_EQ(r->time, "02:30");
    EXPECT_EQ(r->command, "\"" + exe + "\" backup");
    EXPECT_TRUE(endsWith(r->nextRun, " 02:30")) << r->nextRun;
    EXPECT_NE(std::find(r->details.begin(), r->details.end(), "Timer: active, enabled"), r->details.end());
    EXPECT_EQ(newCalls(), std::vector<std::string>{"LoadUnit " + kTimer});
}

TEST_F(SystemdSchedule, ANewTimeReplacesTheOldOne) {
    startStandIn();
    scheduler()->registerDaily(exe, {2, 30});
    scheduler()->registerDaily(exe, {4, 15});
    auto r = scheduler()->read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->time, "04:15");
    EXPECT_TRUE(endsWith(r->nextRun, " 04:15")) << r->nextRun;
    EXPECT_EQ(ours().size(), 3u);
}

TEST_F(SystemdSchedule, RemoveStopsAndDisablesTheTimerAndDeletesExactlyOurFiles) {
    startStandIn();
    fs::create_directories(units);
    std::ofstream(units / "other.timer") << "[Timer]\nOnCalendar=daily\n";
    scheduler()->registerDaily(exe, {2, 30});
    newCalls();
    EXPECT_TRUE(scheduler()->remove());
    EXPECT_EQ(newCalls(), (std::vector<std::string>{"StopUnit " + kTimer + " replace",
                                                    "DisableUnitFiles " + kTimer + " runtime=False", "Reload"}));
    EXPECT_EQ(ours(), std::vector<std::string>{"other.timer"});
    EXPECT_FALSE(scheduler()->read());
    EXPECT_FALSE(scheduler()->remove());
    EXPECT_EQ(newCalls(), std::vector<std::string>{});
}

TEST_F(SystemdSchedule, UnitFilesSomeoneElseWroteAreLeftAlone) {
    startStandIn();
    fs::create_directories(units);
    const std::string foreign = "[Unit]\nDescription=the shop's own\n[Timer]\nOnCalendar=hourly\n";
    std::ofstream(units / kTimer) << foreign;
    EXPECT_THROW(scheduler()->registerDaily(exe, {2, 30}), SchedulerError);
    EXPECT_THROW(scheduler()->remove(), SchedulerError);
    EXPECT_EQ(slurp(units / kTimer), foreign);
    EXPECT_FALSE(fs::exists(units / kService));
    EXPECT_EQ(newCalls(), std::vector<std::string>{});
    auto r = scheduler()->read();
    ASSERT_TRUE(r);
    EXPECT_NE(r->problem, "");
}

class SystemdRefusal : public SystemdSchedule, public ::testing::WithParamInterface<const char*> {};

TEST_P(SystemdRefusal, LeavesWhatWasThereBefore) {
    const std::string method = GetParam();
    startStandIn({method + "=org.freedesktop.DBus.Error.AccessDenied"});
    // Nothing before: nothing after, not even the link of an enabled timer.
    try {
        scheduler()->registerDaily(exe, {2, 30});
        FAIL() << "registered although " << method << " was refused";
    } catch (const SchedulerError& e) {
        EXPECT_EQ(e.message(), "systemd: " + method + (method == "Reload" ? "" : " " + kTimer) + " failed: Access denied");
    }
    EXPECT_EQ(ours(), std::vector<std::string>{});

    // An earlier schedule: it stays as it was.
    const std::string timer = systemd::timerUnitText({1, 0}), service = systemd::serviceUnitText("/opt/old/dbtool", "/root");
    std::ofstream(units / kTimer) << timer;
    std::ofstream(units / kService) << service;
    EXPECT_THROW(scheduler()->registerDaily(exe, {2, 30}), SchedulerError);
    EXPECT_EQ(slurp(units / kTimer), timer);
    EXPECT_EQ(slurp(units / kService), service);
}

INSTANTIATE_TEST_SUITE_P(EachCall, SystemdRefusal, ::testing::Values("Reload", "EnableUnitFiles", "RestartUnit"));

TEST_F(SystemdSchedule, WithoutABusNothingIsLeftBehind) {
    // No bus at the address: nothing listens there.
    try {
        scheduler()->registerDaily(exe, {2, 30});
        FAIL() << "registered without a bus";
    } catch (const SchedulerError& e) {
        EXPECT_NE(e.message().find("Cannot reach systemd on the system bus"), std::string::npos) << e.message();
    }
    EXPECT_EQ(ours(), std::vector<std::string>{});
}

TEST_F(SystemdSchedule, UserUnitsGoThroughTheSessionBus) {
    startStandIn();
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");  // a call on the system bus would now fail
    auto s = scheduler(false);
    EXPECT_NE(s->describe().find("user units"), std::string::npos);
    s->registerDaily(exe, {6, 0});
    EXPECT_EQ(newCalls().size(), 3u);
    EXPECT_EQ(s->read()->time, "06:00");
    EXPECT_TRUE(s->remove());
}

TEST_F(SystemdSchedule, TheCommandPrintsWhatSystemdHolds) {
    startStandIn();
    std::vector<std::string> lines, errors;
    cli::Printer p{[&](const std::string& l) { lines.push_back(l); }, [&](const std::string& l) { errors.push_back(l); }};
    auto make = [&] { return scheduler(); };
    EXPECT_EQ(cli::ScheduleCommand({"daily", "21:45"}, exe, p, make), cli::kExitGood);
    EXPECT_EQ(cli::ScheduleCommand({"show"}, exe, p, make), cli::kExitGood);
    EXPECT_EQ(cli::ScheduleCommand({"remove"}, exe, p, make), cli::kExitGood);
    EXPECT_EQ(cli::ScheduleCommand({"show"}, exe, p, make), cli::kExitGood);
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_NE(all.find("Scheduled: daily at 21:45\nCommand: \"" + exe + "\" backup\nNext run: "), std::string::npos) << all;
    EXPECT_NE(all.find("Removed the scheduled backup"), std::string::npos) << all;
    EXPECT_NE(all.find("No backup is scheduled"), std::string::npos) << all;
}
