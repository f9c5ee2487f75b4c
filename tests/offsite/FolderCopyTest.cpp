// Copies into folders, as a technician meets them: a good copy, a full disk,
// a drive not plugged in, a file where the folder should be, Cyrillic and
// blanks, a folder that also holds other people's files.
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "offsite/Copies.h"
#include "platform/filesystem/FileSystem.h"
#include "tests/offsite/OffsiteFixture.h"

namespace dbtool::testing {
namespace {

namespace sfs = std::filesystem;
using offsite::CopyBackup;
using offsite::CopyFolder;
using offsite::CopySettings;

class FolderCopy : public OffsiteFixture {};

TEST_F(FolderCopy, CopiesWholeWithTheSameHashAndRecordsIt) {
    const auto b = backup("2026-12-24 10-00.gbk", 3 * 1024 * 1024 + 17);
    sfs::create_directories(dir / "usb");
    CopySettings s;
    s.to = {(dir / "usb").string()};
    const auto outcome = CopyBackup(b.string(), archive(), s, lines);
    ASSERT_EQ(outcome.failed, 0) << joined(err);
    const auto copy = dir / "usb" / CopyFolder() / b.filename();
    EXPECT_EQ(slurp(copy), slurp(b));
    ASSERT_EQ(outcome.copies.size(), 1u);
    EXPECT_EQ(outcome.copies[0].sha256, sha256sum(b));
    EXPECT_EQ(outcome.copies[0].size, sfs::file_size(b));
    EXPECT_FALSE(sfs::exists(copy.string() + ".partial"));
    const auto recorded = offsite::ReadCopyHistory(offsite::CopyHistoryFile(archive()));
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].result, "ok");
    EXPECT_EQ(recorded[0].sha256, sha256sum(b));
    EXPECT_EQ(recorded[0].destination, (dir / "usb").string());
    EXPECT_EQ(recorded[0].target, CopyFolder() + "/" + b.filename().string());
}

// Each refusal: one line that names the place, nothing created, the backup untouched.
struct Refusal {
    const char* name;
    const char* words;
    void (*prepare)(const sfs::path& root);
};

TEST_F(FolderCopy, RefusesARootThatIsNotThereOrNotAFolder) {
    const Refusal cases[] = {
        {"missing drive", "does not exist (not created", [](const sfs::path&) {}},
        {"a file", "is not a folder", [](const sfs::path& root) { std::ofstream(root) << "x"; }},
        {"a file where the machine's folder goes", "is not a folder",
         [](const sfs::path& root) {
             sfs::create_directories(root);
             std::ofstream(root / CopyFolder()) << "x";
         }},
    };
    const auto b = backup("b.gbk", 100000);
    const std::string before = slurp(b);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto root = dir / (std::string("dest ") + c.name) / "sub";
        sfs::create_directories(root.parent_path());
        c.prepare(root);
        const auto listing = [&] {
            std::vector<std::string> v;
            for (const auto& e : sfs::recursive_directory_iterator(dir)) v.push_back(e.path().string());
            std::sort(v.begin(), v.end());
            return v;
        };
        const auto was = listing();
        err.clear();
        CopySettings s;
        s.to = {root.string()};
        const auto outcome = CopyBackup(b.string(), archive(), s, lines);
        EXPECT_EQ(outcome.failed, 1);
        ASSERT_EQ(err.size(), 1u);
        EXPECT_NE(err[0].find(c.words), std::string::npos) << err[0];
        EXPECT_EQ(err[0].find('\n'), std::string::npos);
        auto now = listing();
        now.erase(std::remove(now.begin(), now.end(), offsite::CopyHistoryFile(archive())), now.end());
        auto then = was;
        then.erase(std::remove(then.begin(), then.end(), offsite::CopyHistoryFile(archive())), then.end());
        EXPECT_EQ(now, then);
        EXPECT_EQ(slurp(b), before);
        EXPECT_EQ(offsite::ReadCopyHistory(offsite::CopyHistoryFile(archive())).back().result, "failed");
    }
}

TEST_F(FolderCopy, AFullDiskLeavesNoFileUnderTheFinalNameAndTheBackupIntact) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    const auto small = dir / "small";
    sfs::create_directories(small);
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    const auto b = backup("big.gbk", 3 * 1024 * 1024);
    const std::string before = slurp(b);
    CopySettings s;
    s.to = {small.string()};
    const auto outcome = CopyBackup(b.string(), archive(), s, lines);
    std::vector<std::string> left;
    for (const auto& e : sfs::recursive_directory_iterator(small))
        if (e.is_regular_file()) left.push_back(e.path().string());
    umount2(small.c_str(), MNT_DETACH);
    EXPECT_EQ(outcome.failed, 1);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_NE(err[0].find("No space left on device"), std::string::npos) << err[0];
    EXPECT_TRUE(left.empty()) << left[0];
    EXPECT_EQ(slurp(b), before);
    EXPECT_EQ(outcome.copies[0].reason, err[0].substr(err[0].find(": ") + 2));
}

