// What a run writes in Arhiv and beside the database, as root: the history
// and the backups get main.gdb's permission bits and group whatever the
// umask, nothing is ever written or deleted through a link put in place of
// the history, a backup or the scratch database's folder, and a full disk
// leaves the history as it was.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/cli/CliFixture.h"

using namespace dbtool;
using namespace dbtool::testing;
using namespace dbtool::maintenance;
namespace stdfs = std::filesystem;

namespace {

constexpr gid_t kOtherGroup = 65534;  // nogroup: a group the tests do not run as
constexpr uid_t kOtherUser = 65534;   // nobody

class FileSafety : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        if (HasFatalFailure()) return;
        if (geteuid() != 0) GTEST_SKIP() << "needs root: links of other users, groups, mounts";
        createDatabase(database(), 2000);
        put(dir / "outside.txt", "precious");
    }
    void TearDown() override {
        if (!mounted.empty()) umount2(mounted.c_str(), MNT_DETACH);
        CliFixture::TearDown();
    }
    static mode_t modeOf(const std::string& p) {
        struct stat st {};
        lstat(p.c_str(), &st);
        return st.st_mode & 07777;
    }
    static gid_t groupOf(const std::string& p) {
        struct stat st {};
        lstat(p.c_str(), &st);
        return st.st_gid;
    }
    std::string mounted;
};

TEST_F(FileSafety, HistoryAndBackupsTakeTheDatabasesRightsWhateverTheUmask) {
    ASSERT_EQ(chown(database().c_str(), 0, kOtherGroup), 0);
    ASSERT_EQ(chmod(database().c_str(), 0640), 0);
    settings("[backup]\nverify=0\nkeep=100\n");
    for (mode_t mask : {mode_t(0000), mode_t(0077)}) {
        stdfs::remove_all(arhiv());
        const mode_t before = umask(mask);
        const Ran r = dbtool({"backup"});
        umask(before);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        const auto backups = backupsIn(arhiv());
        ASSERT_EQ(backups.size(), 1u);
        for (const std::string& f : {history(), backups[0]}) {
            EXPECT_EQ(modeOf(f), 0640u) << f << " under umask " << mask;
            EXPECT_EQ(groupOf(f), kOtherGroup) << f;
        }
    }
    // A history an older version left writable by everyone loses that.
    ASSERT_EQ(chmod(history().c_str(), 0666), 0);
    ASSERT_EQ(dbtool({"backup"}).code, 0);
    EXPECT_EQ(modeOf(history()) & S_IWOTH, 0u);
}

