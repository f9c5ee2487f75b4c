// The unit files of the scheduled backup, checked by systemd's own reader
// (systemd-analyze verify): values with blanks, signs and Cyrillic come back
// as exactly the tool's path; values systemd cannot hold are refused before
// anything is written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <sstream>

#include "platform/scheduler/systemd/UnitFiles.h"

using namespace dbtool::scheduler;
using namespace dbtool::scheduler::systemd;
namespace fs = std::filesystem;

namespace {

// Gives each test a fresh folder in which programs and unit files really exist, because
// systemd-analyze checks the files it is pointed at. A test makes a program, writes both units
// with write() and then calls verify().
class UnitFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the final name over the
        // X signs.
        char tmpl[] = "/tmp/dbtool-units-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The program must exist and be executable, or verify would complain about ExecStart however
    // well the path was quoted.
    std::string makeProgram(const std::string& folder) {
        fs::create_directories(dir / folder);
        const fs::path exe = dir / folder / "dbtool";
        std::ofstream(exe) << "#!/bin/sh\n";
        chmod(exe.c_str(), 0755);
        return exe.string();
    }

    // The stream is a temporary, so the file is flushed and closed by the end of the statement and
    // a following verify() reads it whole.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }

    // systemd-analyze verify over both files: its exit code, its output in `said`.
    int verify(std::string& said) {
        const fs::path out = dir / "verify.out";
        std::string cmd = std::string("'") + DBTOOL_SYSTEMD_ANALYZE + "' verify '" + (dir / kTimerUnit).string() + "' '" +
                          (dir / kServiceUnit).string() + "' >'" + out.string() + "' 2>&1";
        int rc = std::system(cmd.c_str());
        std::ifstream in(out);
        std::stringstream s;
        s << in.rdbuf();
        said = s.str();
        // A reader ended by a signal has no exit code, so it gives -1, which no test takes for
        // success.
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }

    fs::path dir;
};

}  // namespace

TEST_F(UnitFiles, SystemdReadsBackTheToolsPathAndTheTime) {
    const char* folders[] = {
        "plain",
        "with blanks  and two",
        "100% sure %n %h",
        "$HOME and ${USER} and $$",
        "\xD0\x9A\xD0\xB0\xD1\x81\xD1\x81\xD0\xB0 \xE2\x84\x96 1",  // "Касса № 1"
        "semi;colon &amp | pipe > gt < lt `tick` (paren) [bracket] {brace} #hash =eq",
    };
    const DailyTime times[] = {{0, 0}, {2, 30}, {23, 59}};
    int i = 0;
    for (const char* folder : folders) {
        const std::string exe = makeProgram(folder);
        // The three times go round over the six folders, so each is used twice, midnight and 23:59
        // included.
        write(kTimerUnit, timerUnitText(times[i++ % 3]));
        write(kServiceUnit, serviceUnitText(exe, (dir / folder).string()));
        std::string said;
        EXPECT_EQ(verify(said), 0) << folder << "\n" << said;
        // Silence is demanded besides exit code 0, so that a mere warning about a value also fails
        // the test.
        EXPECT_EQ(said, "") << folder;
    }
}

TEST_F(UnitFiles, VerifyFindsAPathThatDoesNotComeBackExactly) {
    // The check above is only as good as this: a path one byte off fails.
    const std::string exe = makeProgram("100% sure");
    write(kTimerUnit, timerUnitText({2, 30}));
    // No file has the extra "x" at its end, so verify must object. This proves that it looks at
    // the path at all.
    write(kServiceUnit, serviceUnitText(exe + "x", dir.string()));
    std::string said;
    EXPECT_NE(verify(said), 0);
    EXPECT_NE(said.find("is not executable"), std::string::npos) << said;
}

TEST_F(UnitFiles, TheTimerRunsDailyAtTheTimeAndCatchesUpAMissedRun) {
    const std::string text = timerUnitText({7, 5});
    EXPECT_EQ(unitValue(text, "OnCalendar"), "*-*-* 07:05:00");
    // With Persistent, systemd makes up for a run missed while the machine was off.
    EXPECT_EQ(unitValue(text, "Persistent"), "true");
    EXPECT_EQ(unitValue(text, "Unit"), kServiceUnit);
    EXPECT_EQ(unitValue(text, "WantedBy"), "timers.target");
    // The way back from the unit's text to the time, as needed to show a schedule: "*-*-*
    // 07:05:00" becomes 07:05, with its leading zeros.
    auto t = calendarTime(*unitValue(text, "OnCalendar"));
    ASSERT_TRUE(t);
    EXPECT_EQ(formatDailyTime(*t), "07:05");
    // The next elapse as systemd computes it from that value.
    std::string cmd = std::string("'") + DBTOOL_SYSTEMD_ANALYZE + "' calendar '*-*-* 07:05:00' >'" +
                      (dir / "cal.out").string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(dir / "cal.out");
    std::stringstream s;
    s << in.rdbuf();
    // An unchanged normalized form shows that systemd reads the value as a daily time with nothing
    // left to fill in.
    EXPECT_NE(s.str().find("Normalized form: *-*-* 07:05:00"), std::string::npos) << s.str();
    EXPECT_NE(s.str().find("07:05:00"), std::string::npos);
}

