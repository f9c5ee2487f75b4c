// The password never leaves the settings file through us: every operation of
// the window, against a real private server whose SYSDBA password is a
// recognisable one, succeeding and failing (wrong password, a password too
// long to send, the server stopped, a bad backup), then the close that saves
// the fields. Afterwards every box, log and Memo1 line, status panel, field,
// the settings file, every file in the test's directory, what a started
// program received, and this process's own stdout and stderr are searched for
// the passwords and their halves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "platform/fbclient/ClientLibrary.h"
#include "platform/process/posix/PosixLauncher.h"
#include "platform/secrets/Secrets.h"
#include "tests/integration/ServerFixture.h"
#include "tests/maintenance/FixedClock.h"
#include "tests/maintenance/FormFixture.h"

using namespace dbtool;
using namespace dbtool::testing;
namespace stdfs = std::filesystem;

namespace {

// The server's password, and the wrong and over-long ones the settings give.
// Each has an "=" in it: a cut at the wrong place would show a half.
const std::string kSecret = "Qx7Zebra=Kiwi42Secret";
const std::string kWrong = "Qx7Wrong=Kiwi42Mango";
const std::string kLong = "Qx7Long=" + std::string(260, 'L') + "Kiwi42Plum";

std::vector<std::string> needles() {
    std::vector<std::string> r;
    for (const std::string& s : {kSecret, kWrong, kLong}) {
        r.push_back(s);
        r.push_back(s.substr(0, s.find('=')));  // each half is unlike anything else
        r.push_back(s.substr(s.size() - 10));
    }
    return r;
}

std::string utf16(const std::string& ascii) {
    std::string r;
    for (char c : ascii) {
        r += c;
        r += '\0';
    }
    return r;
}

std::string readAll(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

// This process's stdout and stderr, into a file while the operations run.
class OutputCapture {
public:
    explicit OutputCapture(const std::string& path) : path_(path) {
        std::fflush(stdout);
        std::fflush(stderr);
        saved_[0] = ::dup(1);
        saved_[1] = ::dup(2);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Gives the descriptors back; what was written is replayed to them.
    std::string finish() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_[0], 1);
        ::dup2(saved_[1], 2);
        ::close(saved_[0]);
        ::close(saved_[1]);
        std::string out = readAll(path_);
        std::fwrite(out.data(), 1, out.size(), stdout);
        return out;
    }

private:
    std::string path_;
    int saved_[2];
};

class Secrets : public FormFixture {
protected:
    std::unique_ptr<fb::ClientLibrary> library = fb::makeClientLibrary();
    FixedClock clock;
    PosixLauncher launcher;
    std::vector<std::pair<std::string, std::string>> seen;  // where, what was shown or written
    std::map<std::string, std::size_t> boxes;                // boxes shown, by phase

    // The instance's SYSDBA gets the recognisable password once; the
    // instance's password file follows, so its tools keep working.
    static void SetUpTestSuite() {
        ASSERT_FALSE(instanceDir().empty()) << "FIREBIRD is not set: run through ctest (the server fixture)";
        if (sysdbaPassword() == kSecret) return;
        const std::string scratch = instanceDir() + "/password-change.fdb";
        std::remove(scratch.c_str());
        ToolResult r = runTool({"isql-fb", "-q"}, "create database 'localhost:" + scratch + "';\n" +
                                                      "alter user SYSDBA password '" + kSecret + "';\ncommit;\n" +
                                                      "drop database;\n");
        ASSERT_EQ(r.status, 0) << r.out;
        std::ofstream(instanceDir() + "/sysdba.password", std::ios::trunc) << kSecret << "\n";
        ASSERT_EQ(sysdbaPassword(), kSecret);
    }

    void SetUp() override {
        FormFixture::SetUp();
        env.launcher = &launcher;
    }

