// The history file: one JSON object per line that monitoring tools and the
// rotation read back; a crash may leave its last line torn.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "maintenance/History.h"

using namespace dbtool::maintenance;
namespace stdfs = std::filesystem;

namespace {

// The texts carry what JSON has to escape (quote, backslash, tab, CR, LF) and Cyrillic letters,
// which stay as they are. 38.25 is exact in binary, so its three decimals, 38.250, involve no
// rounding.
BackupRecord sample() {
    BackupRecord r;
    r.start = "2026-12-21T09:05:03Z";
    r.end = "2026-12-21T09:05:41Z";
    r.database = "C:\\Магазин \"Центр\"\\main.gdb";
    r.file = "C:\\Магазин \"Центр\"\\Arhiv\\21.12.2026 9_05_03.gbk";
    r.size = 184549376;
    r.duration = 38.25;
    r.result = kResultOk;
    r.verification = kVerifyFailed;
    r.reason = "Expected backup description record.\tExiting\r\nbefore completion";
    return r;
}

TEST(History, ARecordIsOneLineOfJsonAndReadsBackTheSame) {
    const BackupRecord r = sample();
    const std::string line = FormatRecord(r);
    // Compared as a whole, so a change in key order, escaping or number format fails here.
    EXPECT_EQ(line,
              "{\"start\":\"2026-12-21T09:05:03Z\",\"end\":\"2026-12-21T09:05:41Z\","
              "\"database\":\"C:\\\\Магазин \\\"Центр\\\"\\\\main.gdb\","
              "\"file\":\"C:\\\\Магазин \\\"Центр\\\"\\\\Arhiv\\\\21.12.2026 9_05_03.gbk\",\"size\":184549376,"
              "\"duration\":38.250,\"result\":\"ok\",\"verification\":\"failed\","
              "\"reason\":\"Expected backup description record.\\tExiting\\r\\nbefore completion\"}");
    BackupRecord back;
    ASSERT_TRUE(ParseRecord(line, back));
    // Formatting the parsed record again compares the fields in one step: a value lost or altered
    // in parsing changes the line.
    EXPECT_EQ(FormatRecord(back), line);
}

TEST(History, LinesThatAreNoCompleteRecordAreSkipped) {
    // Cutting this line's last character removes just the closing brace, and that alone makes it
    // incomplete. Unknown fields holding a string or a number are accepted, a nested object is
    // not.
    const std::string good = FormatRecord(sample());
    struct Row {
        std::string line;
        bool parses;
    } rows[] = {
        {good, true},
        {good.substr(0, good.size() / 2), false},  // torn
        {good.substr(0, good.size() - 1), false},
        {good + "x", false},
        {"", false},
        {"{}", false},  // no file, no result
        {"{\"file\":\"a.gbk\",\"result\":\"ok\"}", true},
        {"{\"file\":\"a.gbk\",\"result\":\"ok\",\"later\":\"field\",\"n\":-1.5e3}", true},
        {"{\"file\":\"\\u0410\\ud83d\\ude00.gbk\",\"result\":\"ok\"}", true},
        {"{\"file\":\"a.gbk\",\"result\":\"ok\",\"nested\":{}}", false},
        {"{\"file\":\"a.gbk\" \"result\":\"ok\"}", false},
        {"{\"file\":\"a\\q.gbk\",\"result\":\"ok\"}", false},
    };
    for (const Row& row : rows) {
        BackupRecord r;
        EXPECT_EQ(ParseRecord(row.line, r), row.parses) << row.line;
    }
    BackupRecord r;
    ASSERT_TRUE(ParseRecord("{\"file\":\"\\u0410\\ud83d\\ude00.gbk\",\"result\":\"ok\"}", r));
    EXPECT_EQ(r.file, "А\xF0\x9F\x98\x80.gbk");
}

TEST(History, AnAppendAfterATornLineStandsOnALineOfItsOwn) {
    const stdfs::path dir =
        stdfs::temp_directory_path() /
        ("dbtool-history-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    stdfs::create_directories(dir);
    const std::string file = HistoryFile(dir.string());
    EXPECT_EQ(file, (dir / kHistoryFileName).string());
    BackupRecord first = sample(), second = sample();
    first.file = "first.gbk";
    second.file = "second.gbk";
    // AppendRecord returns an empty string on success and a message otherwise.
    ASSERT_EQ(AppendRecord(file, first), "");
    {
        // A crash in the middle of the next append.
        std::ofstream out(file, std::ios::binary | std::ios::app);
        // A third of a line, with no newline after it. The enclosing block closes the stream, so
        // these bytes are in the file before the next append.
        const std::string torn = FormatRecord(sample());
        out << torn.substr(0, torn.size() / 3);
    }
    ASSERT_EQ(AppendRecord(file, second), "");
    const auto records = ReadHistory(file);
    // The torn piece is skipped. Had the second record been joined to it, that line would not
    // parse and just one record would come back.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].file, "first.gbk");
    EXPECT_EQ(records[1].file, "second.gbk");
    std::ifstream in(file, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.back(), '\n');
    // The newline in front shows that the record starts its own line, the one behind that it is
    // finished.
    EXPECT_NE(all.find("\n" + FormatRecord(second) + "\n"), std::string::npos);

    // A missing folder makes an append fail, while reading a missing file just gives no records.
    EXPECT_NE(AppendRecord((dir / "no such folder" / kHistoryFileName).string(), first), "");
    EXPECT_TRUE(ReadHistory((dir / "missing.jsonl").string()).empty());
    stdfs::remove_all(dir);
}

// The dates sit on calendar edges: 2000 is divisible by 400 and has a February 29, 2100 is not and
// goes from February 28 to March 1. The last value also exceeds 2147483647, the limit of a signed
// 32-bit time.
TEST(History, TimesAreIso8601InUtc) {
    EXPECT_EQ(IsoTimeUtc(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(IsoTimeUtc(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(IsoTimeUtc(1798761599), "2026-12-31T23:59:59Z");
    EXPECT_EQ(IsoTimeUtc(4107542400), "2100-03-01T00:00:00Z");
    // Without a given time just the length is checked: 10 for the date, 1 for T, 8 for the time
    // and 1 for Z.
    EXPECT_EQ(IsoTimeUtc().size(), 20u);
}

}  // namespace
