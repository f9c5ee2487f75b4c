// The file steps on real files: the Win32 calls under Wine, the POSIX ones here.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/filesystem/FileSystem.h"

using namespace dbtool;
namespace stdfs = std::filesystem;

namespace {

TEST(PathParts, SplitAsTheFileSystemLibraryDoes) {
    // The edge rows: a name that only begins with a dot has no extension, nor has "..". A
    // separator at the end gives an empty name, while the parent loses its closing separators
    // unless it is the root.
    struct Case {
        std::string path, name, parent, extension;
        bool windowsOnly;
    } cases[] = {
        {"/base/Arhiv/21.12.2014 11_05_33.gbk", "21.12.2014 11_05_33.gbk", "/base/Arhiv", ".gbk", false},
        {"Arhiv/old.tar.gbk", "old.tar.gbk", "Arhiv", ".gbk", false},
        {"Arhiv//x.gbk", "x.gbk", "Arhiv", ".gbk", false},
        {"/x.gbk", "x.gbk", "/", ".gbk", false},
        {"x.gbk", "x.gbk", "", ".gbk", false},
        {"Arhiv/.gbk", ".gbk", "Arhiv", "", false},
        {"Arhiv/noext", "noext", "Arhiv", "", false},
        {"Arhiv/..", "..", "Arhiv", "", false},
        {"Arhiv/", "", "Arhiv", "", false},
        {"C:\\Base\\Arhiv\\x.gbk", "x.gbk", "C:\\Base\\Arhiv", ".gbk", true},
        {"C:\\Base/Arhiv\\x.gbk", "x.gbk", "C:\\Base/Arhiv", ".gbk", true},
        {"C:\\x.gbk", "x.gbk", "C:\\", ".gbk", true},
        {"\\\\server\\share\\x.gbk", "x.gbk", "\\\\server\\share", ".gbk", true},
    };
    for (const auto& c : cases) {
#ifndef _WIN32
        // Elsewhere a backslash is an ordinary character of a file name, so these rows would not
        // split.
        if (c.windowsOnly) continue;
#endif
        EXPECT_EQ(fs::fileNameOf(c.path), c.name) << c.path;
        EXPECT_EQ(fs::parentOf(c.path), c.parent) << c.path;
        EXPECT_EQ(fs::extensionOf(c.path), c.extension) << c.path;
    }
}

// Gives each test a directory of its own, named after the test, with an empty Arhiv inside.
class FileSystem : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = stdfs::temp_directory_path() / ("dbtool-fs-" + test);
        // Clears what a run that ended before TearDown left behind; a directory that does not
        // exist is no error here.
        stdfs::remove_all(dir);
        stdfs::create_directories(dir / "Arhiv");
    }
    void TearDown() override { stdfs::remove_all(dir); }
    // Writes a file of exactly that many bytes and returns its path. The stream is a temporary, so
    // the file is flushed and closed before the return. The size also serves as a mark that tells
    // files apart after a rename.
    std::string put(const std::string& name, std::size_t bytes) {
        std::ofstream(dir / name, std::ios::binary) << std::string(bytes, 'x');
        return (dir / name).string();
    }
    // Only builds the path, so it also serves for names that must not exist.
    std::string at(const std::string& name) { return (dir / name).string(); }
    stdfs::path dir;
};

// The estimate of a backup's size: the newest other backup of the Arhiv.
TEST_F(FileSystem, NewestFileSizeSkipsOtherEndingsDirectoriesAndTheExcepted) {
    // An hour's distance keeps the order of the two backups clear, however coarse the file
    // system's time stamps are.
    const auto older = std::chrono::file_clock::now() - std::chrono::hours(1);
    put("Arhiv/old.gbk", 100);
    stdfs::last_write_time(dir / "Arhiv" / "old.gbk", older);
    put("Arhiv/new.gbk", 200);
    // Written after new.gbk and larger: a result of 999 would mean that the ending was not
    // checked.
    put("Arhiv/newer.log", 999);
    stdfs::create_directory(dir / "Arhiv" / "dir.gbk");
    // The newest .gbk of all, standing for the backup being written. Without the exception the
    // result would be 5 instead of 200.
    const std::string running = put("Arhiv/running.gbk", 5);
    const std::string archive = at("Arhiv");
    EXPECT_EQ(fs::newestFileSize(archive, ".gbk", running), 200u);
    EXPECT_EQ(fs::newestFileSize(archive + "/", ".gbk", running), 200u);
    // With new.gbk gone, the choice falls back to old.gbk and its 100 bytes.
    stdfs::remove(dir / "Arhiv" / "new.gbk");
    EXPECT_EQ(fs::newestFileSize(archive, ".gbk", running), 100u);
    EXPECT_EQ(fs::newestFileSize(archive, ".GBK", running), 0u) << "endings compare with their case";
    EXPECT_EQ(fs::newestFileSize(at("missing"), ".gbk", running), 0u);
}

