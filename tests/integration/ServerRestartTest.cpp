// A private server of its own that these tests stop and start: what each
// handler shows while the server is down, and a server restarted between two
// presses of the server-properties button.
#include <gtest/gtest.h>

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

}  // namespace
