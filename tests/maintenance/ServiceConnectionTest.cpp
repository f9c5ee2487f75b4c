// The service connection against a scripted client library: the bytes it
// sends, how it reads answers (also ones a real server never sends), its
// state rules and the composed server error.
#include <gtest/gtest.h>

#include "maintenance/ServiceConnection.h"
#include "platform/Text.h"
#include "tests/maintenance/FakeClient.h"

using namespace dbtool;
using namespace dbtool::maintenance;
using dbtool::testing::bytes;
using dbtool::testing::FakeClient;
using dbtool::testing::FakeLibrary;

namespace {

// These tests drive a ServiceConnection through a fake client library that hands out scripted
// answers and failures and records each call with its kind, handle and bytes. A typical test sets
// credentials, attaches, starts an action or sends a query, and then compares the recorded calls,
// the returned text and the state of the connection. Params, server name and attachment follow a
// fixed order: settings come first, then Attach, then StartAction, then reading. The fixture's
// connection serves most tests, and cases that need a fresh state build their own connection on
// the same library.
class Connection : public ::testing::Test {
protected:
    FakeClient fake;
    FakeLibrary lib;
    // Declared last so that it is destroyed first: its destructor detaches through the library,
    // which must still exist then.
    ServiceConnection c{"fibStatistical", lib};

