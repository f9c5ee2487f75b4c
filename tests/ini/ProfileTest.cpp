// The profile-string case table against our POSIX implementation, the POSIX-only
// guarantees of a write (atomic replacement, modes, owners, FIFOs), and the INI file object.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/ini/IniFile.h"
#include "platform/ini/Profile.h"
#include "tests/ini/ProfileCases.h"

namespace dbtool::profile_cases {
// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }
}  // namespace dbtool::profile_cases

namespace {

using namespace dbtool;
using profile_cases::Call;
using profile_cases::ProfileCase;
using profile_cases::Setup;

// Serves as both user id and group id in the tests that drop privileges or change a file's owner.
constexpr uid_t kNobody = 65534;

// ---- small helpers ----

std::string slurp(const std::string& path) {
    // A file that cannot be opened gives an empty string, just as an empty file does, so a test
    // that must tell the two apart also calls exists or lists the directory.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns void because gtest's ASSERT macros need it. A failed ASSERT leaves only this function,
// so a caller that must stop as well has to check HasFatalFailure.
void spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

// lstat does not follow links, so a symlink with no target still counts as existing.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The mask drops the file type bits, so a regular file with mode 0640 compares equal to 0640
// rather than 0100640. stat follows links, and if it fails the zeroed struct makes the result 0
// besides the recorded failure.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Names come in the order readdir gives, which is not sorted, so callers compare against lists of
// at most one name. A directory that cannot be opened gives an empty list.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Hidden files in `dir`: a temporary file left behind would be one.
std::vector<std::string> leftovers(const std::string& dir) {
    // This works because the case table's own fixtures (t.ini, ro, f, a, target.ini) have no names
    // that start with a dot.
    std::vector<std::string> hidden;
    for (const auto& n : entries(dir))
        if (n[0] == '.') hidden.push_back(n);
    return hidden;
}

// Up to 80 bytes are shown whole. A string of 2000 bytes becomes its first 40 bytes, "...(2000
// bytes)..." and its last 20, so a difference at either end still shows.
std::string shorten(const std::string& s) {
    if (s.size() <= 80) return s;
    return s.substr(0, 40) + "...(" + std::to_string(s.size()) + " bytes)..." + s.substr(s.size() - 20);
}

// A fresh directory, removed with everything in it (permissions restored first).
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset; without that check the directory would be made directly
        // under the root.
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/dbtool-ini-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer with
        // a terminating NUL.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
        path_ = buf.data();
    }
    ~TempDir() {
        // Errors go into ec and are dropped, because an exception that leaves a destructor ends
        // the whole test program.
        std::error_code ec;
        ::chmod(path_.c_str(), 0700);
        // The iterator enters a directory only when it is incremented past it, so the chmod in the
        // body comes early enough to let it into a directory that a test had locked. Directories
        // also need their write bit back before remove_all can delete what they hold.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            // chmod follows links, so without this skip it would change the mode of whatever the
            // link points to, which may lie outside this directory.
            if (it->is_symlink(ec)) continue;
            ::chmod(it->path().c_str(), it->is_directory(ec) ? 0700 : 0600);
        }
        std::filesystem::remove_all(path_, ec);
    }
    // A copy would share the path, and the first of the two to be destroyed would delete the
    // directory under the other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Plain joining of text: the name may hold slashes, as in "home/.config", and nothing is
    // created.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// gtest builds a new fixture object for each test, so no test sees files from another.
class IniTest : public ::testing::Test {
protected:
    TempDir dir;
};