TEST_F(UnitFiles, ValuesSystemdCannotHoldAreRefused) {
    struct Case {
        const char* exe;
        const char* configHome;
    } cases[] = {
        {"relative/dbtool", "/root/.config"},
        {"/opt/x/dbtool", "relative"},
        {"", "/root/.config"},
        {"/opt/quote\"d/dbtool", "/root/.config"},
        {"/opt/single'quote/dbtool", "/root/.config"},
        {"/opt/back\\slash/dbtool", "/root/.config"},
        {"/opt/new\nline/dbtool", "/root/.config"},
        {"/opt/tab\there/dbtool", "/root/.config"},
        {"/opt/x/dbtool", "/root/new\nline"},
        {"/opt/\xC0\xAF/dbtool", "/root/.config"},  // an overlong "/"
        {"/opt/\xFF/dbtool", "/root/.config"},
        {"/opt/x/dbtool", "/root/\xED\xA0\x80"},  // a surrogate
    };
    // Each row has one bad value, in either the program's path or the settings folder. The throw
    // happens while the text is being built, so there is nothing yet that could be written.
    for (const auto& c : cases) EXPECT_THROW(serviceUnitText(c.exe, c.configHome), SchedulerError) << c.exe;
}

TEST_F(UnitFiles, TheSettingsFolderMayHoldWhatAnAssignmentCanQuote) {
    const std::string exe = makeProgram("prog");
    const std::string home = "/home/k \"q\" \\ 100% $HOME";
    const std::string text = serviceUnitText(exe, home);
    // Inside the quotes a quote and a backslash each get a backslash, and % is doubled because a
    // single one starts a specifier. The $ stays single, since Environment= does not expand
    // variables. In the program's path, quotes and backslashes are refused instead.
    EXPECT_EQ(unitValue(text, "Environment"), "\"XDG_CONFIG_HOME=/home/k \\\"q\\\" \\\\ 100%% $HOME\"");
    write(kTimerUnit, timerUnitText({1, 0}));
    write(kServiceUnit, text);
    std::string said;
    EXPECT_EQ(verify(said), 0) << said;
}

TEST_F(UnitFiles, NoCredentialsAndOurMarkerFirst) {
    const std::string text = serviceUnitText("/opt/x/dbtool", "/root/.config");
    EXPECT_TRUE(writtenByUs(text));
    EXPECT_TRUE(writtenByUs(timerUnitText({1, 2})));
    EXPECT_FALSE(writtenByUs("[Unit]\nDescription=someone else's\n"));
    // Unit files can be read by everyone, so neither credentials nor the names of their settings
    // may appear in the text.
    for (const char* word : {"password", "user_name", "SYSDBA", "ISC_"}) EXPECT_EQ(text.find(word), std::string::npos);
    EXPECT_EQ(unitValue(text, "ExecStart"), "\"/opt/x/dbtool\" backup");
}

namespace {

// systemd-analyze security over a service file, offline: the overall exposure ("9.6").
std::string exposure(const fs::path& service, std::string& said) {
    const fs::path out = service.parent_path() / "security.out";
    std::string cmd = std::string("'") + DBTOOL_SYSTEMD_ANALYZE + "' security --offline=yes '" + service.string() +
                      "' >'" + out.string() + "' 2>&1";
    // The exit status is not used; the caller judges by the text, and an empty result means that
    // no rating was found in it.
    std::system(cmd.c_str());
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    said = s.str();
    const std::string mark = "Overall exposure level for " + service.filename().string() + ": ";
    const auto at = said.find(mark);
    // Takes what stands between the mark and the next blank: from "...service: 9.6 UNSAFE" it
    // returns "9.6".
    return at == std::string::npos ? std::string() : said.substr(at + mark.size(), said.find(' ', at + mark.size()) - at - mark.size());
}

}  // namespace

