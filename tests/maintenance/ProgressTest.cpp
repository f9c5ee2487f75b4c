// The progress line as a person reads it, and the restore's size estimate:
// what the line says at each stage, and where the estimate comes from.
#include <gtest/gtest.h>

#include <filesystem>

#include "maintenance/Operations.h"
#include "maintenance/RestoreEstimate.h"
#include "tests/maintenance/HandlersFixture.h"

using namespace dbtool;
using namespace dbtool::maintenance;
using namespace dbtool::testing;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

// Sizes in the progress line count in units of 1024, so 120 * MB reads as exactly 120 МБ.
constexpr std::uint64_t MB = 1024 * 1024;

OperationProgress::Snapshot snap(OperationProgress::Phase phase, std::uint64_t expected,
                                 std::chrono::seconds elapsed) {
    OperationProgress::Snapshot s;
    s.phase = phase;
    s.file = "main.gdb.restoring";
    s.expectedBytes = expected;
    s.elapsed = elapsed;
    return s;
}

// A percent of -1 means that no percentage is shown. That holds without an estimate, past the
// estimate, and once the operation has finished or failed.
TEST(ProgressLine, WhatEachStageSays) {
    using P = OperationProgress::Phase;
    struct Case {
        const char* name;
        OperationProgress::Snapshot s;
        std::uint64_t written;
        const char* text;
        int percent;
    };
    // The snapshot is taken by value, so the changes stay in the returned copy.
    auto finished = [](OperationProgress::Snapshot s, bool failed, std::uint64_t bytes) {
        s.finished = true;
        s.failed = failed;
        s.finalBytes = bytes;
        return s;
    };
    // 120 of 240 MB gives 50 %, while 40 of 40 MB would give 100 but is held at 99 because the
    // operation still runs. Past the estimate, both the estimate and the per cent disappear.
    // Minutes are padded only after an hour: 65 s reads 1:05 and 3725 s reads 1:02:05. In the
    // "server done" case the bytes passed in are 0, yet the line says 238 МБ, so a finished
    // operation is described from finalBytes.
    const Case cases[] = {
        {"within the estimate", snap(P::Restore, 240 * MB, 7s), 120 * MB,
         "Восстановление: 0:07, записано 120 МБ из ~240 МБ (50 %)", 50},
        {"at the estimate it still stops short of 100", snap(P::Backup, 40 * MB, 9s), 40 * MB,
         "Резервное копирование: 0:09, записано 40 МБ из ~40 МБ (99 %)", 99},
        // A full backup restored over a small main.gdb: 238 MB of ~39 MB is no per cent.
        {"past the estimate: time and bytes only", snap(P::Restore, 39 * MB, 7s), 238 * MB,
         "Восстановление: 0:07, записано 238 МБ", -1},
        {"no estimate", snap(P::Restore, 0, 65s), 5 * MB / 2, "Восстановление: 1:05, записано 2.5 МБ", -1},
        {"an hour and more", snap(P::Backup, 0, 3725s), 3 * 1024 * MB, "Резервное копирование: 1:02:05, записано 3.0 ГБ",
         -1},
        // The file is removed after a failure: nothing of it is measured.
        {"failed", finished(snap(P::Restore, 240 * MB, 7s), true, 0), 0, "Восстановление: 0:07, не завершено", -1},
        {"failed backup", finished(snap(P::Backup, 40 * MB, 3s), true, 0), 0,
         "Резервное копирование: 0:03, не завершено", -1},
        {"server done, checks running", finished(snap(P::Restore, 240 * MB, 9s), false, 238 * MB), 0,
         "Восстановление: 0:09, записано 238 МБ", -1},
        {"idle", snap(P::Idle, 0, 0s), 0, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgressLine line = DescribeProgress(c.s, c.written);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.percent, c.percent);
    }
}

