// Copies to a real WebDAV server (Apache's mod_dav over HTTPS, Basic
// authentication, a CA of the tests' own given as the settings give it).
#include <signal.h>

#include <cstdlib>

#include "offsite/Copies.h"
#include "tests/offsite/OffsiteFixture.h"

namespace dbtool::testing {
namespace {

namespace sfs = std::filesystem;
using offsite::CopyBackup;
using offsite::CopyFolder;
using offsite::CopySettings;

// Runs CopyBackup against a live server and judges it from two sides: by the outcome and the lines
// collected in out and err, and by looking into the server's data folder on disk. WebDav::SetUp
// takes the shared server's folder from the environment, and settings() turns it into an address
// and credentials for each copy. Tests that depend on the exact contents of a folder work in a
// subfolder named with the process id. The test that stops its server starts one of its own, so
// the shared one keeps running.
std::string trimmedFile(const sfs::path& p) {
    // A missing file reads as an empty string. Trailing line ends must go, or they would become
    // part of the address or the password.
    std::string s = slurp(p);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// The server's folder, from the fixture's WEBDAV_DIR, or one of the test's own.
struct Server {
    // url() and access() read their files at each call, so the folder may still be empty when a
    // Server is made, but not when they are called.
    sfs::path dir;
    std::string url() const { return trimmedFile(dir / "url"); }
    sfs::path data() const { return dir / "www" / "dav"; }
    offsite::WebDavAccess access() const { return {"shop", trimmedFile(dir / "password"), (dir / "ca.pem").string()}; }
};

// Returns the status from std::system, 0 on success, once the command has ended. Only its standard
// output is dropped, so its errors still show in the test log.
int script(const std::string& verb, const sfs::path& dir) {
    return std::system((std::string(WEBDAV_SERVER) + " " + verb + " '" + dir.string() + "' >/dev/null").c_str());
}

class WebDav : public OffsiteFixture {
protected:
    void SetUp() override {
        OffsiteFixture::SetUp();
        const char* shared = std::getenv("WEBDAV_DIR");
        // A fatal failure here keeps GoogleTest from running the test body, so no test goes on
        // with an empty server.dir. The null check comes first because a path cannot be built from
        // a null pointer.
        ASSERT_TRUE(shared && sfs::exists(sfs::path(shared) / "url")) << "run through ctest (the WebDAV server fixture)";
        server.dir = shared;
    }
    CopySettings settings(const std::string& url) {
        CopySettings s;
        s.to = {url};
        s.access = server.access();
        return s;
    }
    Server server;
};

TEST_F(WebDav, UploadsWholeUnderTheFinalNameWithTheSameHash) {
    // The space and the Cyrillic letters cannot stand in a URL unescaped, and the odd 3 bytes make
    // the last block a short one.
    const auto b = backup("WebDAV копия 1.gbk", 5 * 1024 * 1024 + 3);
    std::uint64_t lastDone = 0;
    lines.progress = [&](const std::string&, std::uint64_t done, std::uint64_t total) {
        // Equal values are allowed: progress may repeat a figure but must not go back.
        EXPECT_GE(done, lastDone);
        EXPECT_EQ(total, sfs::file_size(b));
        lastDone = done;
    };
    const auto outcome = CopyBackup(database(), b.string(), archive(), settings(server.url()), lines);
    ASSERT_EQ(outcome.failed, 0) << joined(err);
    const auto there = server.data() / CopyFolder(database()) / b.filename();
    EXPECT_EQ(sha256sum(there), sha256sum(b));
    EXPECT_EQ(outcome.copies[0].sha256, sha256sum(b));
    // The last report must reach the full size, not stop at an earlier block.
    EXPECT_EQ(lastDone, sfs::file_size(b));
    EXPECT_FALSE(sfs::exists(offsite::TemporaryName(there.string())));
}

TEST_F(WebDav, RotationThereRemovesOnlyItsOwnOldCopies) {
    // The subfolder's name is appended directly, so url() has to end in a slash. root below is the
    // same folder seen on disk.
    const std::string url = server.url() + "rotation " + std::to_string(getpid()) + "/";
    const auto root = server.data() / ("rotation " + std::to_string(getpid()));
    sfs::create_directories(root / CopyFolder(database()));
    std::ofstream(root / CopyFolder(database()) / "someone else's.gbk") << "not ours";
    // Made here (perhaps as root): the server's user must write there too.
    for (const auto& d : {root, root / CopyFolder(database())}) sfs::permissions(d, sfs::perms::all);
    CopySettings s = settings(url);
    // Of run0 to run3 the last two stay. The foreign file is neither removed nor counted towards
    // the two.
    s.keep = 2;
    for (int i = 0; i < 4; ++i) {
        const auto b = backup("run" + std::to_string(i) + ".gbk", 2000 + i);
        ASSERT_EQ(CopyBackup(database(), b.string(), archive(), s, lines).failed, 0) << joined(err);
    }
    std::vector<std::string> names;
    for (const auto& e : sfs::directory_iterator(root / CopyFolder(database()))) names.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"run2.gbk", "run3.gbk", "someone else's.gbk"}));
    EXPECT_TRUE(err.empty()) << joined(err);
}

