// dbtool schedule: its arguments, what it asks of the scheduler, what it
// prints and its exit codes, over a scheduler that records the calls.
#include <gtest/gtest.h>

#include "app/cli/ExitCodes.h"
#include "app/cli/Schedule.h"

using namespace dbtool;
using namespace dbtool::cli;

namespace {

struct Recorded {
    std::vector<std::string> calls;
    std::optional<scheduler::Registration> held;
    std::string failWith;  // the next call throws a SchedulerError with this text
    int made = 0;
};

class RecordingScheduler : public scheduler::Scheduler {
public:
    explicit RecordingScheduler(Recorded& r) : r_(r) {}
    std::string describe() const override { return "test scheduler"; }
    void registerDaily(const std::string& exe, scheduler::DailyTime at) override {
        r_.calls.push_back("register " + exe + " " + scheduler::formatDailyTime(at));
        fail();
        r_.held = scheduler::Registration{scheduler::formatDailyTime(at), exe + " backup", "", {}, ""};
    }
    std::optional<scheduler::Registration> read() override {
        r_.calls.push_back("read");
        fail();
        return r_.held;
    }
    bool remove() override {
        r_.calls.push_back("remove");
        fail();
        bool had = r_.held.has_value();
        r_.held.reset();
        return had;
    }

private:
    void fail() {
        if (!r_.failWith.empty()) throw scheduler::SchedulerError(r_.failWith);
    }
    Recorded& r_;
};

struct Run {
    int code = -1;
    std::vector<std::string> lines, errors;
};

Run run(Recorded& r, const std::vector<std::string>& args) {
    Run out;
    Printer p{[&](const std::string& l) { out.lines.push_back(l); }, [&](const std::string& l) { out.errors.push_back(l); }};
    out.code = ScheduleCommand(args, "/opt/dbtool/dbtool", p, [&] {
        ++r.made;
        return std::make_unique<RecordingScheduler>(r);
    });
    return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(DailyTime, AcceptsExactlyHoursAndMinutesOfADay) {
    struct Case {
        const char* text;
        bool good;
        int hour, minute;
    } cases[] = {
        {"00:00", true, 0, 0},   {"02:30", true, 2, 30},  {"23:59", true, 23, 59}, {"24:00", false, 0, 0},
        {"23:60", false, 0, 0},  {"2:30", false, 0, 0},   {"02:3", false, 0, 0},   {"0230", false, 0, 0},
        {"02.30", false, 0, 0},  {" 02:30", false, 0, 0}, {"02:30 ", false, 0, 0}, {"02:30\n", false, 0, 0},
        {"+2:30", false, 0, 0},  {"-1:30", false, 0, 0},  {"02:30:00", false, 0, 0}, {"", false, 0, 0},
        {"\xD9\xA0" "2:30", false, 0, 0},  // an Arabic-Indic zero
        {"02:30;rm", false, 0, 0},
    };
    for (const auto& c : cases) {
        auto t = scheduler::parseDailyTime(c.text);
        EXPECT_EQ(t.has_value(), c.good) << '"' << c.text << '"';
        if (t && c.good) {
            EXPECT_EQ(t->hour, c.hour) << c.text;
            EXPECT_EQ(t->minute, c.minute) << c.text;
            EXPECT_EQ(scheduler::formatDailyTime(*t), c.text);
        }
    }
}

TEST(ScheduleCommand, BadUsageTouchesNoScheduler) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"daily"},
        {"daily", "24:00"},
        {"daily", "2:30"},
        {"daily", "02:30", "extra"},
        {"weekly", "02:30"},
        {"show", "now"},
        {"remove", "all"},
        {"Daily", "02:30"},
    };
    for (const auto& args : cases) {
        Recorded r;
        auto out = run(r, args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(out.code, kExitBadUsage) << joined;
        EXPECT_EQ(r.made, 0) << joined;
        EXPECT_FALSE(out.errors.empty()) << joined;
        EXPECT_TRUE(out.lines.empty()) << joined;
    }
}

TEST(ScheduleCommand, HelpNamesTheCommandsAndTheExitCodes) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"daily", "--help"}, {"show", "--help"}}) {
        Recorded r;
        auto out = run(r, args);
        EXPECT_EQ(out.code, kExitGood);
        EXPECT_EQ(r.made, 0);
        EXPECT_TRUE(contains(out.lines, "daily HH:MM"));
        EXPECT_TRUE(contains(out.lines, "Exit codes"));
    }
}

TEST(ScheduleCommand, DailyRegistersTheToolsBackupAndReadsItBack) {
    Recorded r;
    auto out = run(r, {"daily", "02:30"});
    EXPECT_EQ(out.code, kExitGood);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"register /opt/dbtool/dbtool 02:30", "read"}));
    EXPECT_TRUE(contains(out.lines, "Scheduled: daily at 02:30"));
    EXPECT_TRUE(contains(out.lines, "Command: /opt/dbtool/dbtool backup"));
    EXPECT_TRUE(out.errors.empty());
}

TEST(ScheduleCommand, ShowAndRemoveWithAndWithoutASchedule) {
    Recorded r;
    auto none = run(r, {"show"});
    EXPECT_EQ(none.code, kExitGood);
    EXPECT_TRUE(contains(none.lines, "No backup is scheduled"));

    run(r, {"daily", "23:59"});
    auto shown = run(r, {"show"});
    EXPECT_EQ(shown.code, kExitGood);
    EXPECT_TRUE(contains(shown.lines, "daily at 23:59"));
    EXPECT_TRUE(contains(shown.lines, "Next run: not known"));

    auto removed = run(r, {"remove"});
    EXPECT_EQ(removed.code, kExitGood);
    EXPECT_TRUE(contains(removed.lines, "Removed"));
    auto again = run(r, {"remove"});
    EXPECT_EQ(again.code, kExitGood);
    EXPECT_TRUE(contains(again.lines, "nothing removed"));
}

TEST(ScheduleCommand, TheSchedulersRefusalIsItsOwnExitCodeInItsWords) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"daily", "02:30"}, {"show"}, {"remove"}}) {
        Recorded r;
        r.failWith = "systemd: EnableUnitFiles dbtool-backup.timer failed: Access denied";
        auto out = run(r, args);
        EXPECT_EQ(out.code, kExitScheduleFailed) << args[0];
        EXPECT_EQ(out.errors, std::vector<std::string>{r.failWith}) << args[0];
    }
}

TEST(ScheduleCommand, AScheduleReadOnlyInPartIsAFailureAfterWhatWasRead) {
    Recorded r;
    r.held = scheduler::Registration{"02:30", "x backup", "", {}, "Cannot reach systemd on the user bus: No such file"};
    auto out = run(r, {"show"});
    EXPECT_EQ(out.code, kExitScheduleFailed);
    EXPECT_TRUE(contains(out.lines, "daily at 02:30"));
    EXPECT_TRUE(contains(out.errors, "Cannot reach systemd"));
}
