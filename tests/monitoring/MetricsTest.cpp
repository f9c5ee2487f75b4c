// The Prometheus text file as its readers take it: promtool's lint, and a
// real node_exporter's textfile collector scraped over the loopback.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "monitoring/Metrics.h"
#include "tests/monitoring/Run.h"

// The tests format sample backup and copy records, write them into a temporary folder and let
// outside programs judge the result. promtool checks the format, node_exporter proves that the
// file can be collected, and two tests look at the text and the error directly. They need
// promtool, prometheus-node-exporter, python3 and curl on the path. The environment is declared
// here because posix_spawnp takes it as an argument.
extern char** environ;

namespace dbtool::testing {
namespace {

namespace sfs = std::filesystem;

maintenance::BackupRecord lastRun() {
    maintenance::BackupRecord r;
    r.start = "2026-12-24T10:00:00Z";
    r.end = "2026-12-24T10:01:40Z";
    r.database = "C:\\Frontol \"Shop\"\\main.gdb";  // the label's escapes
    r.file = "C:\\Frontol\\Arhiv\\a.gbk";
    r.size = 123456789;
    r.duration = 100.25;
    r.result = "ok";
    r.verification = "passed";
    return r;
}

// One copy that succeeded and one that failed, so that both values of the success metric occur.
// The failed one leaves its size unset.
std::vector<offsite::CopyRecord> copies() {
    offsite::CopyRecord ok, failed;
    ok.destination = "\\\\nas\\backups";
    ok.result = "ok";
    ok.size = 123456789;
    failed.destination = "https://dav.example/shop/";
    failed.result = "failed";
    return {ok, failed};
}

class Metrics : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock count in the name keeps the folders of separate tests apart.
        dir = sfs::temp_directory_path() /
              ("dbtool-metrics-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        sfs::create_directories(dir);
    }
    void TearDown() override { sfs::remove_all(dir); }
    sfs::path dir;
};

TEST_F(Metrics, PromtoolFindsNothingToComplainAbout) {
    // WriteMetrics reports an error as text; an empty string is success.
    ASSERT_EQ(monitoring::WriteMetrics(dir.string(), monitoring::FormatMetrics(lastRun(), {lastRun()}, copies())), "");
    // promtool's complaints may arrive on the error stream, so both streams are joined. That makes
    // the empty output below mean no complaint at all.
    const Output o = run("promtool check metrics < " + quote((dir / "dbtool.prom").string()) + " 2>&1");
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(o.out, "");
    // Replaced whole, nothing left beside it.
    ASSERT_EQ(monitoring::WriteMetrics(dir.string(), monitoring::FormatMetrics(lastRun(), {}, {})), "");
    std::vector<std::string> names;
    for (const auto& e : sfs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A second write over an existing file must leave just that file; a leftover temporary file
    // would show up in this list.
    EXPECT_EQ(names, std::vector<std::string>{"dbtool.prom"});
}

// Each verification outcome has its own state that is 1, the others 0.
TEST_F(Metrics, EveryVerificationStateIsSeen) {
    for (const auto& [recorded, state] : std::vector<std::pair<std::string, std::string>>{
             {"passed", "passed"}, {"failed", "failed"}, {"not run", "not_run"}, {"not made", "not_made"}}) {
        SCOPED_TRACE(recorded);
        auto r = lastRun();
        r.verification = recorded;
        const std::string text = monitoring::FormatMetrics(r, {r}, {});
        int ones = 0;
        // Visits each sample of the metric: find starts at the last position, and the increment
        // steps past the match just handled.
        for (std::size_t at = 0; (at = text.find("dbtool_backup_last_run_verification{", at)) != std::string::npos; ++at) {
            const std::string line = text.substr(at, text.find('\n', at) - at);
            if (line.substr(line.size() - 2) == " 1") {
                ++ones;
                EXPECT_NE(line.find("state=\"" + state + "\""), std::string::npos) << line;
            }
        }
        // Together with the check in the loop this pins the state down: exactly one sample is 1,
        // and its label is the expected one.
        EXPECT_EQ(ones, 1) << text;
    }
}

TEST_F(Metrics, AMissingFolderIsOneLineAndNotCreated) {
    const std::string e = monitoring::WriteMetrics((dir / "gone").string(), "x 1\n");
    EXPECT_NE(e.find("does not exist"), std::string::npos) << e;
    EXPECT_FALSE(sfs::exists(dir / "gone"));
}

TEST_F(Metrics, ScrapedByNodeExporter) {
    ASSERT_EQ(monitoring::WriteMetrics(dir.string(), monitoring::FormatMetrics(lastRun(), {lastRun()}, copies())), "");
    // Binding to port 0 lets the system pick a free port, so the exporter does not collide with a
    // service already running.
    const std::string port = run("python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\", 0)); "
                                 "print(s.getsockname()[1])'")
                                 .out.substr(0, 5);
    const std::string address = "127.0.0.1:" + std::string(port.c_str());
    std::vector<std::string> args = {"prometheus-node-exporter", "--web.listen-address=" + address,
                                     "--collector.disable-defaults", "--collector.textfile",
                                     "--collector.textfile.directory=" + dir.string()};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must not change or go away before the
    // spawn. The list has to end with a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // Until it answers (it binds within milliseconds; a loaded machine may take longer).
    Output scraped;
    // Up to 400 tries with a pause of 0.05 s after a failed one, so an exporter that never answers
    // is given about 20 seconds.
    for (int i = 0; i < 400 && scraped.out.find("dbtool_") == std::string::npos; ++i) {
        scraped = run("curl -sf http://" + address + "/metrics");
        if (scraped.code != 0) run("sleep 0.05");
    }
    // Stopped before the checks, so a failed expectation leaves no exporter running; waitpid then
    // collects the ended process.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    const std::string& m = scraped.out;
    // Zero means that the collector could read and parse the file.
    EXPECT_NE(m.find("node_textfile_scrape_error 0"), std::string::npos) << m;
    // The label format doubles a backslash and puts one before a quote, and the C++ literal
    // escapes each of these again. The scraped text reads C:\\Frontol \"Shop\"\\main.gdb.
    EXPECT_NE(m.find("dbtool_backup_last_run_success{database=\"C:\\\\Frontol \\\"Shop\\\"\\\\main.gdb\"} 1"),
              std::string::npos)
        << m;
    // The end time 2026-12-24T10:01:40Z is 1798106500 seconds since 1970, which the exporter
    // prints in exponent form.
    EXPECT_NE(m.find("dbtool_backup_last_run_end_timestamp_seconds{database=\"C:\\\\Frontol \\\"Shop\\\"\\\\main.gdb\"} "
                     "1.7981065e+09"),
              std::string::npos)
        << m;
    // A failed copy is still reported, with the value 0, under its own destination label.
    EXPECT_NE(m.find("dbtool_copy_last_run_success{database=\"C:\\\\Frontol \\\"Shop\\\"\\\\main.gdb\",destination="
                     "\"https://dav.example/shop/\"} 0"),
              std::string::npos)
        << m;
    EXPECT_NE(m.find("# TYPE dbtool_backup_last_run_size_bytes gauge"), std::string::npos) << m;
}

}  // namespace
}  // namespace dbtool::testing