// Runs `f` in a child process under the user nobody and returns what it returned; nullopt when
// the privileges cannot be dropped. Used when root would ignore the permission bits a case needs.
std::optional<std::string> runAsNobody(const std::function<std::string()>& f) {
    // The child has its own copy of memory, so the result has to come back through a pipe.
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        // The groups must go before the user id: once setuid has succeeded the process no longer
        // has the right to change them. Any non-zero exit code reaches the caller as nullopt.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(77);
        // gtest failures recorded in here would stay in the child and be lost, so f has to return
        // what is to be checked. The child leaves through _exit so that it does not run the
        // parent's exit handlers or flush copied output buffers a second time.
        std::string r = f();
        const char* p = r.data();
        std::size_t n = r.size();
        // write may take only part of the data, so the loop goes on with the rest.
        while (n > 0) {
            ssize_t w = ::write(fds[1], p, n);
            if (w <= 0) ::_exit(1);
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent's copy of the write end is closed by now; while it stayed open, read would never
    // report the end of the data. Reading comes before waitpid because a child with more output
    // than the pipe holds would block in write and never exit.
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Output from a child that failed or was killed may be incomplete, so it is thrown away.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

// Runs `f` as it is, or as nobody when we are root: the caller then skips when that fails.
std::optional<std::string> runWithPermissionBits(const std::function<std::string()>& f) {
    // f may run here or in a child, so callers can rely only on the returned string and on changes
    // to files, not on variables that f sets.
    if (::geteuid() != 0) return f();
    return runAsNobody(f);
}

// ---- the case table ----

struct Prepared {
    std::string path;     // what the call gets
    std::string content;  // where the file's bytes are checked afterwards
};

// Fills p instead of returning it, because the ASSERT macros need a void function. The caller
// checks HasFatalFailure before it uses p.
void prepare(const ProfileCase& c, const TempDir& d, Prepared& p, bool forNobody) {
    p.path = d / "t.ini";
    p.content = p.path;
    switch (c.setup) {
        case Setup::NoFile: break;
        case Setup::File: spit(p.path, c.before); break;
        case Setup::Directory: ASSERT_EQ(::mkdir(p.path.c_str(), 0755), 0); break;
        case Setup::Unreadable:
            // The bytes are written first, while the mode still allows it; the same order holds in
            // the read-only setups below.
            spit(p.path, c.before);
            ::chmod(p.path.c_str(), 0);
            break;
        case Setup::ReadOnlyFile:
            spit(p.path, c.before);
            ::chmod(p.path.c_str(), 0444);
            break;
        case Setup::ReadOnlyDir: {
            std::string ro = d / "ro";
            ASSERT_EQ(::mkdir(ro.c_str(), 0755), 0);
            p.path = p.content = ro + "/t.ini";
            spit(p.path, c.before);
            ::chmod(p.path.c_str(), 0666);  // only the directory stops the write
            ::chmod(ro.c_str(), 0555);
            break;
        }
        case Setup::ParentIsFile:
            spit(d / "f", "x");
            // The path runs through the regular file f, so looking it up fails for root too.
            p.path = p.content = d / "f/t.ini";
            break;
        // Neither a nor a/b is created here; making them is up to the call under test.
        case Setup::MissingParents: p.path = p.content = d / "a/b/t.ini"; break;
        case Setup::Symlink:
            spit(d / "target.ini", c.before);
            // A relative link target is resolved from the link's own directory, so this one leads
            // to target.ini beside it. The call gets the link while the bytes are checked in the
            // target.
            ASSERT_EQ(::symlink("target.ini", p.path.c_str()), 0);
            p.content = d / "target.ini";
            break;
    }
    // mkdtemp makes the directory with mode 0700 for its owner, here root. Nobody could not even
    // pass through it, and the case would then fail for a reason other than the one it sets up.
    if (forNobody) ::chmod(d.path().c_str(), 0777);
}

class ProfileCaseTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileCaseTest, Runs) {
    const ProfileCase& c = GetParam();
    SCOPED_TRACE(c.note);
    const bool needsNonRoot = profile_cases::has(c, profile_cases::kNeedsNonRoot);
    TempDir d;
    Prepared p;
    // Opens the directory to other users only when the call will really run as nobody.
    prepare(c, d, p, needsNonRoot && ::geteuid() == 0);
    if (HasFatalFailure()) return;

    // Both kinds of call are reduced to a string, with "1" or "0" for a write, so that the result
    // can pass through the pipe of runAsNobody.
    auto call = [&]() -> std::string {
        if (c.call == Call::Read) return profile::readString(p.path, c.section, c.key, c.arg);
        return profile::writeString(p.path, c.section, c.key, c.arg) ? "1" : "0";
    };
    std::optional<std::string> result = needsNonRoot ? runWithPermissionBits(call) : std::optional(call());
    if (!result) GTEST_SKIP() << "running as root and cannot drop to user nobody; permission bits would be ignored";

    if (c.call == Call::Read) {
        EXPECT_EQ(*result, c.expected) << "got " << shorten(*result) << ", expected " << shorten(c.expected);
        // A read never changes anything.
        if (c.setup == Setup::File) {
            EXPECT_EQ(slurp(p.path), c.before);
        }
        // Reading a file that is not there must not create it.
        EXPECT_FALSE(c.setup == Setup::NoFile && exists(p.path));
        return;
    }

    EXPECT_EQ(*result, c.ok ? "1" : "0");
    // NoFile and MissingParents start without a file, so a failed write there has no old contents
    // to compare.
    const bool fileBefore = c.setup != Setup::NoFile && c.setup != Setup::MissingParents &&
                            profile_cases::hasFileAfter(c.setup);
    if (c.setup == Setup::Unreadable) ::chmod(p.content.c_str(), 0600);  // so that we can check it
    // Contents are compared after a write that should succeed, and also after a refused write to a
    // file that was already there. In the second case c.after states what must still be in it.
    if (profile_cases::hasFileAfter(c.setup) && (c.ok || fileBefore)) {
        std::string after = slurp(p.content);
        EXPECT_EQ(after, c.after) << "file holds " << shorten(after);
    } else if (!c.ok && !fileBefore && c.setup != Setup::Directory && c.setup != Setup::ParentIsFile) {
        EXPECT_FALSE(exists(p.path)) << "a failed write created the file";
    }
    if (c.setup == Setup::Directory) {
        EXPECT_TRUE(std::filesystem::is_directory(p.path));
    }
    if (c.setup == Setup::ParentIsFile) {
        EXPECT_EQ(slurp(d / "f"), "x");
    }
    // Renaming a new file over the link would leave a regular file here and the target unchanged,
    // so the link is checked as well as the bytes.
    if (c.setup == Setup::Symlink) {
        EXPECT_TRUE(std::filesystem::is_symlink(p.path)) << "the link was replaced";
    }
    // Reads the written file back through the same API, which shows that what the writer produced
    // is also understood by the reader.
    for (const auto& r : c.rereads) {
        EXPECT_EQ(profile::readString(p.path, r.section, r.key, r.def), r.expected)
            << "reread [" << r.section << "] " << r.key;
    }

    // Looks beside the real file, which for ReadOnlyDir is ro and not the top directory. If that
    // directory does not exist or is a regular file, entries gives an empty list and the check
    // passes.
    std::string iniDir = p.content.substr(0, p.content.find_last_of('/'));
    EXPECT_EQ(leftovers(iniDir), std::vector<std::string>{}) << "temporary files left in " << iniDir;
    EXPECT_EQ(leftovers(d.path()), std::vector<std::string>{});
}

// The case names become part of the gtest names, so they must be unique and use only ASCII
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ProfileCaseTest, ::testing::ValuesIn(profile_cases::profileCases()),
                         [](const ::testing::TestParamInfo<ProfileCase>& info) { return info.param.name; });