TEST_F(UnitFiles, TheSystemUnitRunsAsTheAccountGivenConfinedToTheArhiv) {
    for (const char* folder : {"plain", "with blanks 100% $HOME"}) {
        const std::string exe = makeProgram(folder);
        const std::string db = (dir / folder / "db").string();
        // In order: program, time, database folder, account, the one folder the run may write, the
        // settings file and the password files.
        DailyJob job{exe, {2, 30}, db, "firebird", db + "/Arhiv", "/root/.config/dbtool/dbtool.ini",
                     {"/root/.config/dbtool/dbtool.password", "/root/.config/dbtool/dbtool-copy.password"}};
        // The last argument asks for a system unit, which brings the User line and the sandbox
        // settings checked below.
        const std::string text = serviceUnitText(job, "/root/.config", true);
        write(kTimerUnit, timerUnitText(job.at));
        write(kServiceUnit, text);
        std::string said;
        EXPECT_EQ(verify(said), 0) << folder << "\n" << said;
        EXPECT_EQ(said, "") << folder;
        EXPECT_EQ(unitValue(text, "User"), "firebird");
        // commandOf takes off the quoting, so the comparison is with the plain path even for the
        // folder that holds blanks, % and $.
        EXPECT_EQ(commandOf(*unitValue(text, "ExecStart")), exe + " backup --database-dir " + db);
        EXPECT_EQ(commandOf(*unitValue(text, "ReadWritePaths")), db + "/Arhiv");
        EXPECT_EQ(unitValue(text, "ProtectSystem"), "strict");
        EXPECT_EQ(unitValue(text, "NoNewPrivileges"), "yes");
        EXPECT_EQ(unitValue(text, "PrivateTmp"), "yes");
        // The paths of this loop lie outside /home, so the home folders can be hidden completely;
        // the job further down shows the other case.
        EXPECT_EQ(unitValue(text, "ProtectHome"), "yes");
        // The settings stay root's; the run reads the copy systemd hands it.
        EXPECT_EQ(unitValue(text, "LoadCredential"), "dbtool.ini:/root/.config/dbtool/dbtool.ini");
        // The protected passwords, each by its file's name beside the settings.
        EXPECT_NE(text.find("\nLoadCredential=dbtool.password:/root/.config/dbtool/dbtool.password\n"), std::string::npos);
        EXPECT_NE(text.find("\nLoadCredential=dbtool-copy.password:/root/.config/dbtool/dbtool-copy.password\n"),
                  std::string::npos);
        // The settings arrive as a credential, so the system unit does not point the run at root's
        // config folder.
        EXPECT_EQ(text.find("XDG_CONFIG_HOME"), std::string::npos);
    }
    // Under /home the sandbox keeps the home folders readable only.
    const DailyJob home{"/home/shop/bin/dbtool", {1, 0}, "/home/shop/db", "shop", "/home/shop/db/Arhiv", {}, {}};
    // Here the program and the database are under /home, and hiding it completely would keep the
    // run from its own program.
    EXPECT_EQ(unitValue(serviceUnitText(home, "/root/.config", true), "ProtectHome"), "read-only");
    // An account goes into the unit unquoted, so an empty name, blanks, line ends, a leading dash,
    // a semicolon and a % specifier are all refused.
    for (const char* bad : {"", "root;x", "a b", "-x", "x\n", "%u"}) {
        DailyJob j = home;
        j.account = bad;
        EXPECT_THROW(serviceUnitText(j, "/root/.config", true), SchedulerError) << bad;
    }
}

TEST_F(UnitFiles, SystemdRatesTheSystemUnitsExposureLow) {
    const std::string exe = makeProgram("bin");
    const std::string db = (dir / "db").string();
    write(kServiceUnit, serviceUnitText(DailyJob{exe, {2, 30}, db, "firebird", db + "/Arhiv", "/etc/dbtool.ini", {}},
                                        "/root/.config", true));
    std::string said;
    const std::string score = exposure(dir / kServiceUnit, said);
    // Stops here when no rating was found, because std::stod throws on an empty string.
    ASSERT_FALSE(score.empty()) << said;
    std::cout << "systemd-analyze security exposure of the system unit: " << score << "\n";
    // An unconfined root service rates 9.6; anything from 2.0 up means the sandbox lost a part.
    EXPECT_LT(std::stod(score), 2.0) << said;
    EXPECT_EQ(said.find("User=/DynamicUser=                                          Service runs as root"), std::string::npos);
}

TEST_F(UnitFiles, CommandOfUndoesTheQuoting) {
    const std::string path = "/opt/k \"q\" 100% \xD0\x9A/dbtool";
    // Quoting and unquoting must cancel out, also for escaped quotes, a doubled % and bytes
    // outside ASCII.
    EXPECT_EQ(commandOf(quoteWord(path, false) + " backup"), path + " backup");
    // Each quoted word loses its own quotes, while the blank inside "/srv/a b" stays. The result
    // is meant for people to read and can no longer be split into its words.
    EXPECT_EQ(commandOf("\"/opt/x/dbtool\" backup --database-dir \"/srv/a b\""), "/opt/x/dbtool backup --database-dir /srv/a b");
}