TEST_F(FileSystem, ExistsSizeRemoveAndRename) {
    const std::string a = put("a.gdb", 3), b = put("b.gdb", 7);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(at("Arhiv")));
    EXPECT_FALSE(fs::exists(at("none")));
    EXPECT_EQ(fs::size(a), 3u);
    EXPECT_EQ(fs::size(at("Arhiv")), 0u) << "a directory has no file size";
    EXPECT_EQ(fs::size(at("none")), 0u);
    EXPECT_TRUE(fs::isRegularFile(a));
    EXPECT_FALSE(fs::isRegularFile(at("Arhiv")));
    EXPECT_FALSE(fs::isRegularFile(at("none")));

    EXPECT_TRUE(fs::renameFile(a, b)) << "a file in the way is replaced";
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(fs::size(b), 3u);
    // The source has already moved away, so the same rename now fails.
    EXPECT_FALSE(fs::renameFile(a, b));

    EXPECT_TRUE(fs::removeFile(b));
    EXPECT_FALSE(fs::exists(b));
    // Success means that the name is free afterwards, not that something was deleted; removeOnce
    // differs in this.
    EXPECT_TRUE(fs::removeFile(b)) << "nothing of that name is left";
    // The result is an error code, not a success flag: non-zero here because the parent "none" is
    // missing and is not created along the way.
    EXPECT_NE(fs::createDirectory(at("none/deeper")), 0u);
    EXPECT_FALSE(fs::lastErrorText().empty());
}

// What verification's clean-up walks: the names of a directory, removed one attempt each.
TEST_F(FileSystem, NamesInADirectoryAndRemoveOnce) {
    put("Arhiv/a.scratch.fdb", 1);
    put("Arhiv/b.gbk", 1);
    stdfs::create_directory(dir / "Arhiv" / "sub");
    std::vector<std::string> names = fs::namesIn(at("Arhiv"));
    // A directory lists its names in no fixed order, so they are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.scratch.fdb", "b.gbk", "sub"}));
    EXPECT_EQ(fs::namesIn(at("Arhiv") + "/").size(), 3u) << "a separator at the end changes nothing";
    EXPECT_TRUE(fs::namesIn(at("missing")).empty());
    EXPECT_TRUE(fs::removeOnce(at("Arhiv/a.scratch.fdb")));
    // The second attempt finds no file and reports failure, where removeFile would report success.
    EXPECT_FALSE(fs::removeOnce(at("Arhiv/a.scratch.fdb")));
    EXPECT_FALSE(fs::removeOnce(at("Arhiv/sub"))) << "a directory is no file";
}

// The steps of a durable swap: flushes, the exchange of two names, a file's
// identity through renames, renames that never replace.
TEST_F(FileSystem, FlushExchangeAndIdentity) {
    // The sizes 3 and 7 show below which content stands under which name.
    const std::string a = put("a.gdb", 3), b = put("b.gdb", 7);
    std::string why;
    EXPECT_TRUE(fs::flushFile(a, &why)) << why;
    EXPECT_TRUE(fs::flushDirectory(dir.string(), &why)) << why;
    EXPECT_FALSE(fs::flushFile(at("none"), &why));
    EXPECT_FALSE(why.empty()) << "the system's words";

    const std::string idA = fs::fileIdentity(a), idB = fs::fileIdentity(b);
    EXPECT_FALSE(idA.empty());
    EXPECT_NE(idA, idB);
    EXPECT_EQ(fs::fileIdentity(at("none")), "");
#ifdef _WIN32
    // Here the exchange is refused and both files stay as they were. Three renames through the
    // spare name "t" then make the same swap, so the checks after the #endif hold for both
    // branches.
    EXPECT_EQ(fs::exchangeFiles(a, b, &why), fs::Exchange::Unsupported);
    EXPECT_EQ(fs::size(a), 3u) << "nothing changed";
    ASSERT_TRUE(fs::renameFile(a, at("t"), 0, &why) && fs::renameFile(b, a, 0, &why) &&
                fs::renameFile(at("t"), b, 0, &why))
        << why;
#else
    // An ASSERT, because everything after the #endif relies on the swap having happened.
    ASSERT_EQ(fs::exchangeFiles(a, b, &why), fs::Exchange::Done) << why;
    EXPECT_EQ(fs::exchangeFiles(a, at("none"), &why), fs::Exchange::Failed) << "both names must exist";
#endif
    EXPECT_EQ(fs::size(a), 7u);
    EXPECT_EQ(fs::size(b), 3u);
    // The file that began as b.gdb now stands under a.gdb and still has its first identity, so the
    // identity belongs to the file and not to the path.
    EXPECT_EQ(fs::fileIdentity(a), idB) << "the identity goes with the file";

    EXPECT_FALSE(fs::renameNoReplace(a, b, 0, &why)) << "an existing name is never replaced";
    EXPECT_FALSE(why.empty());
    // Still 3 bytes; a replacement would have brought the 7 of a.gdb.
    EXPECT_EQ(fs::size(b), 3u);
    EXPECT_TRUE(fs::renameNoReplace(a, at("c.gdb"), 0, &why)) << why;
    // The third name of the same file: b.gdb, then a.gdb by the swap, now c.gdb.
    EXPECT_EQ(fs::fileIdentity(at("c.gdb")), idB);
}

TEST_F(FileSystem, SamePathOfDirectories) {
    // The two texts differ, since joining paths keeps the "..", so equality has to come from
    // resolving them. Without the last "Arhiv" the path means the directory above, which is
    // another one.
    EXPECT_TRUE(fs::samePath(at("Arhiv"), (dir / "Arhiv" / ".." / "Arhiv").string()));
    EXPECT_FALSE(fs::samePath(at("Arhiv"), (dir / "Arhiv" / "..").string()));
}

}  // namespace
