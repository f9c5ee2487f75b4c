// The window's backup is a run for Prometheus too: with [backup] metrics=
// its end leaves dbtool.prom, on the scripted client.
#include "tests/maintenance/HandlersFixture.h"

namespace dbtool::testing {
namespace {

namespace sfs = std::filesystem;

// The settings are read when the window opens: written before it.
class WindowMetrics : public Handlers {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        metrics = sfs::path(dbDir()) / "metrics";
        sfs::create_directories(metrics);
        std::ofstream(ini, std::ios::binary) << "[setup]\nuser_name=OPERATOR\npassword=pw=1\n[backup]\nmetrics="
                                             << metrics.string() << "\n";
        clock.t = LocalTime{2014, 12, 21, 9, 5, 3, 0, 0};
        openForm(lib, clock);  // the window's own wiring of its maintenance
        form->DE->setText(dbDir());
    }
    sfs::path metrics;
};

TEST_F(WindowMetrics, TheWindowsBackupWritesTheMetricsFile) {
    touch(database());
    fake.answers = {FakeClient::line("gbak: a line"), FakeClient::endOfOutput()};
    serverWritesBackup();
    form->BackupBTN->click();
    const std::string prom = read((metrics / "dbtool.prom").string());
    EXPECT_NE(prom.find("dbtool_backup_last_run_success{database=\"" + database() + "\"} 1"), std::string::npos)
        << prom;
    EXPECT_NE(prom.find("dbtool_backup_last_run_verification{database=\"" + database() + "\",state=\"not_run\"} 1"),
              std::string::npos)
        << prom;
}

}  // namespace
}  // namespace dbtool::testing
