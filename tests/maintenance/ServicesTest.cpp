// The requests of the four operations, the server-properties answer rules and
// the backup stamp.
#include <gtest/gtest.h>

#include "maintenance/Services.h"
#include "tests/maintenance/FakeClient.h"
#include "tests/maintenance/FixedClock.h"

using namespace dbtool;
using namespace dbtool::maintenance;
using dbtool::testing::bytes;
using dbtool::testing::FakeClient;
using dbtool::testing::FakeLibrary;
using dbtool::testing::FixedClock;

namespace {

// The services are tested from two sides: the bytes they build from their fields, and the fields
// they fill from scripted answers. One fixture starts an action and reads the start request back
// from the fake client; the other feeds FetchServerProperties a configuration answer and a version
// answer. A separate table checks the text of the backup stamp. This helper writes the two-byte
// length before a string, low byte first, so 14 becomes 14, 0.
std::string le16(std::size_t n) { return bytes({static_cast<int>(n & 0xFF), static_cast<int>(n >> 8)}); }

class Requests : public ::testing::Test {
protected:
    FakeClient fake;
    FakeLibrary lib;

    template <class S>
    std::string sent(S& s) {
        // Params may change only while detached, and a test may send several requests through one
        // service. On the second call the service is still attached, so this is skipped and Attach
        // does nothing.
        if (!s.attached()) s.setParams({"user_name=SYSDBA", "password="});
        s.Attach();
        s.StartAction();
        // The record keeps the starts of earlier services in the same test, so the last one is
        // taken.
        return fake.callsOf("start").back().bytes;
    }
};

TEST_F(Requests, BackupSendsDatabaseOptionsAndFile) {
    BackupService s("FIBBackup", lib);
    s.DatabaseName = "/data/main.gdb";
    s.BackupFile = {"/data/Arhiv/21.12.2014 9_05_03.gbk"};
    // Strings carry a two-byte length, while the options are a plain four-byte number without one.
    // The 34 counts the whole file path, including the blank in the stamp.
    EXPECT_EQ(sent(s), bytes({1, 0x6A}) + le16(14) + "/data/main.gdb" + bytes({0x6C, 0, 0, 0, 0, 0x05}) + le16(34) +
                           "/data/Arhiv/21.12.2014 9_05_03.gbk");
    EXPECT_EQ(s.actionCode(), 1);

    // Verbose, a blocking factor, several files; empty names are left out.
    BackupService v("FIBBackup", lib);
    v.DatabaseName = "";
    v.Options = 0x21;
    v.Verbose = true;
    // Two different bytes make the byte order visible: 0x0102 is sent as 2, 1, 0, 0.
    v.BlockingFactor = 0x0102;
    v.BackupFile = {"a", "", "b"};
    // The empty database name drops its whole item, code and length included, and so does the
    // empty file name between "a" and "b". Each remaining file gets an item of its own.
    EXPECT_EQ(sent(v), bytes({1, 0x6C, 0x21, 0, 0, 0, 107, 6, 2, 1, 0, 0, 5, 1, 0, 'a', 5, 1, 0, 'b'}));
}

TEST_F(Requests, RestoreSendsReplacePageSizeFileAndDatabase) {
    RestoreService s("FIBRestore", lib);
    s.Options = spb::resReplace;
    s.BackupFile = {"/b.gbk"};
    s.DatabaseName = {"/d/main.gdb"};
    // The file comes before the database here, the reverse of a backup. The test sets no page
    // size, so the 0, 0x10, 0, 0 after 0x0A is the default, 4096.
    EXPECT_EQ(sent(s), bytes({2, 0x6C, 0, 0x10, 0, 0, 0x0A, 0, 0x10, 0, 0, 0x05}) + le16(6) + "/b.gbk" +
                           bytes({0x6A}) + le16(11) + "/d/main.gdb");
    EXPECT_EQ(s.actionCode(), 2);

    RestoreService v("FIBRestore", lib);
    v.Verbose = true;
    // Zero leaves the page size item out instead of sending a zero. The page buffers appear
    // because they are set; the request above, which leaves them alone, has no such item.
    v.PageSize = 0;
    v.PageBuffers = 75;
    v.BackupFile = {"x"};
    v.DatabaseName = {""};
    EXPECT_EQ(sent(v), bytes({2, 0x6C, 0, 0, 0, 0, 107, 9, 75, 0, 0, 0, 5, 1, 0, 'x'}));
}

TEST_F(Requests, StatisticsSendsTheTableOptionAndNoEmptyTableList) {
    StatisticalService s("fibStatistical", lib);
    s.DatabaseName = "/d/main.gdb";
    // The 0x40 comes from the default options. With no table names set, the list item 105 is left
    // out even though the table option is on.
    EXPECT_EQ(sent(s), bytes({0x0B, 0x6A}) + le16(11) + "/d/main.gdb" + bytes({0x6C, 0x40, 0, 0, 0}));
    s.Options = 0;
    s.TableNames = "T1";
    // Names without the table option are not sent either: item 105 needs both the option and a
    // non-empty list, as the next request shows.
    EXPECT_EQ(sent(s), bytes({0x0B, 0x6A}) + le16(11) + "/d/main.gdb" + bytes({0x6C, 0, 0, 0, 0}));
    s.Options = spb::stsTable;
    EXPECT_EQ(sent(s), bytes({0x0B, 0x6A}) + le16(11) + "/d/main.gdb" + bytes({0x6C, 0x40, 0, 0, 0, 105, 2, 0}) + "T1");
}

class Properties : public ::testing::Test {
protected:
    FakeClient fake;
    FakeLibrary lib;
    ServerPropertiesService p{"SrvProp", lib};

