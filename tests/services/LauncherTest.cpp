// The admin-program button with real programs started by the real launcher.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "frontol/Launcher.h"
#include "platform/process/posix/PosixLauncher.h"
#include "tests/services/FakeServiceManager.h"
#include "tests/services/FormFixture.h"

using namespace dbtool;
namespace fsys = std::filesystem;

namespace {

// Splits at each '|', so "0|/tmp|4711|closed" gives four fields. An empty last field is dropped,
// as getline finds nothing after the final separator. Callers check the size before they index.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> r;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, '|');) r.push_back(f);
    return r;
}

// What one press records when there is no file to start: the beep first, then the box. Tests
// compare the whole list, so a changed order or an extra event fails them too.
const std::vector<std::string> kNotice = {"beep 48", "box Information|Не найден файл фронтол админа..."};

// A program that notes each start beside itself: its argument count, its
// working directory, its session and whether descriptor 57 was passed on.
const char* kProgram =
    "#!/bin/sh\n"
    "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
    "if [ -e /proc/$$/fd/57 ]; then fd=leaked; else fd=closed; fi\n"
    "printf '%s|%s|%s|%s\\n' \"$#\" \"$(pwd -P)\" \"$sid\" \"$fd\" >> \"$(dirname \"$0\")/started.log\"\n";

// A test writes a program and the INI line, creates the form, presses the button and then reads
// the log the program left beside itself. The INI line has to be written before CreateMainForm,
// which is when the path is taken.
class AdminButton : public dbtool::testing::FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        env.services = &services;
        env.launcher = &launcher;
    }

    // Returns the path as the text the INI line needs. The parent directories are made as
    // required, so a test can name a nested place under its own directory at once.
    std::string makeProgram(const fsys::path& path, const char* text = kProgram, bool executable = true) {
        fsys::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement. That matters for the start
        // that follows: Linux refuses to execute a file that is still open for writing.
        std::ofstream(path, std::ios::binary) << text;
        // Replaces the mode instead of adding to it, so the process's umask plays no part: 0700
        // for a program, 0600 for a plain file.
        fsys::permissions(path, executable ? fsys::perms::owner_all : fsys::perms::owner_read | fsys::perms::owner_write);
        return path.string();
    }

    void configure(const std::string& line) { writeIni("[setup]\n" + line + "\n"); }

    // The lines the program wrote, once `count` of them are there (or the time is up).
    static std::vector<std::string> starts(const fsys::path& log, std::size_t count) {
        std::vector<std::string> lines;
        // At most 1000 rounds of 10 ms, about ten seconds. When the time is up the lines found so
        // far are returned, so a start that did not happen shows as a wrong size in the caller.
        for (int i = 0; i < 1000; ++i) {
            // The log is read from its beginning in each round. Without the clearing, one line
            // would be counted again in the next round and pass for a second start.
            lines.clear();
            std::ifstream in(log);
            for (std::string l; std::getline(in, l);) lines.push_back(l);
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }

    // Links are resolved here because the program reports `pwd -P`, which resolves them too. The
    // plain current path could differ from it in text while naming the same directory.
    static std::string cwd() { return fsys::canonical(fsys::current_path()).string(); }

    dbtool::testing::FakeServiceManager services;
    PosixLauncher launcher;
};

TEST_F(AdminButton, StartsTheWholePathWithBlanksAsAProgramWithoutArguments) {
    // Blanks in a directory name and in the file name, and no quotes in the setting. Were the path
    // split at them, no such program would be found or "$#" would not be 0.
    auto program = makeProgram(dir / "ATOL Frontol" / "BIN" / "Frontol Admin");
    configure("fadmin=" + program);
    auto form = CreateMainForm(env);
    EXPECT_EQ(AdminProgramPath, program);

    form->BitBtn1->click();
    form->BitBtn1->click();  // two presses, two starts

    // The programs run on their own after a press, so the log is awaited. Both append to it, and
    // either may be first; the checks below are the same for both lines.
    auto lines = starts(dir / "ATOL Frontol" / "BIN" / "started.log", 2);
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& l : lines) {
        auto f = fields(l);
        ASSERT_GE(f.size(), 2u) << l;
        EXPECT_EQ(f[0], "0") << "no arguments";
        EXPECT_EQ(f[1], cwd()) << "our working directory";
    }
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(ui.events.empty()) << ui.events.front();
    form->doDestroy();
}