// A backup name used again while the store holds the older copy of it: the
// older stays (MOVE with Overwrite: F refused), the new one is there under
// the next free name.
TEST_F(WebDav, ANameUsedAgainGetsTheNextFreeName) {
    const std::string url = server.url() + "again " + std::to_string(getpid()) + "/";
    const auto root = server.data() / ("again " + std::to_string(getpid()));
    // Only the root is made here; a copy refuses a root that does not exist.
    sfs::create_directories(root);
    sfs::permissions(root, sfs::perms::all);
    auto b = backup("same.gbk", 3000);
    ASSERT_EQ(CopyBackup(database(), b.string(), archive(), settings(url), lines).failed, 0) << joined(err);
    // Must be read before the next backup() call, which overwrites the same local file. The new
    // size also changes the random seed (3008, then 4008), so the two contents differ.
    const std::string older = slurp(b);
    b = backup("same.gbk", 4000);
    const auto outcome = CopyBackup(database(), b.string(), archive(), settings(url), lines);
    ASSERT_EQ(outcome.failed, 0) << joined(err);
    EXPECT_EQ(slurp(root / CopyFolder(database()) / "same.gbk"), older);
    EXPECT_EQ(slurp(root / CopyFolder(database()) / "same (2).gbk"), slurp(b));
    EXPECT_EQ(outcome.copies[0].target, CopyFolder(database()) + "/same (2).gbk");
    EXPECT_FALSE(sfs::exists(offsite::TemporaryName((root / CopyFolder(database()) / "same.gbk").string())));
}

// A killed run's upload left on the server goes with the next good copy.
TEST_F(WebDav, AKilledUploadsLeftoverGoesWithTheNextCopy) {
    const std::string url = server.url() + "leftover " + std::to_string(getpid()) + "/";
    const auto root = server.data() / ("leftover " + std::to_string(getpid()));
    const auto mine = root / CopyFolder(database());
    sfs::create_directories(mine);
    for (const auto& d : {root, mine.parent_path(), mine}) sfs::permissions(d, sfs::perms::all);
    // The number is that of a child already ended and waited for, so the name looks like the
    // upload of a run that is no longer alive.
    const auto dead = mine / ("old.gbk.dbtool-" + std::to_string(endedProcess()) + ".partial");
    std::ofstream(dead) << "cut short";
    sfs::permissions(dead, sfs::perms::all);
    ASSERT_EQ(CopyBackup(database(), backup("next.gbk", 3000).string(), archive(), settings(url), lines).failed, 0)
        << joined(err);
    EXPECT_FALSE(sfs::exists(dead));
    EXPECT_TRUE(sfs::exists(mine / "next.gbk"));
}

// Each refusal is one line with the reason the server or the TLS library gave.
TEST_F(WebDav, RefusalsSayWhy) {
    struct Case {
        const char* name;
        std::string url;
        offsite::WebDavAccess access;
        const char* words;
    };
    auto wrongPassword = server.access();
    // The wrong password contains the right one, so a line that showed it would be caught by the
    // password check below.
    wrongPassword.password += "x";
    auto noCa = server.access();
    noCa.caFile.clear();
    auto otherCa = server.access();
    otherCa.caFile = (dir / "other-ca.pem").string();
    // Makes a self-signed certificate unrelated to the server's. Without the check on openssl's
    // status, a missing file could pass for a refused CA.
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=other -keyout '" +
                           (dir / "other.key").string() + "' -out '" + otherCa.caFile + "' 2>/dev/null")
                              .c_str()),
              0);
    const Case cases[] = {
        {"wrong password", server.url(), wrongPassword, "refused the user and password: the server answered 401"},
        {"the system's store alone", server.url(), noCa, "certificate"},
        {"another CA", server.url(), otherCa, "certificate"},
        {"a root that is not there", server.url() + "no such folder/", server.access(), "does not exist (not created)"},
    };
    const auto b = backup("refused.gbk", 10000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // err gathers lines over the whole test, so it is emptied for each case to let the count
        // of exactly one hold.
        err.clear();
        CopySettings s;
        s.to = {c.url};
        s.access = c.access;
        EXPECT_EQ(CopyBackup(database(), b.string(), archive(), s, lines).failed, 1);
        ASSERT_EQ(err.size(), 1u) << joined(err);
        EXPECT_NE(err[0].find(c.words), std::string::npos) << err[0];
        EXPECT_EQ(err[0].find(c.access.password), std::string::npos) << "no password in a line";
    }
    // The refused copy must not have made the missing root on its way.
    EXPECT_FALSE(sfs::exists(server.data() / "no such folder"));
}

// The server dies while the upload runs: the run says so, nothing stands
// under the final name, the local backup is whole.
TEST_F(WebDav, ServerGoneMidUpload) {
    Server own{dir / "server"};
    ASSERT_EQ(script("start", own.dir), 0);
    // With the stop at 4 MiB, 28 of the 32 MiB are still to be reported, so the upload is well
    // short of its end.
    const auto b = backup("cut.gbk", 32 * 1024 * 1024);
    const std::string before = sha256sum(b);
    bool killed = false;
    lines.progress = [&](const std::string&, std::uint64_t done, std::uint64_t) {
        if (!killed && done >= 4 * 1024 * 1024) {
            // Set before the stop so that later progress calls do not run the script again.
            killed = true;
            script("stop", own.dir);
        }
    };
    CopySettings s;
    s.to = {own.url()};
    s.access = own.access();
    const auto outcome = CopyBackup(database(), b.string(), archive(), s, lines);
    // Without this, a copy that failed before 4 MiB for another reason would pass as the case
    // meant here.
    EXPECT_TRUE(killed);
    EXPECT_EQ(outcome.failed, 1);
    ASSERT_EQ(err.size(), 1u);
    EXPECT_NE(err[0].find("cannot upload"), std::string::npos) << err[0];
    EXPECT_FALSE(sfs::exists(own.data() / CopyFolder(database()) / "cut.gbk"));
    EXPECT_EQ(sha256sum(b), before);
    // A failed copy is recorded too, as the newest entry at the end of the history.
    EXPECT_EQ(offsite::ReadCopyHistory(offsite::CopyHistoryFile(archive())).back().result, "failed");
}

}  // namespace
}  // namespace dbtool::testing