// finish may be called twice. The first call stops the clock and fixes the bytes, and a later one
// can still turn success into failure without touching either figure.
TEST(ProgressLine, FinishFreezesTheFiguresAndAFailureStays) {
    OperationProgress p;
    p.finish(true, 5);  // nothing runs: no effect
    EXPECT_EQ(p.snapshot().phase, OperationProgress::Phase::Idle);
    p.begin(OperationProgress::Phase::Restore, "x", 10);
    p.finish(true, 7);
    const auto first = p.snapshot();
    EXPECT_TRUE(first.finished);
    EXPECT_FALSE(first.failed);
    EXPECT_EQ(first.finalBytes, 7u);
    // The checks after the server's work refused the new database.
    p.finish(false);
    const auto second = p.snapshot();
    EXPECT_TRUE(second.failed);
    // This can hold only if the elapsed time was stored by the first finish and is not worked out
    // anew for each snapshot.
    EXPECT_EQ(second.elapsed, first.elapsed) << "the clock stopped at the server's end";
    EXPECT_EQ(second.finalBytes, 7u);
    p.begin(OperationProgress::Phase::Backup, "y", 0);
    EXPECT_FALSE(p.snapshot().finished) << "a new operation starts afresh";
}

TEST(RestoreSize, TheRecordsLine) {
    std::uint64_t b = 0, r = 0;
    EXPECT_EQ(FormatRestoreSize(197386240, 281731072), "backup 197386240 restored 281731072\n");
    ASSERT_TRUE(ParseRestoreSize("backup 197386240 restored 281731072\n", b, r));
    EXPECT_EQ(b, 197386240u);
    EXPECT_EQ(r, 281731072u);
    // The line break is optional and may be \r\n, but nothing may follow it.
    EXPECT_TRUE(ParseRestoreSize("backup 1 restored 2\r\n", b, r));
    EXPECT_TRUE(ParseRestoreSize("backup 1 restored 2", b, r));
    // Zero is refused on both sides: a backup size of 0 could not serve as the divisor of a ratio.
    // The number with twenty nines is above the 64-bit maximum of 18446744073709551615 and must be
    // refused, not wrapped round. A sign, a trailing letter or a capital B also makes the record
    // invalid.
    for (const char* bad : {"", "backup 1 restored", "backup 1 restored 2\nmore", "backup 0 restored 5\n",
                            "backup 5 restored 0\n", "backup -1 restored 2\n", "backup 1 restored 2x\n",
                            "backup 99999999999999999999 restored 2\n", "Backup 1 restored 2\n"}) {
        EXPECT_FALSE(ParseRestoreSize(bad, b, r)) << bad;
    }
}

// Each test gets its own folder, named by process id and test name and emptied first in case an
// earlier run was cut short.
class RestoreEstimateTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = stdfs::temp_directory_path() /
              ("dbtool-estimate-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        stdfs::remove_all(dir);
        stdfs::create_directories(dir);
    }
    void TearDown() override { stdfs::remove_all(dir); }
    // Only the size matters to the estimate, so the file is filled with a repeated letter.
    void file(const std::string& name, std::uint64_t bytes) {
        stdfs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << std::string(bytes, 'x');
    }
    void text(const std::string& name, const std::string& t) {
        stdfs::create_directories((dir / name).parent_path());
        std::ofstream(dir / name, std::ios::binary) << t;
    }
    stdfs::path dir;
};

