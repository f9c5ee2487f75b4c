// dbtool schedule: its arguments, what it asks of the scheduler, what it
// prints and its exit codes, over a scheduler that records the calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/cli/ExitCodes.h"
#include "app/cli/Schedule.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/secrets/Secrets.h"

using namespace dbtool;
using namespace dbtool::cli;
namespace stdfs = std::filesystem;

namespace {

// Drives ScheduleCommand in process and checks its exit code, its printed lines and the calls it
// makes on a fake scheduler. The factory in run() builds a new RecordingScheduler around a
// Recorded that the test owns, so a registration kept in held carries over from one command to the
// next. Settings come from a real file in a temporary Place, and output is collected through
// Printer callbacks into separate lists for lines and errors. Tests that need other rights or
// another read() build their own ScheduleSystem instead of calling run().
struct Recorded {
    std::vector<std::string> calls;
    scheduler::DailyJob job;            // what the last register was given
    std::vector<std::string> examined;  // what was checked for others' rights, in order
    std::string refuse;                 // the path the check refuses
    // The schedule the fake holds at present. A test may fill it directly to start from an
    // existing registration without running daily first.
    std::optional<scheduler::Registration> held;
    std::string failWith;  // the next call throws a SchedulerError with this text
    // Counts factory calls in run(). Zero shows that the command ended before it asked for a
    // scheduler at all, which is stronger than an empty calls list.
    int made = 0;
};

class RecordingScheduler : public scheduler::Scheduler {
public:
    explicit RecordingScheduler(Recorded& r) : r_(r) {}
    std::string describe() const override { return "test scheduler"; }
    void registerDaily(const scheduler::DailyJob& job) override {
        // Logged before fail(), so a call that throws still appears in calls, and job keeps what
        // it was given, while held is left as it was.
        r_.calls.push_back("register " + job.exePath + " " + scheduler::formatDailyTime(job.at));
        r_.job = job;
        fail();
        r_.held = scheduler::Registration{scheduler::formatDailyTime(job.at), job.exePath + " backup", "", {}, ""};
    }
    std::optional<scheduler::Registration> read() override {
        r_.calls.push_back("read");
        fail();
        return r_.held;
    }
    bool remove() override {
        r_.calls.push_back("remove");
        fail();
        // Taken before the reset, which would make it false every time. After one daily, the first
        // remove returns true and the second false.
        bool had = r_.held.has_value();
        r_.held.reset();
        return had;
    }

private:
    // The text stays set after the throw, so later calls on the same Recorded throw as well until
    // the test clears it.
    void fail() {
        if (!r_.failWith.empty()) throw scheduler::SchedulerError(r_.failWith);
    }
    // A reference, so the Recorded must outlive the scheduler. The scheduler's own destruction
    // loses nothing that was recorded.
    Recorded& r_;
};

struct Run {
    int code = -1;
    std::vector<std::string> lines, errors;
};

// A database folder and a settings file of the test's own.
struct Place {
    // The random number keeps test processes running side by side out of each other's folders.
    stdfs::path dir = stdfs::temp_directory_path() / ("dbtool-schedule-command-" + std::to_string(std::random_device{}()));
    stdfs::path database = dir / "db";
    stdfs::path settings = dir / "dbtool.ini";
    Place() {
        stdfs::remove_all(dir);
        stdfs::create_directories(database);
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before any command reads it. DE is where daily finds the database folder when no
        // --database-dir is given.
        std::ofstream(settings) << "[frmMain]\nDE=" << database.string() << "\n";
    }
    ~Place() { stdfs::remove_all(dir); }
};

// The default Place lives until the end of the full expression that calls run(), then its folder
// is deleted. A test that looks at files afterwards, or edits the settings first, must pass a
// Place of its own.
Run run(Recorded& r, const std::vector<std::string>& args, const Place& place = Place()) {
    Run out;
    Printer p{[&](const std::string& l) { out.lines.push_back(l); }, [&](const std::string& l) { out.errors.push_back(l); }};
    ScheduleSystem sys;
    // The expected strings in the tests repeat this path, so a change here must be made there too.
    sys.exePath = "/opt/dbtool/dbtool";
    sys.settingsFile = place.settings.string();
    sys.systemWide = false;
    sys.userName = "shop";
    sys.makeScheduler = [&] {
        ++r.made;
        return std::make_unique<RecordingScheduler>(r);
    };
    // The path is recorded before it is compared, so a refused path appears in examined as well.
    sys.othersCanChange = [&](const std::string& path, trust::TrustedPath, const std::string&) {
        r.examined.push_back(path);
        return path == r.refuse ? path + " can be changed by users other than root (mode 0777): chmod go-w " + path
                                : std::string();
    };
    out.code = ScheduleCommand(args, sys, p);
    return out;
}

// Matches part of a single line; text that is split over two lines is not found.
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
        // Both conditions are needed: the first guards the dereference, the second skips a bad
        // case that was parsed after all, whose hour and minute in the table are only fillers.
        if (t && c.good) {
            EXPECT_EQ(t->hour, c.hour) << c.text;
            EXPECT_EQ(t->minute, c.minute) << c.text;
            // The way back must restore the leading zeros: hour 2 and minute 30 give "02:30"
            // again, not "2:30".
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
        {"daily", "02:30", "--user"},
        {"daily", "02:30", "--database-dir"},
        {"daily", "02:30", "--weekly"},
        {"daily", "02:30", "--user", "firebird"},  // user units run as the user
        {"weekly", "02:30"},
        {"show", "now"},
        {"remove", "all"},
        {"Daily", "02:30"},
    };
    for (const auto& args : cases) {
        // New for each case, so that made counts this case alone.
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
    // The whole list is compared, so a repeated call, an extra one or a read before the register
    // fails too.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"register /opt/dbtool/dbtool 02:30", "read"}));
    EXPECT_TRUE(contains(out.lines, "Scheduled: daily at 02:30"));
    EXPECT_TRUE(contains(out.lines, "Command: /opt/dbtool/dbtool backup"));
    EXPECT_TRUE(out.errors.empty());
}

TEST(ScheduleCommand, DailyPinsTheDatabaseFolderAndChecksWhatTheRunTrusts) {
    Place place;
    const std::string sep = dbtool::fs::separator;
    // The first pass takes the folder from DE in the settings, the second from the option with a
    // separator at its end. Both must register the same path without that separator. The Place is
    // shared, so the second pass also shows that an Arhiv already there is no error.
    for (const bool given : {false, true}) {
        Recorded r;
        std::vector<std::string> args{"daily", "02:30"};
        if (given) args.insert(args.end(), {"--database-dir", place.database.string() + sep});
        auto out = run(r, args, place);
        ASSERT_EQ(out.code, kExitGood) << (out.errors.empty() ? "" : out.errors[0]);
        EXPECT_EQ(r.job.databaseDir, place.database.string());
        EXPECT_EQ(r.job.archiveDir, place.database.string() + sep + "Arhiv");
        EXPECT_TRUE(stdfs::is_directory(r.job.archiveDir));  // there before the first run
        // The program, the settings, the Arhiv: each examined, before anything is registered.
        EXPECT_EQ(r.examined, (std::vector<std::string>{"/opt/dbtool/dbtool", place.settings.string(), r.job.archiveDir}));
    }

    // Each refused in its own line, and nothing registered.
    for (const std::string& refused : {std::string("/opt/dbtool/dbtool"), place.settings.string(),
                                      (place.database / "Arhiv").string()}) {
        Recorded r;
        r.refuse = refused;
        auto out = run(r, {"daily", "02:30"}, place);
        EXPECT_EQ(out.code, kExitBadUsage) << refused;
        // The paths are judged before the scheduler is made, so a refusal cannot leave a half-done
        // registration.
        EXPECT_EQ(r.made, 0) << refused;
        // ASSERT rather than EXPECT, because the next line indexes errors[0].
        ASSERT_EQ(out.errors.size(), 1u) << refused;
        EXPECT_EQ(out.errors[0], "schedule daily: " + refused + " can be changed by users other than root (mode 0777): chmod go-w " + refused);
    }
}

TEST(ScheduleCommand, WhereTheSchedulerIsAnAdministratorsDailyAndRemoveSayWhoMayNotShow) {
    for (const std::string& what : {std::string("daily"), std::string("remove"), std::string("show")}) {
        Recorded r;
        Place place;
        ScheduleSystem sys;
        sys.exePath = "/opt/dbtool/dbtool";
        sys.settingsFile = place.settings.string();
        sys.systemWide = false;
        sys.userName = "shop";
        sys.needsAdministrator = true;
        sys.administrator = false;
        sys.makeScheduler = [&] { return std::make_unique<RecordingScheduler>(r); };
        // Accepts every path, so a failing daily here can only come from the missing administrator
        // rights.
        sys.othersCanChange = [](const std::string&, trust::TrustedPath, const std::string&) { return std::string(); };
        std::vector<std::string> lines, errors;
        Printer p{[&](const std::string& l) { lines.push_back(l); }, [&](const std::string& l) { errors.push_back(l); }};
        std::vector<std::string> args{what};
        // Only daily takes a time; a further argument to show or remove would be bad usage and
        // hide what is tested here.
        if (what == "daily") args.push_back("02:30");
        const int code = ScheduleCommand(args, sys, p);
        if (what == "show") {
            EXPECT_EQ(code, kExitGood);
            continue;
        }
        EXPECT_EQ(code, kExitScheduleFailed) << what;
        EXPECT_TRUE(r.calls.empty()) << what;
        EXPECT_EQ(errors, std::vector<std::string>{"schedule " + what +
                                                   " needs an administrator: run it in a command prompt started with "
                                                   "\"Run as administrator\""});
    }
}

TEST(ScheduleCommand, DailyWithoutADatabaseFolderSaysWhereToGiveIt) {
    Place place;
    // Opening without app truncates the file, so the DE entry written by Place is gone and no
    // folder is left to find.
    std::ofstream(place.settings) << "[setup]\nuser_name=SYSDBA\n";
    Recorded r;
    auto out = run(r, {"daily", "02:30"}, place);
    EXPECT_EQ(out.code, kExitBadUsage);
    EXPECT_EQ(r.made, 0);
    EXPECT_TRUE(contains(out.errors, "give --database-dir DIR"));
}

TEST(ScheduleCommand, APlainPasswordIsWarnedOfOnceAndAProtectedOneIsHandedOn) {
    Place place;
    // Appended, so DE stays and daily still gets as far as registering.
    std::ofstream(place.settings, std::ios::app) << "[setup]\npassword=Qx7Plain=Kiwi\n";
    Recorded r;
    auto plain = run(r, {"daily", "02:30"}, place);
    EXPECT_EQ(plain.code, kExitGood);
    std::size_t warned = 0;
    for (const auto& e : plain.errors) warned += e.find("dbtool password set") != std::string::npos;
    EXPECT_EQ(warned, 1u);
    // Searched for up to the second equals sign only, so a password printed in part, cut at that
    // sign, is caught as well.
    for (const auto& l : plain.lines) EXPECT_EQ(l.find("Qx7Plain"), std::string::npos);
    for (const auto& l : plain.errors) EXPECT_EQ(l.find("Qx7Plain"), std::string::npos);

    secrets::storePassword(place.settings.string(), "Qx7Stored=Kiwi");
    auto stored = run(r, {"daily", "02:30"}, place);
    EXPECT_EQ(stored.code, kExitGood);
    EXPECT_FALSE(contains(stored.errors, "password set"));
    // examined also holds the first run's paths, since r is shared; the check asks only that the
    // password file is among them.
    EXPECT_TRUE(contains(r.examined, secrets::passwordFileFor(place.settings.string())));
}

TEST(ScheduleCommand, ShowAndRemoveWithAndWithoutASchedule) {
    // One Recorded for all five runs: each run has a new Place, and the schedule survives between
    // them only in held.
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
    // Removing when nothing is scheduled counts as success, so the command can be repeated without
    // harm.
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
        // Exactly one line, equal to the scheduler's text with no prefix. For daily the throw
        // comes from the register, so the read is never reached.
        EXPECT_EQ(out.errors, std::vector<std::string>{r.failWith}) << args[0];
    }
}

