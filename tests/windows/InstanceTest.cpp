// dbtool.exe started while its window is open: the second start brings the
// first window to the front, with the focus where it was, and ends without
// touching the POS service.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "WinTest.h"
#include "app/Design.h"

using namespace dbtool;
namespace remote = dbtool::ui::remote;
using serviceadmin::State;

namespace {

class SecondStart : public ::testing::Test {
protected:
    void SetUp() override {
        exe = wintest::str(dir.path() / "dbtool.exe");
        std::filesystem::copy_file(wintest::toolExe(), dir.path() / "dbtool.exe");
        ASSERT_TRUE(serviceadmin::install(wintest::kService, wintest::str(wintest::testServiceExe())));
        ASSERT_TRUE(serviceadmin::start(wintest::kService));
    }
    void TearDown() override {
        for (auto* p : {&first, &second}) {
            if (p->id && !remote::waitExit(*p, 0)) remote::kill(*p);
            remote::release(*p);
        }
        serviceadmin::remove(wintest::kService);
    }
    wintest::ScratchDir dir{"instance"};
    std::string exe;
    remote::Process first, second;
};

TEST_F(SecondStart, BringsTheFirstWindowToTheFrontAndEnds) {
    const auto& design = mainFormDesign();
    first = remote::start(exe, dir.str());
    ASSERT_NE(first.id, 0u);
    const auto window = remote::waitTopWindow(first.id, design.className, design.caption, 30000);
    ASSERT_NE(window, 0u) << [&] {
        std::string shown = "no window; boxes:";
        for (const auto& b : remote::boxes(first.id)) shown += " [" + b.caption + ": " + b.text + "]";
        return shown + (remote::waitExit(first, 0) ? " (the program has ended)" : "") + "; service state " +
               std::to_string(static_cast<int>(serviceadmin::state(wintest::kService)));
    }();
    ASSERT_TRUE(remote::sync(window));
    ASSERT_EQ(serviceadmin::state(wintest::kService), State::Stopped);
    // Running again: a second start that went through its start-up would stop it.
    ASSERT_TRUE(serviceadmin::start(wintest::kService));

    // The focus in "Файл бекапа", where the user left it; it is there again
    // whenever the window comes back.
    remote::Window fe = 0;
    for (const auto& c : remote::descendants(window))
        if (c.className == "Edit" && remote::text(c.window) == "FE") fe = c.window;
    ASSERT_NE(fe, 0u);
    remote::activate(window);
    remote::postMouseClick(fe);
    ASSERT_TRUE(remote::sync(window));
    ASSERT_EQ(remote::focus(window), fe);

    struct Case {
        const char* name;
        bool minimise;
    } cases[] = {{"the first window shown", false}, {"the first window minimised", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.minimise) {
            remote::postMinimize(window);
            ASSERT_TRUE(remote::sync(window));
            ASSERT_TRUE(remote::minimized(window));
        }
        second = remote::start(exe, dir.str());
        ASSERT_NE(second.id, 0u);
        EXPECT_EQ(remote::waitExit(second, 15000), std::optional<std::uint32_t>(0u));
        remote::release(second);
        second = {};
        ASSERT_TRUE(remote::sync(window));
        EXPECT_FALSE(remote::minimized(window));
        EXPECT_EQ(remote::foreground(), window);
        EXPECT_EQ(remote::focus(window), fe) << "the focus did not come back to the field";
        EXPECT_EQ(serviceadmin::state(wintest::kService), State::Running) << "the second start left it alone";
        EXPECT_TRUE(remote::boxes(first.id).empty());
    }

    // The first goes on as before: its close finds the service running and closes.
    remote::postClose(window);
    EXPECT_EQ(remote::waitExit(first, 15000), std::optional<std::uint32_t>(0u));
    EXPECT_EQ(serviceadmin::state(wintest::kService), State::Running);
}

}  // namespace

// A first whose threads are all held: the second start finds its window but
// gets no answer, says so in a box that names the process, and ends with 1.
TEST_F(SecondStart, BesideAFirstThatDoesNotAnswerItSaysSo) {
    const auto& design = mainFormDesign();
    first = remote::start(exe, dir.str());
    ASSERT_NE(first.id, 0u);
    const auto window = remote::waitTopWindow(first.id, design.className, design.caption, 30000);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(remote::sync(window));
    remote::hold(first, true);
    second = remote::start(exe, dir.str());
    ASSERT_NE(second.id, 0u);
    std::vector<remote::Box> shown;
    for (int i = 0; i < 150 && shown.empty(); ++i) {
        shown = remote::boxes(second.id);
        if (shown.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    remote::hold(first, false);
    ASSERT_EQ(shown.size(), 1u) << "no box from the second start";
    EXPECT_EQ(shown[0].caption, "\xD0\xA0\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x82\xD0\xB0 \xD1\x81 \xD0\xB1\xD0\xB0\xD0\xB7\xD0\xBE\xD0\xB9");
    EXPECT_NE(shown[0].text.find(std::to_string(first.id)), std::string::npos) << shown[0].text;
    remote::postClose(shown[0].window);
    EXPECT_EQ(remote::waitExit(second, 15000), std::optional<std::uint32_t>(1u));
    // The first answers again once it goes on.
    ASSERT_TRUE(remote::sync(window));
    remote::postClose(window);
    EXPECT_EQ(remote::waitExit(first, 15000), std::optional<std::uint32_t>(0u));
}
