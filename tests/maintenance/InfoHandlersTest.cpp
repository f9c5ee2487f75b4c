// "инфо по базе" and the server's properties on the real window, against the
// scripted client: the lines shown, the retry without the table option, and
// which attachments each failure lets go.
#include <gtest/gtest.h>

#include "maintenance/Operations.h"
#include "maintenance/Services.h"
#include "tests/maintenance/HandlersFixture.h"

using namespace dbtool;
using namespace dbtool::maintenance;
using namespace dbtool::testing;

namespace {

// The first start carries the option value 0x40. Once that is refused with 336920617, a second
// start carries 0 on a new attachment. The user sees only the second run: its lines, one cursor
// change each way and no box.
TEST_F(Handlers, StatisticsRetriesWithoutTheTableOptionWhenTheServerRefusesIt) {
    // The expected log lacks this line, so the handler must empty the log before adding its own
    // lines.
    form->mBackup->lines().add("old line");
    fake.texts = {{336920617, "option -t needs a table name"}};
    // A scripted failure is used up by one call, so the second start goes through.
    fake.fail("start", {336920617});
    // The first block stops inside a line, so "Gstat execution" has to be held back and joined to
    // " time" from the next block. A line closed by a break gets a space at its end, which turns
    // the empty first line into " ". The rest after the last break, here nothing, is added without
    // a space when the data ends.
    fake.answers = {FakeClient::block("\nDatabase \"x\"\nGstat execution"), FakeClient::block(" time\n"),
                    FakeClient::endOfBlocks()};
    form->InfoBTN->click();

    EXPECT_EQ(log(), (Lines{" ", "Database \"x\" ", "Gstat execution time ", ""}));
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_EQ(events(), (Lines{"cursor -17", "cursor 0"}));
    // The refused start's attachment is detached before the second one is made.
    EXPECT_EQ(fake.kinds(),
              (Lines{"attach", "start", "detach", "attach", "start", "query", "query", "query", "detach"}));
    EXPECT_EQ(fake.calls[2].handle, fake.calls[1].handle);
    const std::string db = database();
    // The path follows its length in two bytes, low byte first. The fixed 0 as high byte fits only
    // while the path is shorter than 256 bytes.
    const std::string head = bytes({0x0B, 0x6A, static_cast<int>(db.size()), 0}) + db;
    EXPECT_EQ(fake.calls[1].bytes, head + bytes({0x6C, 0x40, 0, 0, 0}));
    EXPECT_EQ(fake.calls[4].bytes, head + bytes({0x6C, 0, 0, 0, 0}));
    // Read in blocks: one query per 32000 bytes.
    for (std::size_t i = 5; i < 8; ++i) EXPECT_EQ(fake.calls[i].bytes, bytes({63})) << i;
    for (unsigned length : fake.bufferLengths) EXPECT_EQ(length, 32000u);
#ifndef _WIN32
    // Off Windows the attach request ends with one more item: 123, the length 18 and the 18
    // characters of "Providers=Loopback".
    EXPECT_EQ(fake.calls[0].bytes, "service_mgr|" + credentialsRequest() + bytes({123, 18}) + "Providers=Loopback");
#else
    EXPECT_EQ(fake.calls[0].bytes, "service_mgr|" + credentialsRequest());
#endif
    EXPECT_FALSE(maintenance->operations().fibStatistical().attached());
}

TEST_F(Handlers, StatisticsAcceptedWithTheTableOptionIsSentOnce) {
    fake.answers = {FakeClient::block("only\n"), FakeClient::endOfBlocks()};
    form->InfoBTN->click();
    EXPECT_EQ(log(), (Lines{"only ", ""}));
    EXPECT_EQ(fake.kinds(), (Lines{"attach", "start", "query", "query", "detach"}));
}

// A refusal or failure from the server gives a box headed by the component's name and drops the
// attachment. An answer that can't be parsed gives the kUnexpectedOutput box and keeps it, because
// the connection itself still works.
TEST_F(Handlers, StatisticsFailuresAndWhatTheyLeave) {
    struct Case {
        const char* what;
        std::function<void()> script;
        Lines expectedLog;
        std::string box;
        bool attachedAfter;
        // Empty when no start was accepted: the cursor changes only after that point, and it is
        // then put back on failure as well.
        Lines cursors;
    } cases[] = {
        {"attach refused", [&] { fake.fail("attach", {335544472}); }, {}, "frmMain.fibStatistical:\r\n", false, {}},
        {"start refused otherwise", [&] { fake.fail("start", {335544344}); }, {}, "frmMain.fibStatistical:\r\n",
         false, {}},
        {"retry refused too",
         [&] {
             // One failure for each start, since the handler tries twice.
             fake.fail("start", {336920617});
             fake.fail("start", {336920617});
         },
         {}, "frmMain.fibStatistical:\r\n", false, {}},
        {"line query fails",
         [&] {
             // Only "first" was closed by a line break. The tail "second, cut" waits for more data
             // and is lost when the next query fails.
             fake.answers = {FakeClient::block("first\nsecond, cut")};
             // Outcomes are taken in order, so this lets the first query deliver its block before
             // the second one fails.
             fake.succeed("query");
             fake.fail("query", {335544721});
         },
         {"first "}, "frmMain.fibStatistical:\r\n", false, {"cursor -17", "cursor 0"}},
        {"malformed block",
         [&] { fake.answers = {FakeClient::block("first\n"), bytes({63, 1, 0, 'x', 3})}; },
         {"first "}, std::string(kUnexpectedOutput) + ".", true, {"cursor -17", "cursor 0"}},
        {"line answer where a block belongs",
         [&] { fake.answers = {FakeClient::block("first\n"), FakeClient::line("x")}; },
         {"first "}, std::string(kUnexpectedOutput) + ".", true, {"cursor -17", "cursor 0"}},
    };
    for (const auto& k : cases) {
        fake.failures.clear();
        fake.answers.clear();
        // The malformed-block case leaves the component attached, and without this the case after
        // it would not begin with an attach.
        maintenance->operations().fibStatistical().Detach();
        // No case expects this line, not even the refused attach, so the log is emptied before the
        // server is contacted.
        form->mBackup->lines().add("cleared first");
        ui.events.clear();
        ui.boxes.clear();
        ui.cursors.clear();
        k.script();
        form->InfoBTN->click();
        EXPECT_EQ(log(), k.expectedLog) << k.what;
        ASSERT_EQ(ui.boxes.size(), 1u) << k.what;
        EXPECT_EQ(ui.boxes[0].caption, kApplicationTitle) << k.what;
        // This rfind matches only at position 0, so the text after the expected head is free to
        // vary.
        EXPECT_EQ(ui.boxes[0].text.rfind(k.box, 0), 0u) << k.what << ": " << ui.boxes[0].text;
        EXPECT_EQ(maintenance->operations().fibStatistical().attached(), k.attachedAfter) << k.what;
        Lines cursorEvents;
        for (const auto& e : ui.events)
            if (e.rfind("cursor", 0) == 0) cursorEvents.push_back(e);
        EXPECT_EQ(cursorEvents, k.cursors) << k.what;
        EXPECT_EQ(ui.cursor, ui::crDefault) << k.what;
    }
    // After a malformed answer the next run starts on the same attachment.
    const auto attaches = fake.callsOf("attach").size();
    // The last case left its attachment open, so this run adds no attach. With no data before the
    // end marker, the log gets just the empty tail.
    fake.answers = {FakeClient::endOfBlocks()};
    form->InfoBTN->click();
    EXPECT_EQ(fake.callsOf("attach").size(), attaches);
    EXPECT_EQ(log(), (Lines{""}));
}

class ServerProps : public Handlers {
protected:
    // Four paths are packed but only items 59 and 58 reach the log. Item 60 is derived from the
    // root, so "/srv/" gives "/srv/lock/". The closing byte 1 ends a well-formed answer.
    static std::string config(const std::string& root, const std::string& security) {
        return FakeClient::str(59, root) + FakeClient::str(60, root + "lock/") +
               FakeClient::str(61, "/usr/lib/x86_64-linux-gnu/firebird/3.0/") + FakeClient::str(58, security) +
               bytes({1});
    }
    static std::string version() {
        return bytes({54}) + FakeClient::int32(2) + FakeClient::str(55, "LI-V3.0.11.33637 Firebird 3.0") +
               FakeClient::str(56, "Firebird/Linux/AMD/Intel/x64") + bytes({1});
    }
};

TEST_F(ServerProps, FourLinesAndTheConnectionStaysAttached) {
    for (int press = 0; press < 2; ++press) {
        // Answers are consumed in query order, paths first and version second, while the log shows
        // the two version strings first. The second press expects the same four lines, so the log
        // is replaced and not extended.
        fake.answers = {config("/srv/", "/srv/security3.fdb"), version()};
        form->Button1->click();
        EXPECT_EQ(log(), (Lines{"LI-V3.0.11.33637 Firebird 3.0", "Firebird/Linux/AMD/Intel/x64", "/srv/",
                                "/srv/security3.fdb"}));
    }
    EXPECT_EQ(fake.kinds(), (Lines{"attach", "query", "query", "query", "query"}));
    EXPECT_TRUE(maintenance->operations().SrvProp().attached());
    EXPECT_TRUE(ui.events.empty());  // no cursor, no box
#ifndef _WIN32
    EXPECT_NE(fake.calls[0].bytes.find(bytes({123, 18}) + "Providers=Loopback"), std::string::npos);
#endif
}

TEST_F(ServerProps, FailuresLeaveAnEmptyLog) {
    form->mBackup->lines().add("cleared first");
    // The root item is complete, but the answer closes with 2 instead of 1. It is rejected as a
    // whole, and not even the root is shown.
    fake.answers = {FakeClient::str(59, "/srv/") + bytes({2})};
    form->Button1->click();
    EXPECT_EQ(ui.boxTexts(), (Lines{std::string(kUnexpectedOutput) + "."}));
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(maintenance->operations().SrvProp().attached());

    // The server went away: the query fails, the handle is forgotten, and the
    // next press attaches anew and shows the four lines.
    fake.fail("query", {335544721});
    form->Button1->click();
    EXPECT_EQ(ui.boxes.back().text.rfind("frmMain.SrvProp:\r\n", 0), 0u);
    EXPECT_TRUE(log().empty());
    EXPECT_FALSE(maintenance->operations().SrvProp().attached());
    fake.answers = {config("/srv/", ""), version()};
    form->Button1->click();
    EXPECT_EQ(log(), (Lines{"LI-V3.0.11.33637 Firebird 3.0", "Firebird/Linux/AMD/Intel/x64", "/srv/", ""}));
    // One attach served the first two presses, and the other came after the failed query.
    EXPECT_EQ(fake.callsOf("attach").size(), 2u);
    // Only the attachment whose query failed was let go.
    EXPECT_EQ(fake.callsOf("detach").size(), 1u);
}

}  // namespace
