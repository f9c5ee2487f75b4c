// Copies into folders, as a technician meets them: a good copy, a full disk,
// a drive not plugged in, a file where the folder should be, Cyrillic and
// blanks, a folder that also holds other people's files.
#include <sys/mount.h>
#include <sys/stat.h>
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
    const auto outcome = CopyBackup(database(), b.string(), archive(), s, lines);
    ASSERT_EQ(outcome.failed, 0) << joined(err);
    const auto copy = dir / "usb" / CopyFolder(database()) / b.filename();
    EXPECT_EQ(slurp(copy), slurp(b));
    ASSERT_EQ(outcome.copies.size(), 1u);
    EXPECT_EQ(outcome.copies[0].sha256, sha256sum(b));
    EXPECT_EQ(outcome.copies[0].size, sfs::file_size(b));
    EXPECT_FALSE(sfs::exists(offsite::TemporaryName(copy.string())));
    const auto recorded = offsite::ReadCopyHistory(offsite::CopyHistoryFile(archive()));
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].result, "ok");
    EXPECT_EQ(recorded[0].sha256, sha256sum(b));
    EXPECT_EQ(recorded[0].destination, (dir / "usb").string());
    EXPECT_EQ(recorded[0].target, CopyFolder(database()) + "/" + b.filename().string());
}

// Each refusal: one line that names the place, nothing created, the backup untouched.
struct Refusal {
    const char* name;
    const char* words;
    void (*prepare)(const sfs::path& root, const std::string& ours);
};

TEST_F(FolderCopy, RefusesARootThatIsNotThereOrNotAFolder) {
    const Refusal cases[] = {
        {"missing drive", "does not exist (not created", [](const sfs::path&, const std::string&) {}},
        {"a file", "is not a folder", [](const sfs::path& root, const std::string&) { std::ofstream(root) << "x"; }},
        {"a file where the machine's folder goes", "is not a folder",
         [](const sfs::path& root, const std::string& ours) {
             sfs::create_directories(root);
             std::ofstream(root / sfs::path(ours).parent_path()) << "x";
         }},
        {"a file where the database's folder goes", "is not a folder",
         [](const sfs::path& root, const std::string& ours) {
             sfs::create_directories(root / sfs::path(ours).parent_path());
             std::ofstream(root / ours) << "x";
         }},
    };
    const auto b = backup("b.gbk", 100000);
    const std::string before = slurp(b);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto root = dir / (std::string("dest ") + c.name) / "sub";
        sfs::create_directories(root.parent_path());
        c.prepare(root, CopyFolder(database()));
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
        const auto outcome = CopyBackup(database(), b.string(), archive(), s, lines);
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
    const auto outcome = CopyBackup(database(), b.string(), archive(), s, lines);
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
    const auto outcome = CopyBackup(database(), b.string(), archive(), s, lines);
    ASSERT_EQ(outcome.failed, 0) << joined(err);
    EXPECT_EQ(sha256sum(root / CopyFolder(database()) / b.filename()), sha256sum(b));
    EXPECT_NE(joined(out).find("Архив 24.12.2026 10-00.gbk"), std::string::npos);
}

