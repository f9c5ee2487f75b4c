// The real Qt window on a system bus whose systemd is the test stand-in: how
// soon the first status panel shows a start and a stop made by another client
// of the bus (as systemctl would). Each change is made at another point of the
// follower's poll. Prints the figures. Run by bench/systemd-panel.sh, which
// starts the bus and the stand-in (srvFrontol.service, 2 s to stop).
//   bench_systemd_panel [rounds]
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/MainForm.h"
#include "frontol/ServiceControl.h"
#include "platform/services/systemd/SystemdServiceManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/Operation.h"
#include "platform/ui/qt/QtBackend.h"

using namespace dbtool;
using Clock = std::chrono::steady_clock;

namespace {

bool outside(bool start) {
    auto m = makeSystemdServiceManager();
    ServiceCallError err;
    auto mgr = m->openManager(err);
    auto svc = mgr ? m->openService(mgr, frontol::kServiceName, err) : 0;
    const bool ok = svc && (start ? m->start(svc, err) : m->stop(svc, err));
    if (!ok) std::fprintf(stderr, "outside %s: %s\n", start ? "start" : "stop", err.description.c_str());
    if (svc) m->close(svc);
    if (mgr) m->close(mgr);
    return ok;
}

// Milliseconds until the first panel reads `text`, the window's loop running meanwhile; -1 after 10 s.
double untilPanel(const std::string& text) {
    const auto from = Clock::now();
    while (Clock::now() - from < std::chrono::seconds(10)) {
        if (frmMain->SB->panel(0).text() == text)
            return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1;
}

void settle(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void print(const char* what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const auto missed = std::count(v.begin(), v.end(), -1.0);
    std::printf("%s: %zu changes, median %.0f ms, min %.0f ms, max %.0f ms, missed %ld\n", what, v.size(),
                v[v.size() / 2], v.front(), v.back(), static_cast<long>(missed));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    auto dir = std::filesystem::temp_directory_path() / "dbtool-bench-panel";
    std::filesystem::create_directories(dir);
    auto backend = ui::makeQtBackend(argc, argv);
    ui::Application.setBackend(backend.get());
    ui::Application.setTitle(kApplicationTitle);
    auto services = makeSystemdServiceManager();
    FormEnvironment env;
    env.services = services.get();
    env.newServiceManager = [] { return makeSystemdServiceManager(); };
    env.iniFileName = env.appIniPath = (dir / "dbtool.ini").string();

    // Measured from the loop itself once the start-up stop has ended, not
    // from inside the loop that waits for it.
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (ui::Operation::running()) return;
        ready.stop();
        std::vector<double> started, stopping;
        for (int i = 0; i < rounds; ++i) {
            settle(53 * i % 500);  // another point of the poll each round
            if (!outside(true)) break;
            started.push_back(untilPanel(frontol::kRunningText));
            settle(97 * i % 500);
            if (!outside(false)) break;
            stopping.push_back(untilPanel(frontol::kStoppingText));
            untilPanel(frontol::kStoppedText);
        }
        if (!started.empty()) print("outside start until the panel says running", started);
        if (!stopping.empty()) print("outside stop until the panel says stopping", stopping);
        std::fflush(stdout);
        // The close would start the unit again; leave without it.
        QCoreApplication::exit(0);
    });
    ready.start(50);
    RunApplication(*backend, env);
    std::filesystem::remove_all(dir);
    return 0;
}
