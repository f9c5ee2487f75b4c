// dbtool password set: the password stored protected (a 0600 file of its
// owner) and read before the plain [setup] password, by the built tool
// against the private server; nothing of it in any output.
#include <sys/stat.h>

#include "tests/cli/CliFixture.h"

using namespace dbtool::testing;
namespace stdfs = std::filesystem;

namespace {

class PasswordSet : public CliFixture {
protected:
    void SetUp() override {
        CliFixture::SetUp();
        createDatabase(database(), 300);
    }

    // password set with `typed` on its standard input (from a file: not on a command line).
    Ran set(const std::string& typed, const std::string& option = "--stdin") {
        const stdfs::path in = dir / "typed";
        {
            std::ofstream(in, std::ios::binary) << typed;
        }
        ::chmod(in.c_str(), 0600);
        const stdfs::path out = dir / "set.out";
        const std::string cmd = "XDG_CONFIG_HOME='" + (dir / "cfg").string() + "' setsid '" DBTOOL_EXE "' password set " +
                                option + " <'" + in.string() + "' >'" + out.string() + "' 2>&1";
        const int rc = std::system(cmd.c_str());
        stdfs::remove(in);
        Ran r;
        r.code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        r.out = readAll(out);
        return r;
    }
    stdfs::path stored() const { return dir / "cfg" / "dbtool" / "dbtool.password"; }
};

}  // namespace

TEST_F(PasswordSet, TheProtectedPasswordIsReadBeforeThePlainOne) {
    // The plain one is wrong: only the protected one can make the backup good.
    settings("", "Qx7Wrong=Kiwi42Mango");
    Ran s = set(password + "\n");
    ASSERT_EQ(s.code, 0) << s.out;
    EXPECT_NE(s.out.find("The password is stored protected in " + stored().string()), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("which may now go"), std::string::npos) << s.out;
    EXPECT_EQ(s.out.find(password), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(stored().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(readAll(stored()), password);  // the line end is not part of it

    Ran backup = dbtool({"backup"});
    EXPECT_EQ(backup.code, 0) << backup.out << backup.err;
    expectNoSecret(backup);

    // Replaced whole by the next one; a wrong one stored makes the run fail again.
    ASSERT_EQ(set("Qx7Other=Kiwi42Plum\r\n").code, 0);
    EXPECT_EQ(readAll(stored()), "Qx7Other=Kiwi42Plum");
    EXPECT_EQ(dbtool({"backup"}).code, 1);
    EXPECT_FALSE(stdfs::exists(stored().string() + ".new"));
}

TEST_F(PasswordSet, WhatCannotBeStoredIsRefusedAndNothingIsWritten) {
    struct Case {
        const char* typed;
        const char* option;
        const char* said;
    } cases[] = {
        {"", "--stdin", "nothing to read on standard input"},
        {"\n", "--stdin", "the password is empty"},
        // No terminal (setsid: no controlling one), no --stdin.
        {"Qx7Typed=Kiwi\n", "", "no terminal to type it at: give it on standard input with --stdin"},
        {"Qx7Typed=Kiwi\n", "--stdn", "unknown"},
    };
    for (const auto& c : cases) {
        Ran r = set(c.typed, c.option);
        EXPECT_EQ(r.code, 3) << c.option << ": " << r.out;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Qx7Typed"), std::string::npos) << r.out;
        EXPECT_FALSE(stdfs::exists(stored()));
    }
}

TEST_F(PasswordSet, ThePlainPasswordIsStillReadWithoutAProtectedOne) {
    Ran backup = dbtool({"backup"});
    EXPECT_EQ(backup.code, 0) << backup.out << backup.err;
    EXPECT_FALSE(stdfs::exists(stored()));
    expectNoSecret(backup);
}

TEST_F(PasswordSet, ASystemTimersRunReadsTheSettingsAndPasswordSystemdHandsIt) {
    // What LoadCredential= gives the run: copies in a folder of its own; its
    // own home has no settings at all.
    const stdfs::path creds = dir / "credentials";
    stdfs::create_directories(creds);
    std::ofstream(creds / "dbtool.ini", std::ios::binary)
        << "[setup]\nuser_name=SYSDBA\npassword=Qx7Wrong=Kiwi42Mango\n[frmMain]\nDE=/no/such/folder\n";
    std::ofstream(creds / "dbtool.password", std::ios::binary) << password;
    stdfs::remove(dir / "cfg" / "dbtool" / "dbtool.ini");
    Ran backup = dbtool({"backup", "--database-dir", dbDir()},
                        {"CREDENTIALS_DIRECTORY=" + creds.string(), "XDG_CONFIG_HOME=" + (dir / "empty").string()});
    EXPECT_EQ(backup.code, 0) << backup.out << backup.err;
    expectNoSecret(backup);
    EXPECT_FALSE(stdfs::exists(dir / "empty"));
}