    // Attaches once for the whole test, so that several fetches run on one connection and values
    // kept from an earlier fetch can be checked.
    void SetUp() override {
        p.setParams({"user_name=SYSDBA", "password="});
        p.Attach();
    }
    std::string fetch(std::string config, std::string version) {
        // The answers are used in this order, configuration first. Replacing the whole list also
        // discards a version answer left unread when an earlier configuration answer was refused.
        fake.answers = {std::move(config), std::move(version)};
        try {
            FetchServerProperties(p);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    // A complete version answer: two strings and one integer, each behind its item code.
    std::string version() {
        return FakeClient::str(55, "LI-V3.0.11.33637 Firebird 3.0") + FakeClient::str(56, "Firebird/Linux/AMD/Intel/x64") +
               bytes({54}) + FakeClient::int32(2) + bytes({1});
    }
};

TEST_F(Properties, TheTwoQueriesAndTheirItems) {
    fetch(bytes({1}), version());
    ASSERT_EQ(fake.callsOf("query").size(), 2u);
    // The order in which the items are asked for; the answers in the other tests may bring them in
    // a different one.
    EXPECT_EQ(fake.callsOf("query")[0].bytes, bytes({0x35, 0x3B, 0x3C, 0x3D, 0x3A}));
    EXPECT_EQ(fake.callsOf("query")[1].bytes, bytes({0x36, 0x37, 0x38}));
}

TEST_F(Properties, ConfigurationItemsInAnyOrderAndMissingOnesKeepTheirValues) {
    // Item 53 holds pairs of a key byte and a four-byte value up to the byte 127; the 1 after it
    // ends the answer. Values are signed, so 0xFFFFFFFF is stored as -1.
    EXPECT_EQ(fetch(FakeClient::str(58, "/srv/security3.fdb") + FakeClient::str(60, "/srv/lock/") +
                        FakeClient::str(61, "/usr/lib/fb/") + FakeClient::str(59, "/srv/") +
                        bytes({53, 7}) + FakeClient::int32(0xFFFFFFFF) + bytes({9}) + FakeClient::int32(3) + bytes({127, 1}),
                    version()),
              "");
    EXPECT_EQ(p.properties.SecurityDatabase, "/srv/security3.fdb");
    EXPECT_EQ(p.properties.RootDirectory, "/srv/");
    EXPECT_EQ(p.properties.LockDirectory, "/srv/lock/");
    EXPECT_EQ(p.properties.MessageDirectory, "/usr/lib/fb/");
    using E = std::vector<std::pair<std::uint8_t, std::int32_t>>;
    EXPECT_EQ(p.properties.ConfigEntries, (E{{7, -1}, {9, 3}}));
    EXPECT_EQ(p.properties.VersionText, "LI-V3.0.11.33637 Firebird 3.0");
    EXPECT_EQ(p.properties.ImplementationText, "Firebird/Linux/AMD/Intel/x64");
    EXPECT_EQ(p.properties.ManagerVersion, 2);

    // No config item: the entries stay; an empty one: they go. An empty path is empty.
    EXPECT_EQ(fetch(FakeClient::str(59, "/other/") + FakeClient::str(58, "") + bytes({1}), version()), "");
    EXPECT_EQ(p.properties.ConfigEntries.size(), 2u);
    EXPECT_EQ(p.properties.RootDirectory, "/other/");
    EXPECT_EQ(p.properties.SecurityDatabase, "");
    EXPECT_EQ(p.properties.LockDirectory, "/srv/lock/");
    // 127 right after 53 is an empty list, which replaces the two stored entries.
    EXPECT_EQ(fetch(bytes({53, 127, 1}), version()), "");
    EXPECT_TRUE(p.properties.ConfigEntries.empty());
}

TEST_F(Properties, ConfigurationAnswersThatDoNotParse) {
    struct Case {
        const char* what;
        std::string answer;
    } cases[] = {
        {"cut short by the server", FakeClient::str(59, "/srv/") + bytes({2})},
        {"a version item", bytes({55, 1, 0, 'x', 1})},
        {"a string past the buffer", bytes({59, 0xFF, 0xFF})},
        {"config entries to the buffer end", bytes({53}) + std::string(31999, '\x05')},
        {"no end marker before the buffer end", [] {
             std::string a;
             while (a.size() + 3 <= 32000) a += FakeClient::str(60, "");
             return a + std::string(32000 - a.size(), '\x3c');
         }()},
    };
    for (const auto& k : cases) {
        // Clears the calls of the case before, so that the count below belongs to this one.
        fake.calls.clear();
        EXPECT_EQ(fetch(k.answer, version()), kUnexpectedOutput) << k.what;
        // A refused configuration answer ends the fetch; the version query is not sent.
        EXPECT_EQ(fake.callsOf("query").size(), 1u) << k.what;
        EXPECT_TRUE(p.attached()) << k.what;
    }
    // Fields read before the bad item are updated.
    fetch(FakeClient::str(59, "/seen/") + bytes({54}), version());
    EXPECT_EQ(p.properties.RootDirectory, "/seen/");
}

TEST_F(Properties, VersionAnswerTakesExactlyThreeItemsInAnyOrder) {
    // Reading stops after the third item, so neither an end marker nor the trailing text matters.
    EXPECT_EQ(fetch(bytes({1}), bytes({54}) + FakeClient::int32(7) + FakeClient::str(56, "impl") +
                                    FakeClient::str(55, "ver") + "anything after"),
              "");
    EXPECT_EQ(p.properties.ManagerVersion, 7);
    EXPECT_EQ(p.properties.VersionText, "ver");
    EXPECT_EQ(p.properties.ImplementationText, "impl");

    // The end marker comes after one item where three are required. The version text read before
    // it is kept, although the fetch fails.
    EXPECT_EQ(fetch(bytes({1}), FakeClient::str(55, "v2") + bytes({1})), kUnexpectedOutput);
    EXPECT_EQ(p.properties.VersionText, "v2");
    EXPECT_EQ(fetch(bytes({1}), FakeClient::str(55, "v") + FakeClient::str(55, "v") + bytes({57, 0, 0})),
              kUnexpectedOutput);
    // The cut-short mark 2 in place of the third item is refused as well.
    EXPECT_EQ(fetch(bytes({1}), FakeClient::str(55, "v") + FakeClient::str(56, "i") + bytes({2})), kUnexpectedOutput);
}

TEST(BackupStampTest, RegionalDateAndTimeWithPathCharactersReplaced) {
    struct Case {
        std::string dateFormat;
        bool leadingZero;
        int h, m, s, ms;
        std::string expected;
    } cases[] = {
        {"dd.MM.yyyy", false, 9, 5, 3, 0, "21.12.2014 9_05_03"},
        {"dd.MM.yyyy", false, 0, 0, 0, 400, "21.12.2014"},
        {"dd.MM.yyyy", false, 0, 0, 1, 0, "21.12.2014 0_00_01"},
        {"dd.MM.yyyy", true, 23, 59, 59, 999, "21.12.2014 23_59_59"},
        {"M/d/yyyy", false, 9, 5, 3, 0, "12_21_2014 9_05_03"},
        {"%m/%d/%y", true, 9, 5, 3, 0, "12_21_14 09_05_03"},
        {"yyyy\\MM\\dd", true, 0, 0, 0, 0, "2014_12_21"},
    };
    for (const auto& k : cases) {
        FixedClock clock;
        clock.dateFormat = k.dateFormat;
        // Affects the hour alone: 9 o'clock is "9" or "09", while minutes and seconds have two
        // digits either way.
        clock.leadingZeroHour = k.leadingZero;
        LocalTime t{2014, 12, 21, k.h, k.m, k.s, k.ms, 0};
        EXPECT_EQ(BackupStamp(clock, t), k.expected) << k.dateFormat;
    }
}

}  // namespace
