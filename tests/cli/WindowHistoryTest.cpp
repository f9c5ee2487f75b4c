// The window's backup goes into the same history as the command line's: the
// button against the private server, then the history as monitoring and
// rotation read it.
#include "maintenance/History.h"
#include "platform/fbclient/ClientLibrary.h"
#include "tests/integration/ServerFixture.h"
#include "tests/maintenance/FixedClock.h"
#include "tests/maintenance/FormFixture.h"

using namespace dbtool;
using namespace dbtool::testing;
using namespace dbtool::maintenance;

namespace {

// Drives the form's own backup button with a real client library and a clock set by hand, then
// reads the history file back through ReadHistory. SetUp makes main.gdb anew for each test. A test
// then writes its settings, opens the form, types the database directory and clicks, so login and
// target are in place before the press.
class WindowHistory : public FormFixture {
protected:
    void SetUp() override {
        ASSERT_FALSE(instanceDir().empty()) << "FIREBIRD is not set: run through ctest (the server fixture)";
        FormFixture::SetUp();
        clock.t = LocalTime{2026, 12, 21, 9, 5, 3, 0, 0};
        createDatabase(dbDir() + "/main.gdb");
    }
    std::string history() const { return HistoryFile(dbDir() + "/Arhiv"); }
    std::unique_ptr<fb::ClientLibrary> library = fb::makeClientLibrary();
    FixedClock clock;
};

TEST_F(WindowHistory, AGoodBackupIsRecordedUnverified) {
    writeSettings("SYSDBA", sysdbaPassword());
    openForm(*library, clock);
    form->DE->setText(dbDir());
    form->BackupBTN->click();
    // The streamed text is evaluated only when the assertion fails, so boxes[0] is read only if a
    // box exists.
    ASSERT_TRUE(ui.boxes.empty()) << ui.boxes[0].text;

    const auto records = ReadHistory(history());
    // Fatal, because records[0] is read next.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].file, form->FE->text());
    EXPECT_EQ(records[0].database, dbDir() + "/main.gdb");
    EXPECT_EQ(records[0].result, "ok");
    EXPECT_EQ(records[0].verification, "not run");
    EXPECT_EQ(records[0].size, std::filesystem::file_size(form->FE->text()));
    EXPECT_EQ(records[0].reason, "");
}

TEST_F(WindowHistory, ARefusedBackupIsRecordedAsFailedWithTheServersWords) {
    writeSettings("SYSDBA", "not-the-password");
    openForm(*library, clock);
    form->DE->setText(dbDir());
    form->BackupBTN->click();
    ASSERT_EQ(ui.boxes.size(), 1u);  // the default error box: the attach was refused

    const auto records = ReadHistory(history());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, "failed");
    EXPECT_EQ(records[0].file, "");
    // Position 0, not just found: the reason must begin with the server's words, with no prefix.
    EXPECT_EQ(records[0].reason.find("Your user name and password are not defined"), 0u) << records[0].reason;
    EXPECT_EQ(records[0].reason.find('\n'), std::string::npos);
}

}  // namespace