    void settings(const std::string& password) {
        std::ofstream(ini, std::ios::binary) << "[setup]\r\nfadmin=" << (dir / "admin.sh").string()
                                             << "\r\nuser_name=SYSDBA\r\npassword=" << password << "\r\n";
    }
    // A new window, as a new run of the program with these settings.
    void start(const std::string& password) {
        if (form) keep("before a restart");
        settings(password);
        form.reset();
        openForm(*library, clock);
        form->DE->setText(dbDir());
    }
    void pressAll() {
        for (ui::TButton* b : {form->BackupBTN, form->restoreBTN, form->InfoBTN, form->Button1}) b->click();
    }
    // Everything the window shows now, before the next start replaces it.
    void keep(const std::string& when) {
        boxes[when] += ui.boxes.size();
        for (const auto& e : ui.events) seen.emplace_back(when + ": event", e);
        for (const auto& b : ui.boxes) seen.emplace_back(when + ": box", b.caption + "|" + b.text);
        for (const auto& l : log()) seen.emplace_back(when + ": mBackup", l);
        for (const auto& l : memo1()) seen.emplace_back(when + ": Memo1", l);
        for (int i = 0; i < form->SB->panelCount(); ++i) seen.emplace_back(when + ": SB", form->SB->panel(i).text());
        seen.emplace_back(when + ": DE", form->DE->text());
        seen.emplace_back(when + ": FE", form->FE->text());
        seen.emplace_back(when + ": title", ui::Application.title());
        ui.events.clear();
        ui.boxes.clear();
    }
    static void server(const std::string& command) {
        ToolResult r = runTool({DBTOOL_FIREBIRD_SERVER_SCRIPT, command, instanceDir()});
        ASSERT_EQ(r.status, 0) << command << ": " << r.out;
    }
};

TEST_F(Secrets, NoOperationShowsLogsOrWritesThePassword) {
    // The admin program notes what it was given: arguments and environment.
    const stdfs::path admin = dir / "admin.sh";
    std::ofstream(admin) << "#!/bin/sh\n{ echo \"$0 $*\"; env; } > \"$(dirname \"$0\")/admin-started.txt\"\n";
    stdfs::permissions(admin, stdfs::perms::owner_all);
    createDatabase(dbDir() + "/main.gdb", 40);
    const std::string garbage = (dir / "garbage.gbk").string();
    std::ofstream(garbage, std::ios::binary) << std::string(4096, 'Z');

    OutputCapture capture((dir / "output.txt").string());
    {
        start(kSecret);
        form->BackupBTN->click();  // the backup, its file now in FE
        form->restoreBTN->click();  // restored from it
        form->InfoBTN->click();
        form->Button1->click();
        form->Button1->click();  // still attached
        form->StopBTN->click();
        form->StartBTN->click();
        form->BitBtn1->click();
        form->DE->setText((dir / "no database here").string());
        form->InfoBTN->click();  // the server's error
        form->DE->setText(dbDir());
        keep("with the password");

        server("stop");
        pressAll();
        keep("server stopped");
        server("start");
        pressAll();  // the properties connection attaches anew
        keep("server started again");

        const std::string backup = form->FE->text();
        start(kWrong);
        form->FE->setText(backup);
        pressAll();
        keep("wrong password");

        start(kLong);
        form->FE->setText(backup);
        pressAll();
        keep("password too long");

        // Last: a refused restore leaves no database behind.
        start(kSecret);
        form->FE->setText(garbage);
        form->restoreBTN->click();
        keep("bad backup");
        form->doDestroy();  // the close saves DE and FE
        keep("closed");
        form.reset();
    }
    const std::string output = capture.finish();

    // A started program gets nothing of ours but its own path.
    for (int i = 0; i < 100 && !stdfs::exists(dir / "admin-started.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(stdfs::exists(dir / "admin-started.txt"));

    // The operations ran: a backup file was made, each failure was shown.
    bool backupMade = false;
    for (const auto& e : stdfs::directory_iterator(dbDir() + "/Arhiv")) backupMade |= e.path().extension() == ".gbk";
    EXPECT_TRUE(backupMade);
    EXPECT_EQ(boxes["with the password"], 1u);
    EXPECT_EQ(boxes["server started again"], 0u);
    for (const char* phase : {"server stopped", "wrong password", "password too long"})
        EXPECT_EQ(boxes[phase], 4u) << phase;
    EXPECT_EQ(boxes["bad backup"], 1u);

    for (const std::string& needle : needles()) {
        for (const auto& [where, text] : seen) EXPECT_EQ(text.find(needle), std::string::npos) << where << ": " << text;
        EXPECT_EQ(output.find(needle), std::string::npos) << "our output holds " << needle;
    }

    // The settings file holds the last password only where the user wrote
    // it: the save added the fields and nothing else.
    const std::string settingsFile = readAll(ini);
    EXPECT_EQ(count(settingsFile, kSecret), 1u);
    EXPECT_NE(settingsFile.find("\r\npassword=" + kSecret + "\r\n"), std::string::npos) << settingsFile;
    EXPECT_NE(settingsFile.find("[frmMain]"), std::string::npos) << settingsFile;
    for (const std::string& needle : {kWrong, kLong}) EXPECT_EQ(settingsFile.find(needle), std::string::npos);

    // No other file here (output, backups, databases, the started program's
    // notes) holds any of them, in UTF-8 or UTF-16.
    for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file() || e.path() == ini) continue;
        const std::string bytes = readAll(e.path());
        for (const std::string& needle : needles()) {
            EXPECT_EQ(bytes.find(needle), std::string::npos) << e.path() << " holds " << needle;
            EXPECT_EQ(bytes.find(utf16(needle)), std::string::npos) << e.path() << " holds " << needle;
        }
    }
}

TEST_F(Secrets, TheWindowReadsTheProtectedPasswordBeforeThePlainOne) {
    createDatabase(dbDir() + "/main.gdb", 40);
    // The plain one is wrong: only the protected one can make these work.
    settings(kWrong);
    secrets::storePassword(ini, kSecret);
    const std::string stored = secrets::passwordFileFor(ini);
    OutputCapture capture((dir / "output.txt").string());
    {
        start(kWrong);
        form->BackupBTN->click();
        form->InfoBTN->click();
        form->Button1->click();
        keep("protected password");
        form->doDestroy();
        keep("closed");
        form.reset();
    }
    const std::string output = capture.finish();
    EXPECT_EQ(boxes["protected password"], 0u);
    bool backupMade = false;
    for (const auto& e : stdfs::directory_iterator(dbDir() + "/Arhiv")) backupMade |= e.path().extension() == ".gbk";
    EXPECT_TRUE(backupMade);
    for (const std::string& needle : needles()) {
        for (const auto& [where, text] : seen) EXPECT_EQ(text.find(needle), std::string::npos) << where << ": " << text;
        EXPECT_EQ(output.find(needle), std::string::npos) << "our output holds " << needle;
    }
    // Only the protected file holds it, and only its owner may read that.
    for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file() || e.path() == ini || e.path() == stored) continue;
        const std::string bytes = readAll(e.path());
        for (const std::string& needle : needles()) EXPECT_EQ(bytes.find(needle), std::string::npos) << e.path();
    }
    EXPECT_EQ(stdfs::status(stored).permissions() & stdfs::perms::all, stdfs::perms::owner_read | stdfs::perms::owner_write);
    EXPECT_EQ(readAll(ini).find(kSecret), std::string::npos);
}

}  // namespace