TEST_F(AdminButton, NoticeInsteadOfAStart) {
    struct Case {
        const char* name;
        // A function, because the test's directory is known only at run time.
        std::function<std::string(const fsys::path&)> setting;  // the INI's [setup] line
    } cases[] = {
        {"a directory", [](const fsys::path& d) { return "fadmin=" + d.string(); }},
        {"a directory with a trailing separator", [](const fsys::path& d) { return "fadmin=" + d.string() + "/"; }},
        {"an empty setting", [](const fsys::path&) { return std::string("fadmin="); }},
        {"a missing file", [](const fsys::path& d) { return "fadmin=" + (d / "FrontolAdmin.exe").string(); }},
        {"no setting: the default path, not there", [](const fsys::path&) { return std::string("user_name=SYSDBA"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the events and boxes of the case before; otherwise the comparison with a single
        // notice would fail from the second case on.
        ui = {};
        configure(c.setting(dir));
        auto form = CreateMainForm(env);
        form->BitBtn1->click();
        EXPECT_EQ(ui.events, kNotice);
        form->BitBtn1->click();  // every press
        EXPECT_EQ(ui.events.size(), 2 * kNotice.size());
        EXPECT_EQ(ui.boxes.at(0).kind, ui::BoxKind::Information);
        form->doDestroy();
    }
    // Holds because the last row has no fadmin line. A row added after it with a path of its own
    // would change what is expected here.
    EXPECT_EQ(AdminProgramPath, frontol::kDefaultAdminProgram);  // the last case
}

TEST_F(AdminButton, TheFileIsLookedForAtEveryPressButThePathIsReadOnce) {
    auto program = makeProgram(dir / "bin" / "admin");
    configure("fadmin=" + program);
    auto form = CreateMainForm(env);
    // A real program that would write its own log if it were started. The missing log at the end
    // thus shows that the second setting had no effect.
    auto other = makeProgram(dir / "other" / "admin");
    configure("fadmin=" + other);  // changed while running: not seen

    fsys::rename(program, dir / "bin" / "away");
    form->BitBtn1->click();
    EXPECT_EQ(ui.events, kNotice);

    fsys::rename(dir / "bin" / "away", program);
    form->BitBtn1->click();
    EXPECT_EQ(starts(dir / "bin" / "started.log", 1).size(), 1u);
    EXPECT_EQ(ui.events, kNotice);  // nothing more shown
    EXPECT_FALSE(fsys::exists(dir / "other" / "started.log"));
    form->doDestroy();
}

TEST_F(AdminButton, NoShellReadsThePath) {
    // A shell would run the command substitution and split at the blank.
    auto program = makeProgram(dir / "admin $(touch pwned); x");
    configure("fadmin=" + program);
    auto form = CreateMainForm(env);
    form->BitBtn1->click();
    // The name has no slash in it, so the whole text is one file directly in the test's directory,
    // and the log lies there. The program quotes "$0" itself, so its own shell does not split the
    // name either.
    EXPECT_EQ(starts(dir / "started.log", 1).size(), 1u);
    // A relative touch would write into the working directory of whoever ran it, so that one is
    // looked at as well as the program's own.
    EXPECT_FALSE(fsys::exists("pwned"));
    EXPECT_FALSE(fsys::exists(dir / "pwned"));
    form->doDestroy();
}

TEST_F(AdminButton, AFileThatIsNoProgramShowsNothing) {
    for (bool executable : {false, true}) {
        SCOPED_TRACE(executable ? "garbage with the execute bit" : "no execute bit");
        ui = {};
        // The literal is split after \x7f because a hex escape takes all hex digits that follow,
        // and the E of ELF would be read as one.
        auto path = makeProgram(dir / (executable ? "garbage" : "plain"), "\x7f"
                                                                          "ELF\x01 not really",
                                executable);
        configure("fadmin=" + path);
        auto form = CreateMainForm(env);
        EXPECT_NO_THROW(form->BitBtn1->click());
        EXPECT_TRUE(ui.events.empty()) << ui.events.front();
        // Asked directly, the launcher does tell of the failure by its result. The silence checked
        // above is thus the button's treatment of a file that exists but cannot be executed.
        EXPECT_FALSE(launcher.start(path));
        form->doDestroy();
    }
}

// What the started program gets of this process, and what it leaves behind.
TEST(PosixLauncher, StartedProgramsAreIndependentAndReaped) {
    auto dir = fsys::temp_directory_path() / ("dbtool-launch-" + std::to_string(getpid()));
    // The process id keeps runs at the same time apart, but ids are used again, so an earlier
    // run's log could still lie here and be taken for this start's.
    fsys::remove_all(dir);
    fsys::create_directories(dir);
    // Runs on every way out, a failed ASSERT included, since that returns from the test. The
    // error_code form keeps remove_all from throwing filesystem errors out of a destructor.
    struct Cleanup {
        fsys::path dir;
        ~Cleanup() {
            std::error_code ec;
            fsys::remove_all(dir, ec);
        }
    } cleanup{dir};
    auto program = dir / "prog";
    std::ofstream(program) << kProgram;
    fsys::permissions(program, fsys::perms::owner_all);

    // A descriptor without close-on-exec, as a library might leave one.
    int fd = open("/dev/null", O_RDONLY);
    // dup2 leaves close-on-exec off on the new descriptor, and 57 is the number kProgram looks
    // for. It stays open until the program has reported, so "closed" can only come from the way it
    // was started.
    ASSERT_EQ(dup2(fd, 57), 57);
    close(fd);

    PosixLauncher launcher;
    ASSERT_TRUE(launcher.start(program.string()));
    std::vector<std::string> lines;
    for (int i = 0; i < 1000 && lines.empty(); ++i) {
        std::ifstream in(dir / "started.log");
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        if (lines.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(57);
    ASSERT_EQ(lines.size(), 1u);
    auto f = fields(lines[0]);
    ASSERT_EQ(f.size(), 4u) << lines[0];
    EXPECT_EQ(f[0], "0");
    EXPECT_EQ(f[1], fsys::canonical(fsys::current_path()).string());
    // The program takes the sixth blank-separated field of its stat line, as in "812 (prog) S 1
    // 812 812". A blank in the program's name would shift the fields, so the session is compared
    // only here, where the name has none.
    EXPECT_NE(f[2], std::to_string(getsid(0))) << "a session of its own";
    EXPECT_EQ(f[3], "closed") << "descriptors are not passed on";

    // Reaped: no zombie child of ours stays once it has ended.
    auto zombies = [] {
        int n = 0;
        for (const auto& e : fsys::directory_iterator("/proc")) {
            std::ifstream in(e.path() / "stat");
            std::string stat;
            // Skips entries without a readable stat line: those that are no process, and processes
            // that ended during the walk.
            if (!std::getline(in, stat)) continue;
            // The name in parentheses may hold blanks and parentheses itself, so reading starts
            // after the last one: "99 (a) b) Z 42 ..." leaves " Z 42 ...", which is state Z and
            // parent 42.
            auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            int ppid = 0;
            if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() && state == 'Z') ++n;
        }
        return n;
    };
    int left = zombies();
    // An ended child is a zombie until it is waited for, so one may be seen for a moment. Up to
    // 500 rounds of 10 ms allow for that.
    for (int i = 0; i < 500 && left > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = zombies();
    }
    EXPECT_EQ(left, 0);

    // Other waits of the process still work after a start.
    int status = std::system("exit 3");
    // system() waits for its own shell. If a start had left SIGCHLD ignored, or something
    // collected every child, that wait would find none and give -1.
    ASSERT_NE(status, -1) << "waitpid failed: child exits are no longer reported";
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

}  // namespace