TEST_F(FolderCopy, RotationThereRemovesOnlyItsOwnOldCopies) {
    const auto root = dir / "nas";
    const auto mine = root / CopyFolder(database());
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
        ASSERT_EQ(CopyBackup(database(), made.back().string(), archive(), s, lines).failed, 0) << joined(err);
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

// A local name used again (several runs in one second, [backup] keep=1 freed
// it) while the place still holds the older copy, or someone's own file of
// that name: nothing there is replaced, the new backup is copied all the same
// under the next free name, and rotation knows it by that name.
TEST_F(FolderCopy, ANameUsedAgainGetsTheNextFreeNameThere) {
    const auto mine = dir / "dest" / CopyFolder(database());
    sfs::create_directories(mine);
    std::ofstream(mine / "hand.gbk") << "someone's own";
    CopySettings s;
    s.to = {(dir / "dest").string()};
    s.keep = 1;
    auto b = backup("hand.gbk", 5000);
    ASSERT_EQ(CopyBackup(database(), b.string(), archive(), s, lines).failed, 0) << joined(err);
    EXPECT_EQ(slurp(mine / "hand.gbk"), "someone's own");
    EXPECT_EQ(slurp(mine / "hand (2).gbk"), slurp(b));

    b = backup("same.gbk", 6000);
    ASSERT_EQ(CopyBackup(database(), b.string(), archive(), s, lines).failed, 0) << joined(err);
    const std::string first = slurp(mine / "same.gbk");
    EXPECT_EQ(first, slurp(b));
    b = backup("same.gbk", 7000);  // another backup under the freed name
    ASSERT_EQ(CopyBackup(database(), b.string(), archive(), s, lines).failed, 0) << joined(err);
    EXPECT_EQ(slurp(mine / "same (2).gbk"), slurp(b));
    EXPECT_EQ(offsite::ReadCopyHistory(offsite::CopyHistoryFile(archive())).back().target,
              CopyFolder(database()) + "/same (2).gbk");
    // keep=1: the older copies of ours went, the hand-made file stays.
    EXPECT_FALSE(sfs::exists(mine / "same.gbk"));
    EXPECT_FALSE(sfs::exists(mine / "hand (2).gbk"));
    EXPECT_EQ(slurp(mine / "hand.gbk"), "someone's own");
    EXPECT_TRUE(err.empty()) << joined(err);
}

// Two databases of one computer, in folders of the same name, backed up in
// the same second to one place: each copy has a folder of its own.
TEST_F(FolderCopy, TwoDatabasesOfOneComputerDoNotMeetThere) {
    sfs::create_directories(dir / "dest");
    CopySettings s;
    s.to = {(dir / "dest").string()};
    std::vector<std::string> folders;
    for (const char* shop : {"first", "second"}) {
        const auto db = dir / shop / "Frontol" / "main.gdb";
        sfs::create_directories(db.parent_path() / "Arhiv");
        std::ofstream(db) << shop;
        const auto b = db.parent_path() / "Arhiv" / "25.12.2026 18_32_45.gbk";
        std::ofstream(b) << "backup of " << shop;
        const auto outcome = CopyBackup(db.string(), b.string(), (db.parent_path() / "Arhiv").string(), s, lines);
        ASSERT_EQ(outcome.failed, 0) << joined(err);
        folders.push_back(CopyFolder(db.string()));
        EXPECT_EQ(slurp(dir / "dest" / folders.back() / b.filename()), "backup of " + std::string(shop));
    }
    EXPECT_NE(folders[0], folders[1]);
    for (const auto& f : folders) EXPECT_EQ(sfs::path(f).filename().string().rfind("Frontol-", 0), 0u) << f;
    EXPECT_EQ(sfs::path(folders[0]).parent_path(), sfs::path(folders[1]).parent_path()) << "one computer";
}

// The copy history is the backup history's kind of file: never written
// through a link, the database's rights whatever the umask, and rotation
// acts only on lines that name a good copy in this database's own folder.
TEST_F(FolderCopy, TheCopyHistoryCannotBeTurnedAgainstAnything) {
    const auto root = dir / "dest";
    const auto mine = root / CopyFolder(database());
    sfs::create_directories(mine);
    CopySettings s;
    s.to = {root.string()};
    s.keep = 1;
    const std::string history = offsite::CopyHistoryFile(archive());

    // A link in the history's place: refused, its target neither made nor written.
    sfs::create_symlink(dir / "elsewhere.jsonl", history);
    auto b = backup("linked.gbk", 3000);
    EXPECT_EQ(CopyBackup(database(), b.string(), archive(), s, lines).failed, 1);
    EXPECT_FALSE(sfs::exists(dir / "elsewhere.jsonl"));
    EXPECT_NE(joined(err).find("symbolic link"), std::string::npos) << joined(err);
    sfs::remove(history);
    sfs::remove(mine / "linked.gbk");
    err.clear();

    // Under umask 000 the new history still has main.gdb's rights (0640).
    const mode_t was = umask(0);
    b = backup("first.gbk", 3000);
    const auto outcome = CopyBackup(database(), b.string(), archive(), s, lines);
    umask(was);
    ASSERT_EQ(outcome.failed, 0) << joined(err);
    EXPECT_EQ(sfs::status(history).permissions(), sfs::status(database()).permissions());

    // Lines someone added: each names a file that is there, none may go.
    const std::string host = sfs::path(CopyFolder(database())).parent_path().string();
    const std::string ours = CopyFolder(database());
    std::ofstream(root / host / "foreign.gbk") << "x";
    std::ofstream(root / "top.gbk") << "x";
    sfs::create_directories(mine / "sub");
    std::ofstream(mine / "sub" / "deep.gbk") << "x";
    std::ofstream(mine / "notes.txt") << "x";
    std::ofstream(mine / "failed.gbk") << "x";
    sfs::create_directories(root / host / "Other-00000000");
    std::ofstream(root / host / "Other-00000000" / "x.gbk") << "x";
    const std::vector<std::pair<std::string, std::string>> forged = {
        {host + "/foreign.gbk", "ok"},       {ours + "/../../top.gbk", "ok"}, {(root / "top.gbk").string(), "ok"},
        {ours + "/sub/deep.gbk", "ok"},      {ours + "/notes.txt", "ok"},     {ours + "/failed.gbk", "failed"},
        {host + "/Other-00000000/x.gbk", "ok"}, {ours + "\\..\\..\\top.gbk", "ok"},
    };
    {
        std::ofstream add(history, std::ios::app);
        for (const auto& [target, result] : forged) {
            offsite::CopyRecord r;
            r.destination = root.string();
            r.file = b.string();
            r.target = target;
            r.result = result;
            add << offsite::FormatCopyRecord(r) << "\n";
        }
    }
    b = backup("second.gbk", 3000);
    ASSERT_EQ(CopyBackup(database(), b.string(), archive(), s, lines).failed, 0) << joined(err);
    EXPECT_FALSE(sfs::exists(mine / "first.gbk")) << "the older copy of ours goes (keep=1)";
    EXPECT_TRUE(sfs::exists(mine / "second.gbk"));
    for (const auto& f : {root / host / "foreign.gbk", root / "top.gbk", mine / "sub" / "deep.gbk", mine / "notes.txt",
                          mine / "failed.gbk", root / host / "Other-00000000" / "x.gbk"})
        EXPECT_TRUE(sfs::exists(f)) << f;
    EXPECT_NE(joined(out).find("deleted at " + root.string() + ": " + ours + "/first.gbk"), std::string::npos)
        << joined(out);
    // Lines whose target leaves the layout are not even read.
    std::vector<std::string> read;
    for (const auto& r : offsite::ReadCopyHistory(history)) read.push_back(r.target);
    EXPECT_EQ(read, (std::vector<std::string>{ours + "/first.gbk", ours + "/notes.txt", ours + "/failed.gbk",
                                              host + "/Other-00000000/x.gbk", ours + "/second.gbk"}));
}

// The copies and the folders made for them are no wider than the backup: a
// 0640 backup gives 0750 folders and a 0640 copy, whatever the umask.
TEST_F(FolderCopy, CopiesAreNoWiderThanTheBackup) {
    const auto b = backup("narrow.gbk", 3000);
    sfs::permissions(b, sfs::perms::owner_read | sfs::perms::owner_write | sfs::perms::group_read);
    sfs::create_directories(dir / "dest");
    CopySettings s;
    s.to = {(dir / "dest").string()};
    const mode_t was = umask(0);
    const auto outcome = CopyBackup(database(), b.string(), archive(), s, lines);
    umask(was);
    ASSERT_EQ(outcome.failed, 0) << joined(err);
    const auto mine = dir / "dest" / CopyFolder(database());
    using P = sfs::perms;
    EXPECT_EQ(sfs::status(mine / "narrow.gbk").permissions(), P::owner_read | P::owner_write | P::group_read);
    for (const auto& f : {mine, mine.parent_path()})
        EXPECT_EQ(sfs::status(f).permissions(), P::owner_all | P::group_read | P::group_exec) << f;
}

// Someone who may write the place puts a link where our folder goes: a run
// as root does not follow it.
TEST_F(FolderCopy, AnotherUsersLinkBelowThePlaceIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "a link of another user's needs root to make";
    const auto root = dir / "dest";
    const auto mine = root / CopyFolder(database());
    sfs::create_directories(mine.parent_path());
    sfs::create_directories(dir / "elsewhere");
    sfs::create_directory_symlink(dir / "elsewhere", mine);
    ASSERT_EQ(lchown(mine.c_str(), 65534, 65534), 0) << std::strerror(errno);
    CopySettings s;
    s.to = {root.string()};
    EXPECT_EQ(CopyBackup(database(), backup("b.gbk", 3000).string(), archive(), s, lines).failed, 1);
    EXPECT_NE(joined(err).find("is a symbolic link of another user's: not followed"), std::string::npos) << joined(err);
    EXPECT_TRUE(sfs::is_empty(dir / "elsewhere"));
}

// A run killed mid-copy (SIGKILL, a power cut) leaves its temporary file; the
// next good copy there deletes it, and only a leftover of a process that is
// gone: a live run's copy and anyone else's file stay.
TEST_F(FolderCopy, AKilledCopysLeftoverGoesWithTheNextCopy) {
    const auto mine = dir / "dest" / CopyFolder(database());
    sfs::create_directories(mine);
    const auto at = [&](const std::string& name) { return (mine / name).string(); };
    const std::string dead = at("old.gbk.dbtool-" + std::to_string(endedProcess()) + ".partial");
    const std::string live = at("live.gbk.dbtool-" + std::to_string(getppid()) + ".partial");
    std::ofstream(dead) << "cut short";
    std::ofstream(live) << "still being written";
    std::ofstream(at("someone.partial")) << "not ours";
    CopySettings s;
    s.to = {(dir / "dest").string()};
    ASSERT_EQ(CopyBackup(database(), backup("next.gbk", 4000).string(), archive(), s, lines).failed, 0) << joined(err);
    EXPECT_FALSE(sfs::exists(dead));
    EXPECT_TRUE(sfs::exists(live));
    EXPECT_TRUE(sfs::exists(at("someone.partial")));
    EXPECT_NE(joined(out).find(sfs::path(dead).filename().string() + " (left by a copy that was cut short)"),
              std::string::npos)
        << joined(out);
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
    const auto outcome = CopyBackup(database(), b.string(), archive(), s, lines);
    EXPECT_EQ(outcome.failed, 1);
    ASSERT_EQ(outcome.copies.size(), 1u);
    EXPECT_EQ(outcome.copies[0].reason, offsite::kCopyStopped);
    EXPECT_TRUE(sfs::is_empty(dir / "first" / CopyFolder(database()))) << "not even the temporary file";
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
