// Appends 100 000 lines to the operation log of the real Qt window and prints
// the time taken (run with QT_QPA_PLATFORM=offscreen or under a display).
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "app/MainForm.h"
#include "platform/services/NullServiceManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/qt/QtBackend.h"

using namespace dbtool;

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
    auto dir = std::filesystem::temp_directory_path() / "dbtool-bench-memo";
    std::filesystem::create_directories(dir);
    auto backend = ui::makeQtBackend(argc, argv);
    ui::Application.setBackend(backend.get());
    ui::Application.setTitle(kApplicationTitle);
    NullServiceManager services;
    FormEnvironment env;
    env.services = &services;
    env.iniFileName = env.appIniPath = (dir / "dbtool.ini").string();

    // Late enough to run inside the message loop, not in the start-up pause.
    QTimer::singleShot(300, [&] {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < lines; ++i)
            frmMain->mBackup->lines().add("Statistics line " + std::to_string(i) + " of a large database: pages 1234");
        QCoreApplication::processEvents();
        const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        std::printf("qt_memo_append lines=%d total_ms=%.1f per_line_us=%.2f\n", lines, ms, ms * 1000.0 / lines);
        std::fflush(stdout);
        // The close check cannot start a service here; leave without it.
        QCoreApplication::exit(0);
    });
    RunApplication(*backend, env);
    std::filesystem::remove_all(dir);
    return 0;
}
