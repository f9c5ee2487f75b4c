// Ctrl+C or systemctl stop while the server works for `dbtool backup`: the
// run ends at once and says it was interrupted, records it so, deletes
// nothing and leaves no partial backup or scratch database behind.
#include <signal.h>

#include <thread>

#include "tests/cli/CliFixture.h"

using namespace dbtool;
using namespace dbtool::testing;
using namespace dbtool::maintenance;

namespace {

enum class During { Backup, Verification };

struct Case {
    const char* name;
    int signal;
    During during;
};

const Case kCases[] = {
    {"SigintDuringTheBackup", SIGINT, During::Backup},
    {"SigtermDuringTheBackup", SIGTERM, During::Backup},
    {"SigtermDuringTheVerification", SIGTERM, During::Verification},
};

class Interrupt : public CliFixture, public ::testing::WithParamInterface<Case> {
public:
    void SetUp() override {
        CliFixture::SetUp();
        if (HasFatalFailure()) return;
        // Large enough that the server works on each step for a second or more.
        createDatabase(database(), 200000);
    }
    // True once the step's file is there for the server to write.
    bool stepUnderWay(During d) const {
        for (const auto& n : namesIn(arhiv())) {
            const bool scratch = n.rfind("dbtool-verify-", 0) == 0;
            const bool backup = !scratch && n != "earlier.gbk" && n.size() > 4 && n.substr(n.size() - 4) == ".gbk";
            if (d == During::Verification ? scratch : backup) return true;
        }
        return false;
    }
};

TEST_P(Interrupt, EndsTheRunSayingSoAndLeavesNothingHalfDone) {
    const Case& c = GetParam();
    // One earlier backup of ours, which keep=1 would delete after a good run.
    std::filesystem::create_directories(arhiv());
    BackupRecord earlier;
    earlier.file = arhiv() + "/earlier.gbk";
    earlier.result = kResultOk;
    earlier.verification = kVerifyPassed;
    put(earlier.file, "an earlier backup");
    ASSERT_EQ(AppendRecord(history(), earlier), "");
    settings("[backup]\nkeep=1\nverify=1\n");

    const pid_t pid = start({"backup"});
    ASSERT_NE(pid, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stepUnderWay(c.during) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(stepUnderWay(c.during)) << "the step never began";
    kill(pid, c.signal);
    const Ran r = finish(pid);

    // The client library cuts the step's connection a moment after the signal;
    // a step the server finishes first keeps its result, and the run stops
    // after it all the same.
    const std::string name = c.signal == SIGINT ? "SIGINT" : "SIGTERM";
    const auto records = ReadHistory(history());
    ASSERT_EQ(records.size(), 2u) << r.out << r.err;
    const BackupRecord& run = records.back();
    EXPECT_EQ(run.reason.rfind("interrupted by " + name, 0), 0u) << run.reason;
    EXPECT_NE(r.err.find("interrupted by " + name), std::string::npos) << r.err;
    struct Outcome {
        During during;
        const char* result;
        const char* verification;
        int code;
        const char* says;  // stderr's first line begins so
    };
    const Outcome possible[] = {
        {During::Backup, kResultFailed, kVerifyNotRun, 1, "backup failed: interrupted by "},  // cut
        {During::Backup, kResultOk, kVerifyNotRun, 2, "interrupted by "},  // finished first
        {During::Verification, kResultOk, kVerifyNotRun, 2, "verification failed: interrupted by "},
        {During::Verification, kResultOk, kVerifyPassed, 0, "interrupted by "},
    };
    bool matched = false;
    for (const Outcome& o : possible)
        matched = matched || (o.during == c.during && run.result == o.result && run.verification == o.verification &&
                              r.code == o.code && r.err.rfind(o.says, 0) == 0);
    EXPECT_TRUE(matched) << "exit " << r.code << ", recorded " << run.result << "/" << run.verification << "\n"
                         << r.out << r.err;

    // Nothing deleted, no scratch database, and a backup only where it is complete.
    EXPECT_EQ(readAll(earlier.file), "an earlier backup");
    std::set<std::string> expected = {"earlier.gbk", "dbtool-history.jsonl"};
    if (run.result == kResultOk) {
        expected.insert(std::filesystem::path(run.file).filename());
        EXPECT_EQ(std::filesystem::file_size(run.file), run.size);
    }
    EXPECT_EQ(namesIn(arhiv()), expected);
    expectNoSecret(r);
}

INSTANTIATE_TEST_SUITE_P(Cases, Interrupt, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