// The server writes the whole database into the run's own part file: from
// its first moment no wider readable than main.gdb, whatever the umask (a
// killed run leaves it so until the next run removes it).
TEST_F(FileSafety, ThePartTheServerWritesIsNeverWiderThanTheDatabase) {
    ASSERT_EQ(chown(database().c_str(), 0, kOtherGroup), 0);
    ASSERT_EQ(chmod(database().c_str(), 0640), 0);
    settings("[backup]\nverify=0\nkeep=100\n");
    stdfs::create_directories(arhiv());
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, arhiv().c_str(), IN_CREATE), 0);
    const mode_t before = umask(0022);
    const pid_t run = start({"backup"});
    umask(before);
    ASSERT_NE(run, 0);
    // Opened at its creation: the inode's rights are seen while the server writes.
    int part = -1;
    char buf[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
    while (part < 0) {
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, 200) == 0) {
            if (waitpid(run, nullptr, WNOHANG) == run) break;
            continue;
        }
        const ssize_t n = read(watch, buf, sizeof buf);
        for (ssize_t at = 0; n > 0 && at < n && part < 0;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            const std::string name = e->len ? e->name : "";
            if (name.size() > 5 && name.substr(name.size() - 5) == ".part")
                part = open((arhiv() + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    struct stat st {};
    const bool seen = part >= 0 && fstat(part, &st) == 0;
    const Ran r = finish(run);
    close(watch);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    ASSERT_TRUE(seen) << "the run's part file was not seen while the server wrote it";
    close(part);
    EXPECT_EQ(st.st_mode & 0007, 0u) << std::oct << (st.st_mode & 07777);
    if (st.st_gid != kOtherGroup) {
        EXPECT_EQ(st.st_mode & 0070, 0u) << std::oct << (st.st_mode & 07777);
    }
    EXPECT_EQ(st.st_mode & ~0640 & 07777, 0u) << std::oct << (st.st_mode & 07777);
}

// A link in place of the history: the run's line is not written through it
// (nor is a file created where it points), the run says its line is missing,
// and rotation, which learns from the history, deletes nothing.
TEST_F(FileSafety, ALinkInPlaceOfTheHistoryIsRefused) {
    settings("[backup]\nverify=0\nkeep=1\n");
    stdfs::create_directories(arhiv());
    struct Row {
        const char* what;
        std::function<void()> plant;
        const char* says;
    } rows[] = {
        {"a symbolic link", [&] { stdfs::create_symlink(dir / "outside.txt", history()); },
         "is a symbolic link: not followed"},
        {"a dangling symbolic link", [&] { stdfs::create_symlink(dir / "created.txt", history()); },
         "is a symbolic link: not followed"},
        {"a hard link", [&] { stdfs::create_hard_link(dir / "outside.txt", history()); }, "has another name as well"},
    };
    for (const Row& row : rows) {
        stdfs::remove(history());
        row.plant();
        const Ran r = dbtool({"backup"});
        EXPECT_EQ(r.code, 0) << row.what << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("history: this run's line is missing: " + history() + " " + row.says), std::string::npos)
            << row.what << "\n" << r.err;
        EXPECT_NE(r.err.find("nothing was deleted"), std::string::npos) << row.what << "\n" << r.err;
        EXPECT_EQ(readAll(dir / "outside.txt"), "precious") << row.what;
        EXPECT_FALSE(stdfs::exists(dir / "created.txt")) << row.what;
        // Nor does `history` take the refused file for no history at all.
        const Ran h = dbtool({"history"});
        EXPECT_EQ(h.code, 3) << row.what << "\n" << h.out << h.err;
        EXPECT_EQ(h.out, "") << row.what;
        EXPECT_NE(h.err.find("cannot read " + history() + " " + row.says), std::string::npos) << row.what << "\n" << h.err;
    }
    EXPECT_EQ(backupsIn(arhiv()).size(), 3u) << "rotation deleted a backup it could not know";
}

// A link in place of a backup that rotation would delete: the link's target
// is never touched.
TEST_F(FileSafety, ALinkInPlaceOfARotatedBackupIsNotFollowed) {
    settings("[backup]\nverify=0\nkeep=1\n");
    stdfs::create_directories(arhiv());
    BackupRecord old;
    old.file = arhiv() + "/old.gbk";
    old.database = database();
    old.result = kResultOk;
    old.verification = kVerifyNotRun;
    ASSERT_EQ(AppendRecord(history(), old), "");
    stdfs::create_symlink(dir / "outside.txt", old.file);
    const Ran r = dbtool({"backup"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(readAll(dir / "outside.txt"), "precious");
    EXPECT_TRUE(stdfs::is_symlink(old.file));
}

// The scratch database's folder (and Arhiv itself) as a link another user
// made: refused, nothing written where it points. One the administrator
// made is the administrator's to make.
TEST_F(FileSafety, AFolderLinkOfAnotherUserIsRefused) {
    stdfs::create_directories(dir / "target");
    stdfs::create_directories(dir / "backups");
    const std::string good = (dir / "backups" / "good.gbk").string();
    ToolResult g = runTool({"gbak", "-b", "-se", "localhost:service_mgr", database(), good});
    ASSERT_EQ(g.status, 0) << g.out;
    const std::string link = (dir / "scratch").string();
    stdfs::create_directory_symlink(dir / "target", link);

    const Ran admins = dbtool({"verify", good, "--scratch-dir", link});
    EXPECT_EQ(admins.code, 0) << admins.out << admins.err;

    ASSERT_EQ(lchown(link.c_str(), kOtherUser, kOtherGroup), 0);
    const Ran refused = dbtool({"verify", good, "--scratch-dir", link});
    EXPECT_EQ(refused.code, 5) << refused.out << refused.err;
    EXPECT_NE(refused.err.find(link + " is a symbolic link of another user's (uid 65534): not followed"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(stdfs::is_empty(dir / "target"));

    stdfs::create_directory_symlink(dir / "target", arhiv());
    ASSERT_EQ(lchown(arhiv().c_str(), kOtherUser, kOtherGroup), 0);
    const Ran backup = dbtool({"backup"});
    EXPECT_EQ(backup.code, 1) << backup.out << backup.err;
    EXPECT_NE(backup.err.find("is a symbolic link of another user's"), std::string::npos) << backup.err;
    EXPECT_TRUE(stdfs::is_empty(dir / "target"));
}

// The disk fills up just as the history is appended to (Arhiv a small tmpfs
// that the new backup fills to its last page): the earlier lines are intact,
// the run says its line is missing, its exit code is that of the backup.
TEST_F(FileSafety, AFullDiskKeepsTheHistoryAsItWas) {
    settings("[backup]\nverify=0\nkeep=100\n");
    const std::string probe = (dir / "probe.gbk").string();
    ToolResult g = runTool({"gbak", "-b", "-se", "localhost:service_mgr", database(), probe});
    ASSERT_EQ(g.status, 0) << g.out;
    const std::uintmax_t backupPages = (stdfs::file_size(probe) + 4095) / 4096;
    stdfs::create_directories(arhiv());
    if (mount("tmpfs", arhiv().c_str(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
    mounted = arhiv();
    // Earlier lines that end at a page's end: any new line needs a page.
    BackupRecord earlier;
    earlier.file = arhiv() + "/earlier.gbk";
    earlier.result = kResultFailed;
    earlier.verification = kVerifyNotRun;
    const std::size_t plain = FormatRecord(earlier).size() + 1;
    earlier.reason = std::string(4096 - plain, 'r');
    ASSERT_EQ(AppendRecord(history(), earlier), "");
    ASSERT_EQ(stdfs::file_size(history()), 4096u);
    const std::string before = readAll(history());
    // Everything else but the backup's pages taken.
    struct statvfs fsinfo {};
    ASSERT_EQ(statvfs(arhiv().c_str(), &fsinfo), 0);
    const std::uintmax_t freePages = fsinfo.f_bavail * fsinfo.f_frsize / 4096;
    ASSERT_GT(freePages, backupPages);
    put(arhiv() + "/filler", std::string((freePages - backupPages) * 4096, 'f'));

    const Ran r = dbtool({"backup"});

    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("history: this run's line is missing: " + history() + ": No space left on device"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(readAll(history()), before);
    EXPECT_EQ(backupsIn(arhiv()).size(), 1u);
}

}  // namespace
