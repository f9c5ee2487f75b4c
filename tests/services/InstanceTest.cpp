// One window per session, in real processes: the claim alone (instance_probe),
// and the built tool twice over against the systemd stand-in.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/services/PrivateSystemBus.h"

using dbtool::testing::Child;
using namespace std::chrono_literals;

namespace {

class Instance : public dbtool::testing::PrivateSystemBus {
protected:
    void SetUp() override {
        PrivateSystemBus::SetUp();
        runtime = dir / "run";
        std::filesystem::create_directories(runtime);
        chmod(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void TearDown() override {
        children.clear();
        unsetenv("XDG_RUNTIME_DIR");
        PrivateSystemBus::TearDown();
    }

    // A probe holding (or asking) the claim `name`; its first line is "first" or "second".
    Child& probe(const std::string& name, std::string& said) {
        children.push_back(std::make_unique<Child>(std::vector<std::string>{DBTOOL_INSTANCE_PROBE, name},
                                                   (dir / "probe.err").string()));
        if (!children.back()->readLine(said, 10s)) said = "(nothing)";
        return *children.back();
    }

    std::filesystem::path runtime;
    std::vector<std::unique_ptr<Child>> children;
};

// What each start finds, in the order of the steps.
TEST_F(Instance, TheClaimInTwoProcesses) {
    enum class Do { Start, End, Kill };
    struct Step {
        Do what;
        int who;              // the probe, by the order it was started
        const char* expected; // Start: its first line
    };
    struct Case {
        const char* name;
        bool runtimeDir;  // XDG_RUNTIME_DIR set
        std::vector<Step> steps;
        std::vector<int> askedOf;  // how often each probe was asked to come to the front
    } cases[] = {
        {"a second start asks the first and ends", true,
         {{Do::Start, 0, "first"}, {Do::Start, 1, "second"}, {Do::Start, 2, "second"}}, {2, 0, 0}},
        {"once the first has ended the next start is first", true,
         {{Do::Start, 0, "first"}, {Do::End, 0, ""}, {Do::Start, 1, "first"}, {Do::Start, 2, "second"}}, {0, 1, 0}},
        // The lock goes with the process; the socket it left is replaced.
        {"a first that was killed leaves nothing in the way", true,
         {{Do::Start, 0, "first"}, {Do::Kill, 0, ""}, {Do::Start, 1, "first"}, {Do::Start, 2, "second"}}, {0, 1, 0}},
        {"without XDG_RUNTIME_DIR, a folder of the user's own", false,
         {{Do::Start, 0, "first"}, {Do::Start, 1, "second"}}, {1, 0}},
    };
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        children.clear();
        if (c.runtimeDir)
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        const std::string name = "dbtool-probe-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
        std::vector<Child*> probes;
        for (const auto& s : c.steps) {
            if (s.what == Do::Start) {
                std::string said;
                probes.push_back(&probe(name, said));
                EXPECT_EQ(said, s.expected) << "probe " << s.who;
                if (said == "second") { EXPECT_EQ(probes.back()->waitExit(10s), std::optional<int>(0)); }
            } else if (s.what == Do::End) {
                probes[s.who]->stop();
            } else {
                probes[s.who]->kill9();
            }
        }
        for (std::size_t i = 0; i < c.askedOf.size(); ++i) {
            int asked = 0;
            std::string line;
            for (int n = 0; n < c.askedOf[i]; ++n)
                if (probes[i]->readLine(line, 5s) && line == "asked") ++asked;
            EXPECT_EQ(asked, c.askedOf[i]) << "probe " << i;
        }
        if (!c.runtimeDir) {
            const std::string own = "/tmp/dbtool-" + std::to_string(geteuid());
            struct stat st {};
            ASSERT_EQ(stat(own.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 077, 0u) << "the folder is the user's alone";
            EXPECT_TRUE(std::filesystem::exists(own + "/" + name + ".lock"));
        }
    }
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

// A first that is held (stopped) gets no answer sent: the second says which
// process it is and that it does not answer, and ends with 1; once the first
// goes on it answers the next start, and the one it could not answer is gone
// without harm to it.
TEST_F(Instance, AFirstThatDoesNotAnswer) {
    const std::string name = "dbtool-probe-" + std::to_string(getpid()) + "-held";
    std::string said;
    Child& first = probe(name, said);
    ASSERT_EQ(said, "first");
    ASSERT_EQ(kill(first.pid(), SIGSTOP), 0);
    Child& second = probe(name, said);
    EXPECT_EQ(said, "second");
    std::string line;
    ASSERT_TRUE(second.readLine(line, 10s));
    EXPECT_EQ(line, "no answer: Окно программы уже открыто (процесс " + std::to_string(first.pid()) + ", " +
                        std::filesystem::canonical(DBTOOL_INSTANCE_PROBE).string() +
                        "), но программа не отвечает. Второе окно не открывается: дождитесь ответа первого или "
                        "завершите его процесс.");
    EXPECT_EQ(second.waitExit(10s), std::optional<int>(1));

    ASSERT_EQ(kill(first.pid(), SIGCONT), 0);
    Child& third = probe(name, said);
    EXPECT_EQ(said, "second");
    EXPECT_EQ(third.waitExit(10s), std::optional<int>(0)) << "answered";
    EXPECT_TRUE(first.alive()) << "the answer to a start that had gone cost the first nothing";
}

// The built tool twice: the second ends at once, touches no service, and the
// first goes on; the command line is not held by the window.
TEST_F(Instance, TheToolStartedTwice) {
    startBus();
    startMock(R"({"srvFrontol.service": {"ActiveState": "active"}})");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    auto serviceCalls = [&] {
        std::size_t n = 0;
        // Stops and starts only: the first window's panel looks at the unit (LoadUnit) on its own.
        for (const auto& l : calls()) n += l.rfind("StopUnit", 0) == 0 || l.rfind("StartUnit", 0) == 0;
        return n;
    };

    Child first({DBTOOL_TOOL}, (dir / "first.err").string());
    for (int i = 0; i < 200 && !called("StopUnit srvFrontol.service replace"); ++i) usleep(50000);
    ASSERT_TRUE(called("StopUnit srvFrontol.service replace")) << "the first did not stop the service";
    usleep(300000);  // its window is up
    const std::size_t before = serviceCalls();

    Child second({DBTOOL_TOOL}, (dir / "second.err").string());
    EXPECT_EQ(second.waitExit(10s), std::optional<int>(0));
    Child command({DBTOOL_TOOL, "--help"}, (dir / "command.err").string());
    EXPECT_EQ(command.waitExit(10s), std::optional<int>(0)) << "the command line runs beside the window";

    usleep(300000);
    EXPECT_EQ(serviceCalls(), before) << "the second start touched the service";
    EXPECT_TRUE(first.alive()) << "the first window stays";
    first.stop();
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
