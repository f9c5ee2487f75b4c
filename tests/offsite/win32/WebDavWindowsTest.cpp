// The Windows copies under Wine: WinHTTP against the tests' Apache mod_dav
// over HTTPS (its folder named by WEBDAV_DIR, a Linux path seen as Z:), and
// a folder copy to another drive than the Arhiv's.
#include <gtest/gtest.h>

#include <process.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "offsite/Copies.h"
#include "platform/filesystem/FileSystem.h"

namespace dbtool::testing {
namespace {

// A Linux path as Wine shows it: Z:\...
std::string windowsPath(const std::string& unix) {
    std::string p = "Z:" + unix;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

// UTF-8 names as the program means them (not the ANSI code page's).
std::filesystem::path utf8(const std::string& s) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(s.c_str())));
}

std::string slurp(const std::string& path) {
    std::ifstream in(utf8(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string firstLine(const std::string& path) {
    std::string s = slurp(path);
    return s.substr(0, s.find_first_of("\r\n"));
}

// The server's address by name: Wine's certificate check knows no IP
// addresses in a certificate (the server's certificate names both).
std::string byName(std::string url) {
    const std::string ip = "127.0.0.1";
    if (const std::size_t at = url.find(ip); at != std::string::npos) url.replace(at, ip.size(), "localhost");
    return url;
}

class WindowsCopies : public ::testing::Test {
protected:
    void SetUp() override {
        const char* dav = std::getenv("WEBDAV_DIR");
        if (!dav) GTEST_SKIP() << "WEBDAV_DIR is not set: run through ctest (the WebDAV server fixture)";
        server = windowsPath(dav);
        work = "C:\\dbtool-offsite-" + std::to_string(_getpid());
        fs::createDirectory(work);
        fs::createDirectory(work + "\\Arhiv");
        // The server's folder is shared with the other bitness's run.
        name = "Копия " + std::to_string(_getpid()) + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".gbk";
        backup = work + "\\Arhiv\\" + name;
        std::mt19937 random(7);
        std::string bytes(3 * 1024 * 1024 + 5, '\0');
        for (auto& c : bytes) c = static_cast<char>(random());
        std::ofstream(utf8(backup), std::ios::binary) << bytes;
        lines.line = [this](const std::string& l) { out += l + "\n"; };
        lines.error = [this](const std::string& l) { err += l + "\n"; };
        access = offsite::WebDavAccess{"shop", firstLine(server + "\\password"), server + "\\ca.pem"};
    }
    void TearDown() override {
        for (const auto& n : fs::namesIn(work + "\\Arhiv")) fs::removeOnce(work + "\\Arhiv\\" + n);
    }
    std::string server, work, name, backup, out, err;
    offsite::CopyLines lines;
    offsite::WebDavAccess access;
};

TEST_F(WindowsCopies, WinHttpUploadsWholeWithTheSameHash) {
    offsite::CopySettings s;
    s.to = {byName(firstLine(server + "\\url"))};
    s.access = access;
    const std::string root = server + "\\www\\dav";
    const auto outcome = offsite::CopyBackup(work + "\\main.gdb", backup, work + "\\Arhiv", s, lines);
    ASSERT_EQ(outcome.failed, 0) << err;
    const std::string there = root + "\\" + offsite::CopyFolder(work + "\\main.gdb") + "\\" + name;
    EXPECT_EQ(slurp(there), slurp(backup));
    EXPECT_FALSE(fs::exists(offsite::TemporaryName(there)));
    EXPECT_EQ(outcome.copies[0].sha256.size(), 64u);
}

TEST_F(WindowsCopies, WinHttpRefusalsSayWhy) {
    struct Case {
        const char* name;
        offsite::WebDavAccess access;
        const char* words;
        const char* orWords;  // Wine's winhttp says less: only that TLS failed
    };
    auto wrong = access;
    wrong.password += "x";
    auto noCa = access;
    noCa.caFile.clear();
    auto otherCa = access;
    otherCa.caFile = server + "\\other-ca.pem";
    const Case cases[] = {
        {"wrong password", wrong, "refused the user and password: the server answered 401",
         "refused the user and password: the server answered 401"},
        {"the system's store alone", noCa, "not trusted", "the TLS connection could not be made"},
        // Our own check of the chain decides here (WinHTTP is told to let an unknown CA pass).
        {"a CA that signed nothing", otherCa, "not trusted", "not trusted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        err.clear();
        offsite::CopySettings s;
        s.to = {byName(firstLine(server + "\\url"))};
        s.access = c.access;
        EXPECT_EQ(offsite::CopyBackup(work + "\\main.gdb", backup, work + "\\Arhiv", s, lines).failed, 1);
        EXPECT_TRUE(err.find(c.words) != std::string::npos || err.find(c.orWords) != std::string::npos) << err;
        EXPECT_EQ(err.find(c.access.password), std::string::npos);
    }
}

TEST_F(WindowsCopies, AFolderOnAnotherDrive) {
    const char* dav = std::getenv("WEBDAV_DIR");
    const std::string other = windowsPath(std::string(dav) + "/../wine-folder-" + std::to_string(_getpid()) + "-" +
                                          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    offsite::CopySettings s;
    s.to = {other};
    EXPECT_EQ(offsite::CopyBackup(work + "\\main.gdb", backup, work + "\\Arhiv", s, lines).failed, 1);
    EXPECT_NE(err.find("does not exist (not created"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(other));
    ASSERT_EQ(fs::createDirectory(other), 0u);
    err.clear();
    const auto outcome = offsite::CopyBackup(work + "\\main.gdb", backup, work + "\\Arhiv", s, lines);
    ASSERT_EQ(outcome.failed, 0) << err;
    EXPECT_EQ(slurp(other + "\\" + offsite::CopyFolder(work + "\\main.gdb") + "\\" + name), slurp(backup));
}

}  // namespace
}  // namespace dbtool::testing