TEST(ScheduleCommand, ARegistrationThatCannotBeReadBackIsDoneWithAWarning) {
    // Wine registers the task but gives no definition back.
    class Unreadable : public RecordingScheduler {
    public:
        using RecordingScheduler::RecordingScheduler;
        // Only read() is replaced: the registration itself still succeeds and is recorded by the
        // base class. The reason stands in the last field, with no time or command beside it.
        std::optional<scheduler::Registration> read() override {
            return scheduler::Registration{"", "", "", {}, "Task Scheduler: Definition failed: error 0x80004001"};
        }
    };
    Recorded r;
    Place place;
    ScheduleSystem sys;
    sys.exePath = "/opt/dbtool/dbtool";
    sys.settingsFile = place.settings.string();
    sys.systemWide = false;
    sys.userName = "shop";
    sys.makeScheduler = [&] { return std::make_unique<Unreadable>(r); };
    sys.othersCanChange = [](const std::string&, trust::TrustedPath, const std::string&) { return std::string(); };
    std::vector<std::string> lines, errors;
    Printer p{[&](const std::string& l) { lines.push_back(l); }, [&](const std::string& l) { errors.push_back(l); }};
    EXPECT_EQ(ScheduleCommand({"daily", "02:30"}, sys, p), kExitGood);
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the line free.
    EXPECT_EQ(errors[0].rfind("Warning: registered, but not all of it could be read back: ", 0), 0u) << errors[0];
}

TEST(ScheduleCommand, AScheduleReadOnlyInPartIsAFailureAfterWhatWasRead) {
    Recorded r;
    // The last field carries a reason, as in the test above, but the outcome differs: after a
    // daily it is a warning with a good exit code, while for show it is a failure, because reading
    // is all that show does.
    r.held = scheduler::Registration{"02:30", "x backup", "", {}, "Cannot reach systemd on the user bus: No such file"};
    auto out = run(r, {"show"});
    EXPECT_EQ(out.code, kExitScheduleFailed);
    EXPECT_TRUE(contains(out.lines, "daily at 02:30"));
    EXPECT_TRUE(contains(out.errors, "Cannot reach systemd"));
}