TEST(ProfileCases, NamesAreUniqueAndEveryRuleIsCovered) {
    std::set<std::string> names;
    int reads = 0, writes = 0;
    for (const auto& c : profile_cases::profileCases()) {
        EXPECT_TRUE(names.insert(c.name).second) << "duplicate " << c.name;
        (c.call == Call::Read ? reads : writes)++;
        // A read case flagged kWineDiffers must carry a Wine result that is not the expected one;
        // if the two are equal, the flag or the value is wrong. Writes are exempt.
        if (profile_cases::has(c, profile_cases::kWineDiffers) && c.call == Call::Read) {
            EXPECT_NE(c.wine, c.expected) << c.name << ": say what Wine returns";
        }
    }
    // Lower bounds, so that new cases need no change here but losing a large part of the table is
    // noticed.
    EXPECT_GT(reads, 50);
    EXPECT_GT(writes, 40);
}

// ---- what only POSIX has to show ----

TEST_F(IniTest, WriteKeepsTheFilesMode) {
    std::string path = dir / "t.ini";
    spit(path, "[S]\r\nK=old\r\n");
    // 0640 differs from the 0600 that a new file gets, so a replacement that did not take over the
    // old mode would show.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(profile::writeString(path, "S", "K", "v"));
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(slurp(path), "[S]\r\nK=v\r\n");
}