TEST_F(FolderCopy, CyrillicAndBlanksInEveryPart) {
    const auto b = backup("Архив 24.12.2026 10-00.gbk", 200000);
    const auto root = dir / "Копии на флешке" / "магазин 1";
    sfs::create_directories(root);
    CopySettings s;
    s.to = {root.string()};
    const auto outcome = CopyBackup(b.string(), archive(), s, lines);
    ASSERT_EQ(outcome.failed, 0) << joined(err);
    EXPECT_EQ(sha256sum(root / CopyFolder() / b.filename()), sha256sum(b));
    EXPECT_NE(joined(out).find("Архив 24.12.2026 10-00.gbk"), std::string::npos);
}

TEST_F(FolderCopy, RotationThereRemovesOnlyItsOwnOldCopies) {
    const auto root = dir / "nas";
    const auto mine = root / CopyFolder();
    sfs::create_directories(mine);
    // Someone else's files, also with our ending, in our folder and beside it.
    std::ofstream(mine / "hand-made.gbk") << "keep me";
    std::ofstream(root / "other.gbk") << "keep me too";
    CopySettings s;
    s.to = {root.string()};
    s.keep = 2;
    std::vector<sfs::path> made;
    for (int i = 0; i < 4; ++i) {
        made.push_back(backup("run" + std::to_string(i) + ".gbk", 1000 + i));
        ASSERT_EQ(CopyBackup(made.back().string(), archive(), s, lines).failed, 0) << joined(err);
    }
    EXPECT_FALSE(sfs::exists(mine / "run0.gbk"));
    EXPECT_FALSE(sfs::exists(mine / "run1.gbk"));
    EXPECT_TRUE(sfs::exists(mine / "run2.gbk"));
    EXPECT_TRUE(sfs::exists(mine / "run3.gbk"));
    EXPECT_EQ(slurp(mine / "hand-made.gbk"), "keep me");
    EXPECT_EQ(slurp(root / "other.gbk"), "keep me too");
    for (const auto& b : made) EXPECT_TRUE(sfs::exists(b)) << "the local backups are the Arhiv's to rotate";
    EXPECT_TRUE(err.empty()) << joined(err);
}

TEST_F(FolderCopy, AnExistingCopyIsNeverReplaced) {
    const auto b = backup("same.gbk", 5000);
    const auto mine = dir / "dest" / CopyFolder();
    sfs::create_directories(mine);
    std::ofstream(mine / "same.gbk") << "older bytes";
    CopySettings s;
    s.to = {(dir / "dest").string()};
    EXPECT_EQ(CopyBackup(b.string(), archive(), s, lines).failed, 1);
    EXPECT_EQ(slurp(mine / "same.gbk"), "older bytes");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_NE(err[0].find("not replaced"), std::string::npos) << err[0];
}

// A run told to stop (Ctrl+C, systemctl stop) mid-copy: that copy fails with
// nothing under its name, the next place is not begun.
TEST_F(FolderCopy, AStopMidCopyLeavesNothingAndBeginsNoOtherPlace) {
    const auto b = backup("stopped.gbk", 12 * 1024 * 1024);
    sfs::create_directories(dir / "first");
    sfs::create_directories(dir / "second");
    bool told = false;
    lines.progress = [&](const std::string&, std::uint64_t done, std::uint64_t) { told = told || done > 0; };
    lines.stop = [&] { return told; };
    CopySettings s;
    s.to = {(dir / "first").string(), (dir / "second").string()};
    const auto outcome = CopyBackup(b.string(), archive(), s, lines);
    EXPECT_EQ(outcome.failed, 1);
    ASSERT_EQ(outcome.copies.size(), 1u);
    EXPECT_EQ(outcome.copies[0].reason, offsite::kCopyStopped);
    EXPECT_TRUE(sfs::is_empty(dir / "first" / CopyFolder())) << "not even the temporary file";
    EXPECT_TRUE(sfs::is_empty(dir / "second"));
}

TEST(Destinations, SplitAndRefuseCredentialsInTheAddress) {
    EXPECT_EQ(offsite::SplitDestinations(" D:\\Копии ; \\\\nas\\share\\dir;;https://h/dav/ "),
              (std::vector<std::string>{"D:\\Копии", "\\\\nas\\share\\dir", "https://h/dav/"}));
    std::string why;
    EXPECT_EQ(offsite::MakeDestination("https://bob:secret@h/dav/", {}, why), nullptr);
    EXPECT_EQ(why.find("secret"), std::string::npos) << why;
    EXPECT_NE(why.find("[copy] user="), std::string::npos) << why;
    EXPECT_NE(offsite::MakeDestination("https://h/dav/", {}, why), nullptr);
}

}  // namespace
}  // namespace dbtool::testing