    void credentials(const std::string& user, const std::string& password) {
        c.setParams({"user_name=" + user, "password=" + password});
    }
    // A builder as the actions have: action code, then the request.
    ServiceConnection::RequestBuilder action(int code = 11) {
        // The code is captured by value, so the builder stays valid after action() has returned.
        // StartAction runs it to fill the request; with the default code the request is the single
        // byte 11.
        return [this, code] {
            c.setActionCode(code);
            c.startRequest().setAction(static_cast<std::uint8_t>(code));
        };
    }
    // Turns a raised error into its text, so that one comparison checks both that something was
    // raised and what it says. The fallback text keeps "no error" apart from an error with an
    // empty text.
    std::string message(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(nothing raised)";
    }
};

TEST_F(Connection, AttachRequestCarriesEachParamsLineWithAOneByteLength) {
    // Each value follows its code and a one-byte length, in the order of the params lines. Just
    // the first "=" splits a line, so "password=a=b=c" gives 29, 5, "a=b=c". The attach config
    // comes last as 123, 18 and its 18 characters. 255 is the longest value that one length byte
    // can state.
    struct Case {
        std::vector<std::string> params;
        std::string config, expected;
    } cases[] = {
        {{"user_name=SYSDBA", "password="}, "", bytes({2, 2, 28, 6}) + "SYSDBA" + bytes({29, 0})},
        {{"user_name=SYSDBA", "password=a=b=c"}, "", bytes({2, 2, 28, 6}) + "SYSDBA" + bytes({29, 5}) + "a=b=c"},
        {{"user_name=", "password=x"}, "", bytes({2, 2, 28, 0, 29, 1}) + "x"},
        {{"password=p", "user_name=u"}, "", bytes({2, 2, 29, 1}) + "p" + bytes({28, 1}) + "u"},
        {{"user_name=u", "password=p"}, "Providers=Loopback",
         bytes({2, 2, 28, 1}) + "u" + bytes({29, 1}) + "p" + bytes({123, 18}) + "Providers=Loopback"},
        {{"user_name=" + std::string(255, 'u'), "password="}, "",
         bytes({2, 2, 28, 255}) + std::string(255, 'u') + bytes({29, 0})},
    };
    for (const auto& k : cases) {
        ServiceConnection conn("SrvProp", lib);
        conn.setParams(k.params);
        conn.setAttachConfig(k.config);
        // Drops the detach that the destructor of the previous case's connection recorded, so that
        // the attach below is the one call counted.
        fake.calls.clear();
        conn.Attach();
        ASSERT_EQ(fake.calls.size(), 1u);
        // The fake records an attach as the service name, a "|" and then the request bytes.
        EXPECT_EQ(fake.calls[0].bytes, "service_mgr|" + k.expected) << k.params[1];
        EXPECT_TRUE(conn.attached());
    }
}

TEST_F(Connection, OverlongCredentialsAreRefusedBeforeAnythingIsSentAndThePasswordIsNotShown) {
    // 7 + 250 = 257 characters, over the limit of 255. The recognisable start lets the test see
    // whether a part of the password leaks into the error text.
    const std::string longPassword = "secret-" + std::string(250, 'p');
    credentials("SYSDBA", longPassword);
    std::string m = message([&] { c.Attach(); });
    EXPECT_NE(m.find("password"), std::string::npos) << m;
    EXPECT_NE(m.find("255"), std::string::npos) << m;
    EXPECT_EQ(m.find("secret"), std::string::npos) << m;

    // 256 characters is the first length that is refused; the 255 of the attach request test still
    // passes.
    credentials(std::string(256, 'u'), "pw");
    m = message([&] { c.Attach(); });
    EXPECT_NE(m.find("user name"), std::string::npos) << m;
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_FALSE(c.attached());
}

TEST_F(Connection, ServerNameSwitchesProtocolAndServiceName) {
    credentials("SYSDBA", "");
    // Reads the record before Detach, because the detach is recorded too and would then be the
    // last call. Detaching also allows the next change of the server name, which is refused while
    // attached.
    auto attachedTo = [&] {
        c.Attach();
        std::string s = fake.calls.back().bytes;
        c.Detach();
        return s.substr(0, s.find('|'));
    };
    EXPECT_EQ(attachedTo(), "service_mgr");
    c.setServerName("localhost");
    // The name alone decides the protocol: a non-empty one selects TCP and puts "localhost:"
    // before the service name, an empty one goes back to the local protocol.
    EXPECT_EQ(c.protocol(), Protocol::Tcp);
    EXPECT_EQ(attachedTo(), "localhost:service_mgr");
    c.setServerName("");
    EXPECT_EQ(c.protocol(), Protocol::Local);
    EXPECT_EQ(attachedTo(), "service_mgr");
}

TEST_F(Connection, SettingsChangeOnlyWhileDetached) {
    credentials("SYSDBA", "");
    c.setServerName("localhost");
    c.Attach();
    // Setting the value it already has is no change and passes even while attached. A different
    // name is refused, and the old one stays.
    EXPECT_NO_THROW(c.setServerName("localhost"));
    EXPECT_EQ(message([&] { c.setServerName("other"); }), kAttached);
    EXPECT_EQ(c.ServerName(), "localhost");
    EXPECT_EQ(message([&] { c.setParams({"user_name=x"}); }), kAttached);
    EXPECT_EQ(c.Params()[0], "user_name=SYSDBA");
    EXPECT_TRUE(c.attached());
}

TEST_F(Connection, AttachWhenAttachedAndDetachWhenDetachedDoNothing) {
    credentials("SYSDBA", "");
    c.Detach();
    c.Attach();
    c.Attach();
    c.Detach();
    c.Detach();
    // Five calls leave two records: the first Detach, the second Attach and the last Detach find
    // the state already as wanted and do not reach the library.
    EXPECT_EQ(fake.kinds(), (std::vector<std::string>{"attach", "detach"}));
}

TEST_F(Connection, RefusalsCarryTheirTextsAndChangeNoState) {
    EXPECT_EQ(message([&] { c.StartAction(action()); }), kNotAttached);
    // No query has been prepared yet, so NextLine is refused with the same text as an explicit
    // empty query. Neither refusal depends on being attached.
    EXPECT_EQ(message([&] { c.NextLine(); }), kQueryParamsMissing);
    EXPECT_EQ(message([&] { c.Query(""); }), kQueryParamsMissing);
    credentials("SYSDBA", "");
    c.Attach();
    // This builder sets the action code but writes nothing into the request. The code alone does
    // not count as a request, so the start is refused before the library is called and the
    // attachment stays.
    EXPECT_EQ(message([&] { c.StartAction([&] { c.setActionCode(11); }); }), kStartParamsMissing);
    EXPECT_TRUE(c.attached());
    EXPECT_EQ(fake.kinds(), (std::vector<std::string>{"attach"}));
}

TEST_F(Connection, WithALineHandlerStartActionReadsTheWholeOutput) {
    credentials("SYSDBA", "");
    fake.answers = {FakeClient::line("one "), FakeClient::line("two "), FakeClient::endOfOutput()};
    std::vector<std::string> seen;
    // With a handler set, StartAction does not return after the start but keeps querying until the
    // output ends. The handler also gets the final empty line, which is why three texts are seen
    // for two lines of output.
    c.OnTextNotify = [&](ServiceConnection& sender, const std::string& t) {
        EXPECT_EQ(&sender, &c);
        seen.push_back(t);
    };
    c.Attach();
    c.StartAction(action());
    EXPECT_EQ(seen, (std::vector<std::string>{"one ", "two ", ""}));
    EXPECT_TRUE(c.AtEnd());
    // Counted after StartAction has read everything. The comparison below then shows that NextLine
    // at the end returns an empty text without asking the server again.
    const auto queries = fake.callsOf("query").size();
    std::vector<std::string> more;
    while (!c.AtEnd()) more.push_back(c.NextLine());
    EXPECT_TRUE(more.empty());
    EXPECT_EQ(c.NextLine(), "");
    EXPECT_EQ(fake.callsOf("query").size(), queries);
    EXPECT_EQ(queries, 3u);
    // Each line query consists of the single byte 62, the same byte that a valid line answer
    // begins with.
    for (const auto& q : fake.callsOf("query")) EXPECT_EQ(q.bytes, bytes({62}));
}

TEST_F(Connection, WithoutAHandlerTheCallerReadsTheLinesAndTheEmptyEnd) {
    credentials("SYSDBA", "");
    fake.answers = {FakeClient::line("one "), FakeClient::line("two "), FakeClient::endOfOutput()};
    c.Attach();
    c.StartAction(action());
    // Without a handler the start sends no query; reading is left to the caller.
    EXPECT_TRUE(fake.callsOf("query").empty());
    std::vector<std::string> log;
    while (!c.AtEnd()) log.push_back(c.NextLine());
    // AtEnd turns true only once the ending answer has been read, so the loop collects the empty
    // end line as well. Callers that want just the output must expect it.
    EXPECT_EQ(log, (std::vector<std::string>{"one ", "two ", ""}));
}

TEST_F(Connection, TheOutputBufferIsMadeOnceAndReused) {
    credentials("SYSDBA", "");
    fake.answers = {FakeClient::line("a"), FakeClient::line("b"), FakeClient::endOfOutput()};
    c.Attach();
    c.StartAction(action());
    while (!c.AtEnd()) c.NextLine();
    c.Detach();
    c.Attach();
    // The fourth query goes out on a second attachment, so the check below covers a buffer that
    // outlives a detach, besides the three line queries before it.
    c.Query(bytes({54}));
    ASSERT_EQ(fake.buffers.size(), 4u);
    for (std::size_t i = 0; i < fake.buffers.size(); ++i) {
        // The same address, the full 32000 bytes and an empty send part for each query. The last
        // check ties the address to outputBuffer(), from which the answer readers take their data.
        EXPECT_EQ(fake.buffers[i], fake.buffers[0]);
        EXPECT_EQ(fake.bufferLengths[i], 32000u);
        EXPECT_EQ(fake.sendLengths[i], 0u);
    }
    EXPECT_EQ(c.outputBuffer(), fake.buffers[0]);
}

TEST_F(Connection, LineAnswersAreCheckedWithinTheBuffer) {
    // A line answer is 62, a two-byte length with the low byte first, the text and an end byte.
    // The bytes 0xFD, 0x7C give 31997, so the end byte would lie at offset 3 + 31997 = 32000, just
    // outside the buffer. With 31996 characters it lies at 31999, the last byte, and the line is
    // accepted.
    struct Case {
        const char* what;
        std::string answer;
        std::string expected;  // the line, or the error text
    } cases[] = {
        {"another first byte", bytes({61, 1, 0}) + "x" + bytes({1}), kUnexpectedOutput},
        {"cut short by the server", bytes({62, 1, 0}) + "x" + bytes({2}), kUnexpectedOutput},
        {"no end byte", bytes({62, 1, 0}) + "x" + bytes({0}), kUnexpectedOutput},
        {"a length past the buffer", bytes({62, 0xFF, 0xFF}) + "x", kUnexpectedOutput},
        {"the end byte would be the 32001st", bytes({62, 0xFD, 0x7C}) + std::string(31997, 'x'), kUnexpectedOutput},
        {"a zero byte ends the line", FakeClient::line(std::string("ab\0cd", 5)), "ab"},
        {"the longest line", FakeClient::line(std::string(31996, 'y')), std::string(31996, 'y')},
        // Server bytes are the ANSI code page on Windows, UTF-8 elsewhere.
        {"bytes 128 and above", FakeClient::line("\xe9\xff"), text::fromServer("\xe9\xff")},
    };
    credentials("SYSDBA", "");
    for (const auto& k : cases) {
        ServiceConnection conn("fibStatistical", lib);
        conn.setParams(c.Params());
        conn.Attach();
        // The fixture's action() fills the request of c, so this separate connection needs a
        // builder of its own.
        conn.StartAction([&] {
            conn.setActionCode(11);
            conn.startRequest().setAction(11);
        });
        // Set after the start, which asks for nothing here because no handler is set. The answer
        // is thus the one NextLine gets.
        fake.answers = {k.answer};
        // The inner check compares the line when one is returned; the outer one compares the error
        // text. When NextLine raises, the inner comparison is never reached, so the outer one must
        // know which result the case expects.
        EXPECT_EQ(message([&] { EXPECT_EQ(conn.NextLine(), k.expected) << k.what; }),
                  k.expected == kUnexpectedOutput ? k.expected : "(nothing raised)")
            << k.what;
        // A malformed answer is no failed call: the attachment stays.
        EXPECT_TRUE(conn.attached()) << k.what;
    }
}

// The server still holds the attachment after a failed start or query (a
// detach on it succeeds): it is detached before its handle is forgotten, or
// every failure would leave one more attachment until the program ends. A
// failed detach or attach leaves nothing to detach.
TEST_F(Connection, AFailedLibraryCallDetachesQuietlyAndForgetsTheHandle) {
    credentials("SYSDBA", "");
    // Calls from one attach to the next. A failed start or query is followed by one detach,
    // whereas a failed detach is not tried a second time.
    struct Case {
        const char* kind;
        std::vector<std::string> calls;  // from the attach to the next attach
    } cases[] = {
        {"start", {"attach", "start", "detach", "attach"}},
        {"query", {"attach", "query", "detach", "attach"}},
        {"detach", {"attach", "detach", "attach"}},
    };
    for (const auto& k : cases) {
        fake.calls.clear();
        fake.failures.clear();
        c.Attach();
        // Kept now because the connection forgets its handle on failure, and the detach has to be
        // compared with the handle of this attachment.
        const fb::Handle handle = c.handle();
        fake.fail(k.kind, {335544721});
        const std::string kindName = k.kind;
        // The quiet detach fails too (the server is gone): no second error.
        if (kindName != "detach") fake.fail("detach", {335544722});
        std::string m = message([&] {
            if (kindName == "start") c.StartAction(action());
            if (kindName == "query") c.Query(bytes({54}));
            if (kindName == "detach") c.Detach();
        });
        // rfind with position 0 matches just at the start of the text, so this checks the prefix
        // that names the connection.
        EXPECT_EQ(m.rfind("frmMain.fibStatistical:\r\n", 0), 0u) << m;
        // The message is the failed call's, not the detach's.
        EXPECT_NE(m.find("Code 335544721."), std::string::npos) << m;
        EXPECT_FALSE(c.attached()) << k.kind;
        // Attaching again shows that the connection is usable after the failure. Had it still
        // counted as attached, this call would do nothing and the last "attach" would be missing
        // from the record.
        c.Attach();
        EXPECT_EQ(fake.kinds(), k.calls) << k.kind;
        for (const auto& call : fake.callsOf("detach")) EXPECT_EQ(call.handle, handle) << k.kind;
        c.Detach();
    }
    fake.failures.clear();
    fake.calls.clear();
    // A failed attach yields no handle, so no detach may follow it.
    fake.fail("attach", {335544472});
    EXPECT_THROW(c.Attach(), ServerError);
    EXPECT_FALSE(c.attached());
    EXPECT_EQ(fake.kinds(), (std::vector<std::string>{"attach"}));
}

TEST_F(Connection, TheStartRequestIsEmptiedAfterEveryStart) {
    credentials("SYSDBA", "");
    c.Attach();
    // The request must be emptied on the failing path too. Otherwise the next builder would add to
    // the leftover bytes and send 11, 11 instead of 11.
    fake.fail("start", {336920617});
    EXPECT_THROW(c.StartAction(action()), ServerError);
    EXPECT_TRUE(c.startRequest().empty());
    // Needed because the failed start has dropped the attachment.
    c.Attach();
    c.StartAction(action());
    EXPECT_TRUE(c.startRequest().empty());
    EXPECT_EQ(fake.callsOf("start").back().bytes, bytes({11}));
}

TEST_F(Connection, AQueryOnADetachedConnectionGoesToTheLibraryWithHandleZero) {
    // Unlike StartAction, Query does not check for an attachment itself. The call goes out with
    // handle 0, and the error that comes back is composed like any other server error.
    std::string m = message([&] { c.Query(bytes({54})); });
    ASSERT_EQ(fake.callsOf("query").size(), 1u);
    EXPECT_EQ(fake.callsOf("query")[0].handle, 0u);
    EXPECT_EQ(m.rfind("frmMain.fibStatistical:\r\n", 0), 0u) << m;
}

TEST_F(Connection, OverlongRequestsAreRefusedBeforeAnythingIsSent) {
    credentials("SYSDBA", "");
    c.Attach();
    EXPECT_NE(message([&] {
                  c.StartAction([&] {
                      c.setActionCode(1);
                      c.startRequest().setAction(1);
                      // One string of 65536 bytes is one more than a two-byte length can state.
                      c.startRequest().addString(106, std::string(65536, 'd'));
                  });
              }).find("65535"),
              std::string::npos);
    EXPECT_NE(message([&] {
                  c.StartAction([&] {
                      c.setActionCode(1);
                      c.startRequest().setAction(1);
                      // Each string fits on its own, but together they exceed 65535 bytes, so the
                      // limit is checked for the request as a whole as well.
                      for (int i = 0; i < 2; ++i) c.startRequest().addString(5, std::string(40000, 'f'));
                  });
              }).find("65535"),
              std::string::npos);
    // The request of a query has the same limit as that of a start.
    EXPECT_NE(message([&] { c.Query(std::string(65536, '\x3e')); }).find("65535"), std::string::npos);
    EXPECT_TRUE(fake.callsOf("start").empty());
    EXPECT_TRUE(fake.callsOf("query").empty());
    EXPECT_TRUE(c.attached());
}

TEST_F(Connection, ServerErrorIsComposedFromTheStatusVector) {
    fake.texts = {{335544721, "unable to complete network request to host \"localhost\""},
                  {335544722, "Failed to establish a connection."}};
    fake.sqlCodes = {{335544721, -902}};
    // The doubled backslash puts the two characters backslash and "n" into the text, not a line
    // feed. They are removed in the message, which also gets a capital first letter, a closing
    // full stop and a line break.
    fake.sqlTexts = {{-902, "unsuccessful execution caused by a system error that precludes\\n successful execution"}};
    credentials("SYSDBA", "");
    fake.fail("attach", {335544721, 335544722});
    try {
        c.Attach();
        FAIL() << "no error";
    } catch (const ServerError& e) {
        // The order is fixed: connection name, SQL text, then one line for each code of the status
        // vector.
        EXPECT_EQ(std::string(e.what()),
                  "frmMain.fibStatistical:\r\n"
                  "Unsuccessful execution caused by a system error that precludes successful execution.\r\n"
                  "Unable to complete network request to host \"localhost\".\r\n"
                  "Failed to establish a connection.\r\n");
        EXPECT_EQ(e.sqlCode(), -902);
        EXPECT_EQ(e.errorCode(), 335544721);
        EXPECT_EQ(e.connection(), &c);
    }

    // An SQL text that ends in "." gets nothing appended; an empty one adds nothing;
    // without fb_interpret the old isc_interprete walks the vector.
    fake.sqlTexts = {{-902, "already a sentence."}};
    // The connection sees this change although it was built earlier, so the entry points are
    // looked up in the library when they are used.
    lib.entry.fb_interpret = nullptr;
    fake.fail("attach", {335544722});
    EXPECT_EQ(message([&] { c.Attach(); }),
              "frmMain.fibStatistical:\r\nAlready a sentence.Failed to establish a connection.\r\n");
    // Without an SQL text the status text follows the name line directly, with no blank line
    // between them.
    fake.sqlTexts.clear();
    fake.fail("attach", {335544722});
    EXPECT_EQ(message([&] { c.Attach(); }), "frmMain.fibStatistical:\r\nFailed to establish a connection.\r\n");

    // A status text that is empty up to its zero byte still stands on a line of its own.
    fake.texts = {{335544722, std::string("\0junk", 5)}};
    fake.fail("attach", {335544722});
    EXPECT_EQ(message([&] { c.Attach(); }), "frmMain.fibStatistical:\r\n.\r\n");
}

TEST_F(Connection, AnswerReadersStopAtTheBufferEnd) {
    credentials("SYSDBA", "");
    c.Attach();
    std::string answer(32000, '\0');
    // Offset 0 holds the length 3 and "abc", which ends at 5. The next replacement puts a
    // four-byte integer at 7.
    answer.replace(0, 7, bytes({3, 0}) + "abc" + bytes({0xFE, 0xFF}));
    answer.replace(7, 4, bytes({0xFE, 0xFF, 0xFF, 0xFF}));
    // The string at 31996 claims 5 characters, but just 2 bytes remain after its length.
    answer.replace(31996, 4, bytes({5, 0, 'x', 'y'}));
    fake.answers = {answer};
    c.Query(bytes({55}));
    std::size_t pos = 0;
    EXPECT_EQ(c.ReadStringItem(pos), "abc");
    EXPECT_EQ(pos, 5u);
    pos = 7;
    // FE FF FF FF with the low byte first is 0xFFFFFFFE, read as the signed value -2. The reader
    // moves the position past the four bytes, from 7 to 11.
    EXPECT_EQ(c.ReadIntegerItem(pos), -2);
    EXPECT_EQ(pos, 11u);
    pos = 31996;
    EXPECT_EQ(message([&] { c.ReadStringItem(pos); }), kUnexpectedOutput);
    // Four bytes from 31997 would end at 32001, one past the buffer.
    pos = 31997;
    EXPECT_EQ(message([&] { c.ReadIntegerItem(pos); }), kUnexpectedOutput);
    // Not even the two length bytes fit here, so the reader must check before it reads the length.
    pos = 31999;
    EXPECT_EQ(message([&] { c.ReadStringItem(pos); }), kUnexpectedOutput);
    pos = 31996;
    // The same offset that failed as a string is valid as an integer: 31996 + 4 = 32000 ends
    // exactly at the buffer end.
    EXPECT_EQ(c.ReadIntegerItem(pos), FakeClient::vax(answer.data() + 31996, 4));
}

TEST_F(Connection, MissingServiceEntryPointsOfAnOldClient) {
    // A client without the service functions leaves the entry empty. The connection must test it
    // before calling, and the error names both the function and the library file.
    lib.entry.isc_service_attach = nullptr;
    credentials("SYSDBA", "");
    EXPECT_EQ(message([&] { c.Attach(); }), "Can't find procedure isc_service_attach in fakeclient.so");
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(Connection, DestructionDetachesFirst) {
    {
        ServiceConnection conn("SrvProp", lib);
        conn.setParams({"user_name=SYSDBA", "password="});
        conn.Attach();
    }
    EXPECT_EQ(fake.kinds(), (std::vector<std::string>{"attach", "detach"}));
    {
        ServiceConnection conn("SrvProp", lib);
    }
    // A connection that was never attached adds nothing on destruction, so the count stays at the
    // first block's two calls.
    EXPECT_EQ(fake.calls.size(), 2u);
}

}  // namespace

// The blocks of isc_info_svc_to_eof give the lines the line query gives: the
// server turns each LF into a blank there, and a zero byte ends a line.
TEST(OutputLinesTest, BlocksSplitIntoTheLinesOfTheLineQuery) {
    // A line feed ends a line and becomes its trailing blank; a last line without one gets no
    // blank. After a zero byte the rest up to the line feed is dropped, so "ab", zero, "cd" gives
    // "ab", also without a blank.
    struct Case {
        const char* what;
        std::vector<std::string> blocks;
        std::vector<std::string> lines;
    } cases[] = {
        {"one block", {"\nDatabase \"x\"\n\tPage size\t4096\n\n"}, {" ", "Database \"x\" ", "\tPage size\t4096 ", " "}},
        {"a line split across blocks", {"Gstat exec", "ution time\nnext\n"}, {"Gstat execution time ", "next "}},
        {"a block ending at its line end", {"a\n", "b\n"}, {"a ", "b "}},
        {"a split at the line end itself", {"a", "\nb\n"}, {"a ", "b "}},
        {"the last line without LF", {"a\nlast"}, {"a ", "last"}},
        {"a zero byte ends its line", {std::string("ab\0cd\nnext\n", 11)}, {"ab", "next "}},
        {"empty blocks in between", {"a", "", "b\n"}, {"ab "}},
        {"no output", {}, {}},
    };
    for (const auto& k : cases) {
        OutputLines reader;
        std::vector<std::string> got;
        auto sink = [&](const std::string& line) { got.push_back(line); };
        for (const auto& b : k.blocks) reader.add(b, sink);
        // The reader holds back an unfinished line between blocks, since the next one may continue
        // it. finish hands over what is left, and nothing when the output ended with a line feed.
        reader.finish(sink);
        EXPECT_EQ(got, k.lines) << k.what;
    }
}

TEST_F(Connection, NextBlockReadsToTheEndOfTheOutput) {
    credentials("SYSDBA", "");
    c.Attach();
    c.StartAction(action());
    fake.answers = {FakeClient::block(std::string(31995, 'x'), true), FakeClient::block("y\n"),
                    FakeClient::endOfBlocks()};
    EXPECT_EQ(c.NextBlock(), std::string(31995, 'x'));
    // A block comes back unchanged, with its line feed; splitting into lines is left to
    // OutputLines.
    EXPECT_EQ(c.NextBlock(), "y\n");
    EXPECT_FALSE(c.AtEnd());
    EXPECT_EQ(c.NextBlock(), "");
    EXPECT_TRUE(c.AtEnd());
    const auto queries = fake.callsOf("query").size();
    EXPECT_EQ(c.NextBlock(), "");  // nothing more is asked
    EXPECT_EQ(fake.callsOf("query").size(), queries);
    for (const auto& q : fake.callsOf("query")) EXPECT_EQ(q.bytes, bytes({63}));

    // A length that runs past the buffer, or another end mark, is no answer.
    for (const std::string& bad : {bytes({63, 0x7D, 0x7D}), bytes({63, 1, 0, 'x', 0}), bytes({62, 1, 0, 'x', 1})}) {
        // A new start on the same attachment begins a new output. Without it the connection would
        // still be at its end, and NextBlock would return an empty text without reading the bad
        // answer.
        c.StartAction(action());
        fake.answers = {bad};
        EXPECT_EQ(message([&] { c.NextBlock(); }), kUnexpectedOutput);
        EXPECT_TRUE(c.attached());
    }
}
