// A private server of its own that these tests stop and start: what each
// handler shows while the server is down, a server restarted between two
// presses of the server-properties button, and a server that dies while it
// writes a backup.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>

#include <filesystem>
#include <thread>

#include "maintenance/History.h"
#include "platform/fbclient/ClientLibrary.h"
#include "tests/integration/ServerFixture.h"
#include "tests/maintenance/FixedClock.h"
#include "tests/maintenance/FormFixture.h"

using namespace dbtool;
using namespace dbtool::testing;

namespace {

using Lines = std::vector<std::string>;

const char* kServerDown =
    "Unsuccessful execution caused by a system error that precludes successful execution of subsequent "
    "statements.\r\nUnable to complete network request to host \"localhost\".\r\nFailed to establish a "
    "connection.\r\n";

class Restarted : public FormFixture {
protected:
    std::unique_ptr<fb::ClientLibrary> library = fb::makeClientLibrary();
    FixedClock clock;

    void SetUp() override {
        ASSERT_FALSE(instanceDir().empty()) << "FIREBIRD is not set: run through ctest (the server fixture)";
        FormFixture::SetUp();
        writeSettings("SYSDBA", sysdbaPassword());
        openForm(*library, clock);
        form->DE->setText(dbDir());
    }
    void TearDown() override {
        server("start");
        FormFixture::TearDown();
    }
    static void server(const std::string& command) {
        ToolResult r = runTool({FIREBIRD_SERVER_SCRIPT, command, instanceDir()});
        ASSERT_EQ(r.status, 0) << command << ": " << r.out;
    }
    static pid_t serverPid() {
        std::ifstream in(instanceDir() + "/firebird.pid");
        pid_t pid = 0;
        in >> pid;
        return pid;
    }
};

TEST_F(Restarted, ServerPropertiesAfterARestartFailOnceThenAttachAnew) {
    form->Button1->click();
    ASSERT_TRUE(ui.boxes.empty()) << ui.boxes[0].text;
    const Lines shown = log();
    ASSERT_EQ(shown.size(), 4u);

    server("stop");
    server("start");
    form->Button1->click();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, kApplicationTitle);
    EXPECT_EQ(ui.boxes[0].text.rfind("frmMain.SrvProp:\r\n", 0), 0u) << ui.boxes[0].text;
    EXPECT_TRUE(log().empty());

    form->Button1->click();
    EXPECT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(log(), shown);
}

TEST_F(Restarted, EachHandlerWithTheServerStopped) {
    createDatabase(dbDir() + "/main.gdb", 1);
    const std::string backup = (dir / "x.gbk").string();
    touch(backup);
    form->FE->setText(backup);
    server("stop");

    form->BackupBTN->click();
    form->restoreBTN->click();
    form->InfoBTN->click();
    form->Button1->click();
    ASSERT_EQ(ui.boxes.size(), 4u);
    EXPECT_EQ(ui.boxes[0].text, std::string("frmMain.FIBBackup:\r\n") + kServerDown);
    EXPECT_EQ(ui.boxes[1].caption, "Error");
    EXPECT_EQ(ui.boxes[1].text, kRestoreFailed);
    EXPECT_EQ(ui.boxes[2].text, std::string("frmMain.fibStatistical:\r\n") + kServerDown);
    EXPECT_EQ(ui.boxes[3].text, std::string("frmMain.SrvProp:\r\n") + kServerDown);
    EXPECT_EQ(ui.cursor, ui::crDefault);
}

// The server dies while it writes the backup (killed, or the machine's
// service manager stopping it hard): the partial file must not stay in Arhiv
// looking like a good backup. The log and the box are those of any failed
// backup.
TEST_F(Restarted, ABackupCutShortByTheServersEndLeavesNoFile) {
    namespace stdfs = std::filesystem;
    createDatabase(dbDir() + "/main.gdb", 3000);
    const std::string archive = dbDir() + "/Arhiv";
    stdfs::create_directory(archive);
    form->FE->setText("kept");
    const pid_t pid = serverPid();
    ASSERT_GT(pid, 0);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, archive.c_str(), IN_CREATE), 0);

    // Freezes the server the moment the backup file appears, then kills it.
    std::string begun;
    bool begunExisted = false;
    std::thread watcher([&] {
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0) return;
        alignas(inotify_event) char buf[4096];
        if (read(watch, buf, sizeof buf) <= 0) return;
        kill(pid, SIGSTOP);
        begun = archive + "/" + reinterpret_cast<const inotify_event*>(buf)->name;
        begunExisted = stdfs::exists(begun);
        kill(pid, SIGKILL);
    });
    form->BackupBTN->click();
    watcher.join();
    close(watch);

    ASSERT_FALSE(begun.empty()) << "the server never began a backup file";
    EXPECT_TRUE(begunExisted);
    EXPECT_FALSE(stdfs::exists(begun));
    // Only the history's record of the failed attempt.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(archive), stdfs::directory_iterator()), 1);
    const auto records = maintenance::ReadHistory(maintenance::HistoryFile(archive));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, maintenance::kResultFailed);
    EXPECT_EQ(log(), (Lines{"***********старт бекапа *************", "Причина: Error reading data from the connection.",
                            "***********ЗАВЕРШЕНИЕ бекапа *************"}));
    EXPECT_EQ(ui.events, (Lines{"cursor -17", "cursor 0", std::string("box Error|") + kBackupFailed}));
    EXPECT_EQ(form->FE->text(), "kept");
}

}  // namespace
