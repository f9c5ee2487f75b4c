/*
 * Feeds RepeatWhileServerCloses a step that throws a set number of times, then checks the outcome,
 * the number of runs and the codes of the error that gets out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "maintenance/ServerHold.h"

namespace dbtool::maintenance {
namespace {

constexpr fb::Status kIoError = 335544344;
constexpr fb::Status kLoginRefused = 335544472;

// The list must not be empty, since front() is read from it.
ServerError refusal(std::vector<fb::Status> codes) {
    return ServerError("frmMain.FIBVerifyCheck: refused", -902, codes.front(), nullptr, codes);
}

// The step fails with `failure` on its first `failures` runs, then gives 7.
struct Flaky {
    std::vector<fb::Status> failure;
    int failures = 0;
    int runs = 0;
    int operator()() {
        // Failed runs count too: with failures = 2, runs 1 and 2 throw and run 3 returns 7.
        if (++runs <= failures) throw refusal(failure);
        return 7;
    }
};

TEST(RepeatWhileServerCloses, RepeatsOnlyWhileTheServerStillClosesTheFile) {
    using namespace std::chrono_literals;
    // kIoError alone ends after one run; kStillClosing beside it is what earns a repeat.
    const std::vector<fb::Status> closing = {kIoError, kStillClosing};
    struct Case {
        const char* what;
        std::vector<fb::Status> failure;
        int failures;
        bool succeeds;
        int runs;
    } cases[] = {
        {"no failure", closing, 0, true, 1},
        {"closed after two tries", closing, 2, true, 3},
        {"still held after every try", closing, 10, false, 4},
        {"another I/O error", {kIoError}, 1, false, 1},
        {"a refused login", {kLoginRefused}, 3, false, 1},
    };
    for (const Case& c : cases) {
        Flaky step{c.failure, c.failures};
        int got = 0;
        bool threw = false;
        try {
            // std::ref keeps the count in this step rather than in a copy. The 4 bounds all runs,
            // the first included, so ten failures stop at run 4.
            got = RepeatWhileServerCloses(std::ref(step), 4, 1ms);
        } catch (const ServerError& e) {
            threw = true;
            EXPECT_EQ(e.codes(), c.failure) << c.what;
        }
        EXPECT_EQ(!threw, c.succeeds) << c.what;
        EXPECT_EQ(got, c.succeeds ? 7 : 0) << c.what;
        EXPECT_EQ(step.runs, c.runs) << c.what;
    }
}

}  // namespace
}  // namespace dbtool::maintenance