TEST_F(IniTest, ANewFileIsItsOwnersAloneWhateverTheUmask) {
    // It may come to hold the server's password.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        // Without the unlink, the later rounds would rewrite an existing file and test that its
        // mode is kept instead.
        std::string path = dir / "t.ini";
        ::unlink(path.c_str());
        // The umask belongs to the whole process, so it is put back before the ASSERT can leave
        // the test. With a mask of 0 nothing is filtered out, so 0600 then has to come from the
        // writer itself.
        mode_t old = ::umask(mask);
        bool ok = profile::writeString(path, "S", "K", "v");
        ::umask(old);
        ASSERT_TRUE(ok);
        EXPECT_EQ(modeOf(path), 0600u) << std::oct << mask;
    }
}

TEST_F(IniTest, WriteKeepsTheFilesOwnerWhenRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
    std::string path = dir / "t.ini";
    spit(path, "[S]\r\nK=old\r\n");
    // A replacement file made by root would belong to root, so the owner and group must be carried
    // over explicitly.
    ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    ASSERT_TRUE(profile::writeString(path, "S", "K", "v"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, static_cast<gid_t>(kNobody));
}

TEST_F(IniTest, CreatesTheWholeDirectoryChainPrivate) {
    std::string path = dir / "home/.config/dbtool/dbtool.ini";
    ASSERT_TRUE(profile::writeString(path, "frmMain", "DE", "/srv/base"));
    // The three directories are missing at first, and each new level must be 0700, not just the
    // last.
    EXPECT_EQ(modeOf(dir / "home"), 0700u);
    EXPECT_EQ(modeOf(dir / "home/.config"), 0700u);
    EXPECT_EQ(modeOf(dir / "home/.config/dbtool"), 0700u);
    EXPECT_EQ(slurp(path), "[frmMain]\r\nDE=/srv/base\r\n");
}

TEST_F(IniTest, ExistingDirectoriesAreLeftAsTheyAre) {
    ASSERT_EQ(::mkdir((dir / "cfg").c_str(), 0755), 0);
    ASSERT_TRUE(profile::writeString(dir / "cfg/dbtool/dbtool.ini", "S", "K", "v"));
    EXPECT_EQ(modeOf(dir / "cfg"), 0755u);
    EXPECT_EQ(modeOf(dir / "cfg/dbtool"), 0700u);
}

TEST_F(IniTest, RelativePathIsTheWorkingDirectory) {
    // The working directory is shared by the whole process, so it is restored before the results
    // are checked. The bare name has no slash, so the writer must cope with a path that has no
    // directory part.
    std::string cwd = std::filesystem::current_path();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    bool ok = profile::writeString("rel.ini", "S", "K", "v");
    std::string value = profile::readString("rel.ini", "S", "K", "dflt");
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(value, "v");
    EXPECT_EQ(slurp(dir / "rel.ini"), "[S]\r\nK=v\r\n");
}

// A full disk (here: the file size limit) while the new contents are written: the write
// reports failure, the old file is whole and no temporary file is left.
TEST_F(IniTest, FullDiskLeavesTheOldFileWhole) {
    std::string path = dir / "t.ini";
    const std::string before = "[setup]\r\nfadmin=C:\\x.exe\r\n[frmMain]\r\nDE=C:\\Base\r\n";
    spit(path, before);
    // The limit is set in a child because it applies to a whole process, and an ordinary user
    // cannot raise a lowered hard limit again.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Writing past 512 bytes would normally kill the process with SIGXFSZ. With the signal
        // ignored the write call fails with an error instead, which the 2000-byte value is sure to
        // provoke.
        struct rlimit lim {512, 512};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(3);
        // The exit code is turned round: 0 means the write failed as wanted, 1 that it went
        // through, and 3 that the limit could not be set.
        bool ok = profile::writeString(path, "frmMain", "FE", std::string(2000, 'f'));
        ::_exit(ok ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "setrlimit failed";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed";
    EXPECT_EQ(slurp(path), before);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"t.ini"});
}

