// Rotation over a prepared Arhiv: files on disk, a history naming some of
// them, one row per situation. Only files the history says this tool made
// are ever deleted, newest by the backups' own start, then the history's order
// (the names do not sort by date), only usable backups count towards keep, and the newest verified
// backup always stays.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "maintenance/History.h"
#include "maintenance/Rotation.h"

using namespace dbtool::maintenance;
namespace stdfs = std::filesystem;

namespace {

using Names = std::set<std::string>;

struct Backup {
    const char* name;
    const char* result = kResultOk;
    const char* verification = kVerifyPassed;
    bool onDisk = true;
    const char* start = "";  // the run's start; the history's order when equal
};

struct Case {
    const char* what;
    std::vector<Backup> history;  // oldest first
    Names foreign;                // other files in Arhiv
    int keep;
    Names removed;
};

// Regional names: "01.02.2027" sorts before "31.12.2026" but was made later.
const Case kCases[] = {
    {"FewerThanKeepDeleteNothing", {{"30.12.2026 9_00_00.gbk"}, {"31.12.2026 9_00_00.gbk"}}, {}, 14, {}},
    {"ExactlyKeep", {{"a.gbk"}, {"b.gbk"}, {"c.gbk"}}, {}, 3, {}},
    {"MoreThanKeepDeleteTheOldestByTheHistoryNotByName",
     {{"31.12.2026 9_00_00.gbk"}, {"01.01.2027 9_00_00.gbk"}, {"02.01.2027 9_00_00.gbk"}, {"10.01.2027 9_00_00.gbk"}},
     {},
     2,
     {"31.12.2026 9_00_00.gbk", "01.01.2027 9_00_00.gbk"}},
    {"ForeignFilesStay",
     {{"1.gbk"}, {"2.gbk"}, {"3.gbk"}},
     {"copied by hand.gbk", "notes.txt", "0.gbk"},
     1,
     {"1.gbk", "2.gbk"}},
    {"AFailedRunNamesNoFileOfOurs",
     // The failed run's name is a file someone else put there afterwards.
     {{"1.gbk"}, {"2.gbk", kResultFailed, kVerifyNotRun, false}, {"3.gbk"}},
     {"2.gbk"},
     1,
     {"1.gbk"}},
    {"TheNewestVerifiedStaysThoughOlderThanTheRest",
     {{"1.gbk"}, {"2.gbk"}, {"3.gbk", kResultOk, kVerifyFailed}, {"4.gbk", kResultOk, kVerifyNotRun},
      {"5.gbk", kResultOk, kVerifyNotRun}},
     {},
     2,
     {"1.gbk", "3.gbk"}},
    {"NoVerifiedBackupAtAll",
     {{"1.gbk", kResultOk, kVerifyNotRun}, {"2.gbk", kResultOk, kVerifyNotRun}, {"3.gbk", kResultOk, kVerifyNotRun}},
     {},
     1,
     {"1.gbk", "2.gbk"}},
    {"AFileDeletedByHandTakesNoPlace",
     {{"1.gbk"}, {"2.gbk"}, {"3.gbk", kResultOk, kVerifyPassed, false}, {"4.gbk"}},
     {},
     2,
     {"1.gbk"}},
    {"TheSameNameTwiceCountsOnce",
     // A backup of the same second replaced the file: its newest record counts.
     {{"1.gbk"}, {"2.gbk", kResultOk, kVerifyFailed}, {"3.gbk"}, {"2.gbk"}},
     {},
     2,
     {"1.gbk"}},
    // keep=2 over passed, passed, failed, failed, passed: two good backups stay.
    {"AFailedVerificationNeverCounts",
     {{"a.gbk"}, {"b.gbk"}, {"c.gbk", kResultOk, kVerifyFailed}, {"d.gbk", kResultOk, kVerifyFailed}, {"e.gbk"}},
     {},
     2,
     {"a.gbk"}},
    {"AFailedOneGoesOnceKeepNewerUsableOnesExist",
     {{"a.gbk"}, {"b.gbk", kResultOk, kVerifyFailed}, {"c.gbk"}, {"d.gbk"}, {"e.gbk"}},
     {},
     2,
     {"a.gbk", "b.gbk", "c.gbk"}},
    {"OneNothingProvedCountsNoMore",
     {{"a.gbk"}, {"b.gbk", kResultOk, kVerifyNotMade}, {"c.gbk"}},
     {},
     1,
     {"a.gbk", "b.gbk"}},
    {"WithVerificationOffACompletedBackupCounts",
     {{"a.gbk", kResultOk, kVerifyNotRun}, {"b.gbk", kResultOk, kVerifyNotRun}, {"c.gbk", kResultOk, kVerifyNotRun}},
     {},
     2,
     {"a.gbk"}},
    // An older run held in its verification records after a newer one.
    {"TheNewestByItsOwnStartNotByWhenItsRunEnded",
     {{"18_48_51.gbk", kResultOk, kVerifyPassed, true, "2026-12-25T18:48:51Z"},
      {"18_48_49.gbk", kResultOk, kVerifyPassed, true, "2026-12-25T18:48:49Z"}},
     {},
     1,
     {"18_48_49.gbk"}},
    {"TheNewestVerifiedByItsOwnStart",
     {{"b.gbk", kResultOk, kVerifyPassed, true, "2026-12-25T18:48:51Z"},
      {"a.gbk", kResultOk, kVerifyPassed, true, "2026-12-25T18:48:49Z"},
      {"c.gbk", kResultOk, kVerifyNotRun, true, "2026-12-25T18:49:00Z"}},
     {},
     1,
     {"a.gbk"}},
    {"TheSameStartGoesByTheHistory",
     {{"a.gbk", kResultOk, kVerifyPassed, true, "2026-12-25T18:48:51Z"},
      {"b.gbk", kResultOk, kVerifyPassed, true, "2026-12-25T18:48:51Z"}},
     {},
     1,
     {"a.gbk"}},
    {"OnlyBackupFilesOfTheHistory",
     {{"main.gdb"}, {"dbtool-history.jsonl", kResultOk, kVerifyPassed, false}, {"1.gbk"}, {"2.gbk"}},
     {},
     1,
     {"1.gbk"}},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class Rotation : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        dir = stdfs::temp_directory_path() /
              ("dbtool-rotation-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        stdfs::create_directories(dir / "Arhiv");
        archive = (dir / "Arhiv").string();
    }
    void TearDown() override { stdfs::remove_all(dir); }
    void put(const stdfs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
    Names namesInArhiv() const {
        Names n;
        for (const auto& e : stdfs::directory_iterator(dir / "Arhiv")) n.insert(e.path().filename().string());
        return n;
    }
    stdfs::path dir;
    std::string archive;
};

TEST_P(Rotation, DeletesOnlyOlderBackupsOfItsOwn) {
    const Case& k = GetParam();
    for (const Backup& b : k.history) {
        BackupRecord r;
        r.file = archive + "/" + b.name;
        r.result = b.result;
        r.verification = b.verification;
        r.start = b.start;
        if (b.onDisk) put(r.file, b.name);
        ASSERT_EQ(AppendRecord(HistoryFile(archive), r), "");
    }
    for (const std::string& f : k.foreign) put(dir / "Arhiv" / f, "someone else's");
    const Names before = namesInArhiv();

    const RotationResult result = ApplyRotation(PlanRotation(ReadHistory(HistoryFile(archive)), archive, k.keep));

    EXPECT_TRUE(result.failures.empty());
    Names removed;
    for (const auto& f : result.removed) removed.insert(stdfs::path(f).filename().string());
    EXPECT_EQ(removed, k.removed);
    Names expected = before;
    for (const auto& f : k.removed) expected.erase(f);
    EXPECT_EQ(namesInArhiv(), expected);
    for (const std::string& f : k.foreign) {
        std::ifstream in(dir / "Arhiv" / f);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "someone else's") << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Rotation, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

// A history edited or copied from elsewhere must not point rotation at files
// outside its Arhiv: the database beside it, another folder, a link.
TEST_F(Rotation, NeverFollowsAHistoryOutOfItsArhiv) {
    put(dir / "main.gdb", "the database");
    stdfs::create_directories(dir / "other");
    put(dir / "other" / "old.gbk", "another folder's");
    put(dir / "outside.gbk", "beside the database");
    stdfs::create_symlink(dir / "outside.gbk", dir / "Arhiv" / "link.gbk");
    for (const std::string& f : {(dir / "other" / "old.gbk").string(), archive + "/../outside.gbk",
                                 archive + "/link.gbk", (dir / "main.gdb").string()}) {
        BackupRecord r;
        r.file = f;
        r.result = kResultOk;
        r.verification = kVerifyNotRun;
        ASSERT_EQ(AppendRecord(HistoryFile(archive), r), "");
    }
    const RotationPlan plan = PlanRotation(ReadHistory(HistoryFile(archive)), archive, 1);
    EXPECT_TRUE(plan.removed.empty()) << plan.removed[0];
    EXPECT_TRUE(plan.kept.empty());
}

}  // namespace