// A valid record comes first: 1000 * 300 / 200 = 1500, although a main.gdb of 100 bytes is there
// too. With 395776 and 9031680 the ratio is about 22.82, so 400000 gives 9128072, and a high ratio
// is not cut down. Without a usable record the size of main.gdb is taken, provided it is no
// smaller than the backup: 5000 against 1000 counts, 39 against 238 does not. The result 0 means
// no estimate.
TEST_F(RestoreEstimateTest, LearntRatioElseAPlausibleMainGdbElseNone) {
    struct Case {
        const char* name;
        std::uint64_t mainGdb;  // 0: none
        const char* record;     // nullptr: none
        std::uint64_t backup;
        std::uint64_t expected;
    } cases[] = {
        {"the ratio of the last restore here", 100, "backup 200 restored 300\n", 1000, 1500},
        {"many empty tables: a ratio over 20", 0, "backup 395776 restored 9031680\n", 400000, 9128072},
        {"a torn record counts as none", 5000, "backup 200 rest", 1000, 5000},
        {"main.gdb at least the backup's size", 5000, nullptr, 1000, 5000},
        {"main.gdb smaller than the backup is no guide", 39, nullptr, 238, 0},
        {"no main.gdb", 0, nullptr, 1000, 0},
        {"no backup bytes", 5000, "backup 200 restored 300\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty folder keeps one case's record or main.gdb from deciding the
        // next.
        stdfs::remove_all(dir);
        stdfs::create_directories(dir);
        if (c.mainGdb) file("main.gdb", c.mainGdb);
        if (c.record) text(std::string("Arhiv/") + kRestoreSizeFileName, c.record);
        EXPECT_EQ(RestoreEstimate(dir.string(), c.backup), c.expected);
    }
}

TEST_F(RestoreEstimateTest, RememberedOnlyIntoAnExistingArhiv) {
    RememberRestoreSize(dir.string(), 200, 300);
    EXPECT_FALSE(stdfs::exists(dir / "Arhiv")) << "the record makes no folder";
    stdfs::create_directories(dir / "Arhiv");
    // This older record would give an estimate of 1000 for a backup of 1000 bytes, so the 1500
    // below shows that it was replaced.
    text(std::string("Arhiv/") + kRestoreSizeFileName, "backup 1 restored 1\n");
    RememberRestoreSize(dir.string(), 200, 300);
    EXPECT_EQ(RestoreEstimate(dir.string(), 1000), 1500u);
    std::size_t names = 0;
    // Each existing entry adds one, so a temporary file beside the record would make the count 2.
    for (const auto& e : stdfs::directory_iterator(dir / "Arhiv")) names += e.exists();
    EXPECT_EQ(names, 1u) << "no temporary file is left";
}

// Through the window: while the failure box is open the line says the restore
// did not finish, and a finished restore teaches the next one its size.
TEST_F(Handlers, RestoreProgressAfterTheServersWork) {
    const std::string backup = (dir / "in.gbk").string();
    write(backup, "backup!!");  // 8 bytes; the scripted server writes 8 ("restored")
    write(database(), "current");
    // The restore's size is recorded only when this folder already exists.
    stdfs::create_directories(dir / "db" / "Arhiv");
    form->FE->setText(backup);
    std::vector<std::string> atBox;
    // The hook runs while the box is open, so it catches the progress as the user sees it at that
    // moment. The failure must therefore be recorded before the box is shown.
    ui.onBox = [&](const auto&) {
        atBox.push_back(DescribeProgress(maintenance->operations().progress().snapshot(), 0).text);
    };
    // The scripted server finishes its work, but this line in its output makes the handler refuse
    // the restored database.
    scriptRestore({"gbak:do not recognize table attribute 0 -- continuing "});
    form->restoreBTN->click();
    ASSERT_EQ(atBox.size(), 1u);
    EXPECT_NE(atBox[0].find("не завершено"), std::string::npos) << atBox[0];
    EXPECT_EQ(atBox[0].find("0.0 МБ"), std::string::npos) << atBox[0];

    fake.answers.clear();  // the header the refused restore never asked for
    scriptRestore({});
    form->restoreBTN->click();
    // The one box is still that of the first restore, so the second one ended without a complaint.
    EXPECT_EQ(ui.boxes.size(), 1u) << boxText(1);
    // The 8-byte main.gdb is smaller than a 16-byte backup and would give 0, so 16 can come only
    // from the record: 16 * 8 / 8.
    EXPECT_EQ(RestoreEstimate(dbDir(), 16), 16u) << "ratio 8 : 8 learnt from the restore";
}

}  // namespace