// Readers never see a half-written file: while one process rewrites the file over and over,
// another reads it and always finds one of the complete values.
TEST_F(IniTest, ReadersNeverSeeAHalfWrittenFile) {
    std::string path = dir / "t.ini";
    // Both values are below the 2047 bytes a read returns, so they come back whole, and any
    // mixture or shortened value equals neither.
    const std::string a(1500, 'a'), b(1500, 'b');
    ASSERT_TRUE(profile::writeString(path, "S", "K", a));
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (int i = 0; i < 300; ++i)
            if (!profile::writeString(path, "S", "K", i % 2 ? a : b)) ::_exit(1);
        ::_exit(0);
    }
    int bad = 0, reads = 0;
    int status = 0;
    // waitpid with WNOHANG returns 0 while the child runs, so reading goes on for just as long as
    // the child writes. The call that ends the loop also collects the child and fills status.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        std::string v = profile::readString(path, "S", "K", "missing");
        ++reads;
        // The default "missing" counts as bad too, so a moment in which the file does not exist
        // would also be caught.
        if (v != a && v != b) ++bad;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"t.ini"});
}

TEST_F(IniTest, FifoAtThePathNeitherBlocksNorIsWritten) {
    std::string path = dir / "t.ini";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto start = std::chrono::steady_clock::now();
    // Opening a FIFO for reading normally waits until a writer comes, and there is none here.
    EXPECT_EQ(profile::readString(path, "S", "K", "dflt"), "dflt");
    EXPECT_FALSE(profile::writeString(path, "S", "K", "v"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    // The FIFO must still be one: a write that renamed a regular file over it would fail here.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(IniTest, DanglingSymlinkIsNotWritten) {
    std::string path = dir / "t.ini";
    // The directory nowhere is missing as well, so the link has nothing to lead to. The read falls
    // back to its default and the write must neither create the target nor replace the link.
    ASSERT_EQ(::symlink("nowhere/x.ini", path.c_str()), 0);
    EXPECT_EQ(profile::readString(path, "S", "K", "dflt"), "dflt");
    EXPECT_FALSE(profile::writeString(path, "S", "K", "v"));
    EXPECT_TRUE(std::filesystem::is_symlink(path));
}

// The documented example file: the user's section setup, then the first save
// of DE and FE, then a later save that rewrites both in place.
TEST_F(IniTest, SpecExampleFile) {
    std::string path = dir / "DBTOOL.INI";
    const std::string setup =
        "[setup]\r\nfadmin=C:\\Program Files\\ATOL\\Frontol\\BIN\\FrontolAdmin.exe\r\nuser_name=SYSDBA\r\n"
        "password=masterkey\r\n";
    spit(path, setup);
    // The section does not exist yet, so it is added after the user's text, which must stay byte
    // for byte as it was.
    ASSERT_TRUE(profile::writeString(path, "frmMain", "DE", "C:\\Base"));
    ASSERT_TRUE(profile::writeString(path, "frmMain", "FE", "C:\\Base\\Arhiv\\21.12.2014 11_05_33.gbk"));
    EXPECT_EQ(slurp(path), setup + "[frmMain]\r\nDE=C:\\Base\r\nFE=C:\\Base\\Arhiv\\21.12.2014 11_05_33.gbk\r\n");
    ASSERT_TRUE(profile::writeString(path, "frmMain", "DE", "D:\\Other"));
    // An empty value keeps the key as "FE=" and does not delete it. The last read uses the default
    // "FE", so an empty result proves that the key was found.
    ASSERT_TRUE(profile::writeString(path, "frmMain", "FE", ""));
    EXPECT_EQ(slurp(path), setup + "[frmMain]\r\nDE=D:\\Other\r\nFE=\r\n");
    EXPECT_EQ(profile::readString(path, "setup", "user_name", "SYSDBA"), "SYSDBA");
    EXPECT_EQ(profile::readString(path, "setup", "password", ""), "masterkey");
    EXPECT_EQ(profile::readString(path, "frmMain", "FE", "FE"), "");
}

TEST_F(IniTest, ManyWritesAllReadBack) {
    std::string path = dir / "t.ini";
    // The second round overwrites the values of the first: S4/K9 holds 49 and then 149. The reads
    // below therefore expect 100 plus the rest, and they use lower-case names to show that case
    // does not matter.
    for (int round = 0; round < 2; ++round)
        for (int s = 0; s < 5; ++s)
            for (int k = 0; k < 10; ++k)
                ASSERT_TRUE(profile::writeString(path, "S" + std::to_string(s), "K" + std::to_string(k),
                                                 std::to_string(round * 100 + s * 10 + k)));
    for (int s = 0; s < 5; ++s)
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(profile::readString(path, "s" + std::to_string(s), "k" + std::to_string(k), "?"),
                      std::to_string(100 + s * 10 + k));
    std::string file = slurp(path);
    // One opening bracket for each of the five sections shows that no section was added twice.
    EXPECT_EQ(std::count(file.begin(), file.end(), '['), 5);
    // rfind with position 0 can match only at the very start, so this tests what the file begins
    // with.
    EXPECT_EQ(file.rfind("[S0]\r\nK0=100\r\nK1=101\r\n", 0), 0u) << shorten(file);
}

// ---- the INI file object ----

TEST_F(IniTest, ReadIntegerWholeTextMustBeANumber) {
    std::string path = dir / "t.ini";
    spit(path,
         "[N]\r\n"
         "dec=42\r\nneg=-5\r\nplus=+3\r\nzero=0\r\nhex=0x10\r\nhexup=0X1f\r\nhexneg=-0x10\r\n"
         "max=2147483647\r\nmin=-2147483648\r\nover=2147483648\r\nunder=-2147483649\r\n"
         "hexall=0xFFFFFFFF\r\nhexmin=0x80000000\r\nhexover=0x100000000\r\n"
         "mixed=12abc\r\nword=abc\r\nempty=\r\nblank= 7 \r\nquoted=\"42\"\r\ninner=1 2\r\n"
         "twice=0x0x10\r\nhexonly=0x\r\nsign=-\r\nsigns=--1\r\nhexbad=0x1g\r\ndollar=$10\r\nfloat=1.5\r\n"
         "lead0=007\r\nhuge=99999999999999999999999\r\n");
    IniFile ini(path);
    // None of the values in the file is -77, so getting it back can only mean that the default was
    // used.
    const int d = -77;
    EXPECT_EQ(ini.readInteger("N", "dec", d), 42);
    EXPECT_EQ(ini.readInteger("N", "neg", d), -5);
    EXPECT_EQ(ini.readInteger("N", "plus", d), 3);
    EXPECT_EQ(ini.readInteger("N", "zero", d), 0);
    EXPECT_EQ(ini.readInteger("N", "hex", d), 16);
    EXPECT_EQ(ini.readInteger("N", "hexup", d), 31);
    EXPECT_EQ(ini.readInteger("N", "hexneg", d), -16);
    EXPECT_EQ(ini.readInteger("N", "max", d), INT_MAX);
    EXPECT_EQ(ini.readInteger("N", "min", d), INT_MIN);
    // One above INT_MAX: a decimal number outside the range gives the default and does not wrap,
    // unlike the hexadecimal values below.
    EXPECT_EQ(ini.readInteger("N", "over", d), d);
    EXPECT_EQ(ini.readInteger("N", "under", d), d);
    EXPECT_EQ(ini.readInteger("N", "hexall", d), -1);  // Delphi: hexadecimal wraps into the 32 bits
    EXPECT_EQ(ini.readInteger("N", "hexmin", d), INT_MIN);
    // Needs 33 bits, so even the wrapping of hexadecimal does not apply.
    EXPECT_EQ(ini.readInteger("N", "hexover", d), d);
    // StrToIntDef: the whole text must be a number (GetPrivateProfileInt would give 12 here).
    EXPECT_EQ(ini.readInteger("N", "mixed", d), d);
    EXPECT_EQ(ini.readInteger("N", "word", d), d);
    EXPECT_EQ(ini.readInteger("N", "empty", d), d);
    EXPECT_EQ(ini.readInteger("N", "blank", d), 7);    // the read trims the value
    EXPECT_EQ(ini.readInteger("N", "quoted", d), 42);  // and drops the quotes
    EXPECT_EQ(ini.readInteger("N", "inner", d), d);
    EXPECT_EQ(ini.readInteger("N", "twice", d), d);
    EXPECT_EQ(ini.readInteger("N", "hexonly", d), d);
    EXPECT_EQ(ini.readInteger("N", "sign", d), d);
    EXPECT_EQ(ini.readInteger("N", "signs", d), d);
    EXPECT_EQ(ini.readInteger("N", "hexbad", d), d);
    EXPECT_EQ(ini.readInteger("N", "dollar", d), d);  // only 0x/0X mark hexadecimal
    EXPECT_EQ(ini.readInteger("N", "float", d), d);
    EXPECT_EQ(ini.readInteger("N", "lead0", d), 7);
    EXPECT_EQ(ini.readInteger("N", "huge", d), d);
    EXPECT_EQ(ini.readInteger("N", "missing", d), d);
    EXPECT_EQ(ini.readInteger("Missing", "dec", d), d);
    EXPECT_EQ(IniFile(dir / "none.ini").readInteger("N", "dec", 5), 5);
}

TEST(ParseIniInteger, OnlyDigitsOfTheBase) {
    // These calls skip the profile read, which would trim blanks and quotes. That is why " 5"
    // fails here although "blank= 7 " gives 7 through readInteger.
    const int d = -77;
    EXPECT_EQ(parseIniInteger("\t5", d), d);
    EXPECT_EQ(parseIniInteger(" 5", d), d);
    EXPECT_EQ(parseIniInteger("5 ", d), d);
    EXPECT_EQ(parseIniInteger("0x 5", d), d);
    // A sign may stand only before the prefix: -0x10 is -16, but 0x-5 is no number.
    EXPECT_EQ(parseIniInteger("0x-5", d), d);
    EXPECT_EQ(parseIniInteger("0x+5", d), d);
    EXPECT_EQ(parseIniInteger("0X0x1", d), d);
    // The magnitude 0x80000000 is 2147483648, one more than INT_MAX, yet negated it is exactly
    // INT_MIN.
    EXPECT_EQ(parseIniInteger("-0x80000000", d), INT_MIN);
    // The literal is split because "\02" would be read as a single octal escape. The length 3
    // keeps the NUL in the string, and parsing must not stop there and return 1.
    EXPECT_EQ(parseIniInteger(std::string("1\0" "2", 3), d), d);
    EXPECT_EQ(parseIniInteger("ff", d), d);
    EXPECT_EQ(parseIniInteger("0xff", d), 255);
    EXPECT_EQ(parseIniInteger("-0", d), 0);
}

TEST_F(IniTest, ReadBoolIsAnIntegerNotZero) {
    std::string path = dir / "t.ini";
    spit(path, "[B]\r\none=1\r\nzero=0\r\ntwo=2\r\nminus=-1\r\nhexzero=0x0\r\nword=abc\r\nyes=yes\r\nempty=\r\n");
    IniFile ini(path);
    // Numbers are read with the opposite default, so the answer can only come from the file. Text
    // that is no number, such as "yes", is read with both defaults and must return each of them.
    EXPECT_TRUE(ini.readBool("B", "one", false));
    EXPECT_FALSE(ini.readBool("B", "zero", true));
    EXPECT_TRUE(ini.readBool("B", "two", false));
    EXPECT_TRUE(ini.readBool("B", "minus", false));
    EXPECT_FALSE(ini.readBool("B", "hexzero", true));
    EXPECT_TRUE(ini.readBool("B", "word", true));
    EXPECT_FALSE(ini.readBool("B", "word", false));
    EXPECT_TRUE(ini.readBool("B", "yes", true));
    EXPECT_FALSE(ini.readBool("B", "yes", false));
    EXPECT_TRUE(ini.readBool("B", "empty", true));
    EXPECT_FALSE(ini.readBool("B", "empty", false));
    EXPECT_TRUE(ini.readBool("B", "missing", true));
    EXPECT_FALSE(ini.readBool("B", "missing", false));
}

TEST_F(IniTest, WriteBoolAndIntegerText) {
    std::string path = dir / "t.ini";
    // The file does not exist yet; the first write creates it.
    IniFile ini(path);
    ini.writeBool("S", "T", true);
    ini.writeBool("S", "F", false);
    ini.writeInteger("S", "N", -5);
    ini.writeInteger("S", "M", INT_MIN);
    EXPECT_EQ(slurp(path), "[S]\r\nT=1\r\nF=0\r\nN=-5\r\nM=-2147483648\r\n");
    EXPECT_TRUE(ini.readBool("S", "T", false));
    EXPECT_FALSE(ini.readBool("S", "F", true));
    EXPECT_EQ(ini.readInteger("S", "M", 0), INT_MIN);
    // Rewriting T changes its line where it stands, and the order of the keys stays the same.
    ini.writeBool("S", "T", false);
    EXPECT_EQ(slurp(path), "[S]\r\nT=0\r\nF=0\r\nN=-5\r\nM=-2147483648\r\n");
}

void expectUnableToWrite(const IniFile& ini) {
    try {
        ini.writeString("frmMain", "DE", "C:\\Base");
        // Reached only when writeString did not throw.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Unable to write to " + ini.fileName());
    }
    EXPECT_THROW(ini.writeInteger("frmMain", "N", 1), Error);
    EXPECT_THROW(ini.writeBool("frmMain", "B", true), Error);
}

// Root ignores permission bits; a parent that is a regular file stops everyone.
TEST_F(IniTest, UnableToWriteWhenTheParentIsAFile) {
    spit(dir / "notadir", "x");
    // Building the object for an unreachable path raises no error; the error comes with the first
    // write.
    IniFile ini(dir / "notadir/DBTOOL.INI");
    expectUnableToWrite(ini);
    EXPECT_EQ(slurp(dir / "notadir"), "x");
}

TEST_F(IniTest, UnableToWriteInAReadOnlyDirectory) {
    std::string ro = dir / "ro";
    ASSERT_EQ(::mkdir(ro.c_str(), 0555), 0);
    ::chmod(dir.path().c_str(), 0755);
    IniFile ini(ro + "/DBTOOL.INI");
    // An exception cannot cross from the child to this process, so it is turned into text: T or N
    // for thrown or not, followed by the message.
    auto r = runWithPermissionBits([&] {
        bool thrown = false;
        std::string message;
        try {
            ini.writeString("frmMain", "DE", "C:\\Base");
        } catch (const Error& e) {
            thrown = true;
            message = e.message();
        }
        return std::string(thrown ? "T" : "N") + message;
    });
    if (!r) GTEST_SKIP() << "running as root and cannot drop to user nobody, who would be refused";
    EXPECT_EQ(*r, "TUnable to write to " + ro + "/DBTOOL.INI");
    EXPECT_TRUE(entries(ro).empty());
}

// A settings file from a Windows PC stays in its code page: a value it has no
// letter for is refused with the reason, and the file keeps every byte.
TEST_F(IniTest, UnableToWriteALetterTheFilesCodePageLacks) {
    const std::string path = dir / "DBTOOL.INI";
    const std::string before = "[frmMain]\r\nDE=C:\\\xC1\xE0\xE7\xE0\r\n";  // C:\База in code page 1251
    spit(path, before);
    IniFile ini(path);
    try {
        // The new value is UTF-8. Its Cyrillic letters exist in code page 1251 but the last letter
        // does not, and the message must name just that one.
        ini.writeString("frmMain", "FE", "C:\\\xD0\x91\xD0\xB0\xD0\xB7\xD0\xB0\\\xC3\xA4.gbk");  // C:\База\ä.gbk
        ADD_FAILURE() << "the write went through";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Unable to write to " + path + ": the file is in Windows-1251, which has no \"\xC3\xA4\"");
    }
    EXPECT_EQ(slurp(path), before);
    // The read converts from the file's code page to UTF-8, so the single byte C1 comes back as
    // the two bytes D0 91.
    EXPECT_EQ(ini.readString("frmMain", "DE", ""), "C:\\\xD0\x91\xD0\xB0\xD0\xB7\xD0\xB0");
}

TEST_F(IniTest, ReadStringCutsAt2047AndKeepsEmpty) {
    std::string path = dir / "t.ini";
    spit(path, "[S]\r\nlong=" + std::string(5000, 'z') + "\r\nempty=\r\n");
    IniFile ini(path);
    // 5000 bytes are stored but a read returns at most 2047. The same holds for a value written
    // through the object: of the 3000 bytes written below, 2047 come back.
    EXPECT_EQ(ini.readString("S", "long", ""), std::string(2047, 'z'));
    EXPECT_EQ(ini.readString("S", "empty", "dflt"), "");
    EXPECT_EQ(ini.readString("S", "missing", "dflt"), "dflt");
    ini.writeString("S", "long", std::string(3000, 'y'));
    EXPECT_EQ(ini.readString("S", "long", ""), std::string(2047, 'y'));
}

}  // namespace
