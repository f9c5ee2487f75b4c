// Under Wine, with the real service manager: dbtool.exe stops the test
// service registered as srvFrontol, which takes 10 s to stop, while this
// program sends WM_NULL every 10 ms from a thread of its own (the longest
// answer, the longest gap between two answered probes); then it starts and
// stops the service from outside, as the Services console would, and
// measures how soon the window's status panel shows each change. Prints the figures.
//   bench_wine_service DBTOOL_EXE TEST_SERVICE_EXE
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "WinTest.h"
#include "app/Design.h"
#include "frontol/ServiceControl.h"
#include "platform/services/win32/ServiceAdmin.h"
#include "platform/ui/win32/Win32Backend.h"

// After the model's headers, which name MB_ICONWARNING themselves.
#include <windows.h>

using namespace dbtool;
namespace remote = dbtool::ui::remote;
using Clock = std::chrono::steady_clock;
using serviceadmin::State;

namespace {

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string windowsPath(const char* path) {
    if (path[0] != '/') return path;
    std::string p = std::string("Z:") + path;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

remote::Window control(remote::Window top, const std::string& name) {
    const auto& rows = mainFormDesign().controls;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].name == name) return remote::child(top, ui::kControlIdBase + static_cast<int>(i));
    return 0;
}

// Milliseconds until the first panel reads `text`, or -1 after `timeoutMs`.
double untilPanel(remote::Window top, const std::string& text, Clock::time_point from, int timeoutMs) {
    const remote::Window bar = control(top, "SB");
    while (msSince(from) < timeoutMs) {
        if (remote::statusText(bar, 0) == text) return msSince(from);
        Sleep(1);
    }
    return -1;
}

void printSpread(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const int missed = static_cast<int>(std::count(v.begin(), v.end(), -1.0));
    v.erase(std::remove(v.begin(), v.end(), -1.0), v.end());
    std::printf("  %-40s n=%zu  median %.0f ms  max %.0f ms  not within 5 s: %d\n", what, v.size() + missed,
                v.empty() ? 0.0 : v[v.size() / 2], v.empty() ? 0.0 : v.back(), missed);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DBTOOL_EXE TEST_SERVICE_EXE\n", argv[0]);
        return 2;
    }
    const std::string service = wintest::kService;
    if (!serviceadmin::install(service, windowsPath(argv[2]), "stop-ms=10000") || !serviceadmin::start(service)) {
        std::fprintf(stderr, "the test service could not be installed and started\n");
        return 1;
    }
    wintest::ScratchDir dir{"bench"};
    const auto exe = dir.path() / "dbtool.exe";
    std::filesystem::copy_file(wintest::u8path(windowsPath(argv[1])), exe);

    // The start-up stop (10 s) first; the window is there meanwhile.
    remote::Process tool = remote::start(wintest::str(exe), dir.str());
    const auto& design = mainFormDesign();
    const auto launched = Clock::now();
    remote::Window top = remote::waitTopWindow(tool.id, design.className, design.caption, 30000);
    if (!top) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    const double windowMs = msSince(launched);
    serviceadmin::waitFor(service, State::Stopped, 30000);
    const double startupStopMs = msSince(launched);
    while (!remote::enabled(control(top, "StopBTN")) && msSince(launched) < 60000) Sleep(10);

    // StopService pressed while the service runs: 10 s of stopping, probed.
    serviceadmin::start(service);
    untilPanel(top, frontol::kRunningText, Clock::now(), 5000);
    std::atomic<bool> done{false};
    double longestGap = 0, longestAnswer = 0;
    int probes = 0, unanswered = 0, hung = 0;
    std::thread prober([&] {
        auto last = Clock::now();
        while (!done) {
            const auto sent = Clock::now();
            auto answer = remote::ping(top, 1000);
            ++probes;
            if (!answer) {
                ++unanswered;
            } else {
                longestAnswer = std::max(longestAnswer, msSince(sent));
                longestGap = std::max(longestGap, msSince(last));
                last = Clock::now();
            }
            if (remote::hung(top)) ++hung;
            Sleep(10);
        }
    });
    const auto pressed = Clock::now();
    remote::postClick(control(top, "StopBTN"));
    serviceadmin::waitFor(service, State::Stopped, 30000);
    const double stopMs = msSince(pressed);
    while (!remote::enabled(control(top, "StopBTN")) && msSince(pressed) < 60000) Sleep(10);
    done = true;
    prober.join();

    // Changes made from outside: how soon the panel follows.
    // Changes made from outside: a start (the panel: running), a stop (the
    // panel: stopping, as soon as the service reports it; then its 10 s).
    std::vector<double> started, stoppedOutside;
    for (int i = 0; i < 5; ++i) {
        auto t = Clock::now();
        serviceadmin::requestStart(service);
        started.push_back(untilPanel(top, frontol::kRunningText, t, 5000));
        t = Clock::now();
        serviceadmin::requestStop(service);
        stoppedOutside.push_back(untilPanel(top, frontol::kStoppingText, t, 5000));
        serviceadmin::waitFor(service, State::Stopped, 30000);
        untilPanel(top, frontol::kStoppedText, Clock::now(), 5000);
    }

    std::printf("dbtool.exe under Wine, srvFrontol the test service stopping in 10 s\n");
    std::printf("  window shown %.0f ms after the start; the start-up stop ended after %.1f s\n", windowMs,
                startupStopMs / 1000);
    std::printf("  StopService: %.1f s; %d WM_NULL probes, %d unanswered within 1 s, IsHungAppWindow true %d times,\n"
                "  longest answer %.1f ms, longest gap between two answered probes %.1f ms (probes 10 ms apart)\n",
                stopMs / 1000, probes, unanswered, hung, longestAnswer, longestGap);
    std::printf("  a change made from outside, until the status panel shows it:\n");
    printSpread("started (sc start)", started);
    printSpread("stopping (sc stop)", stoppedOutside);
    remote::postClose(top);
    if (!remote::waitExit(tool, 30000)) remote::kill(tool);
    remote::release(tool);
    serviceadmin::remove(service);
    return 0;
}
