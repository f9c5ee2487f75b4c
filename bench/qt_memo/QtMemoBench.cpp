// Appends 100 000 lines to the operation log of the real Qt window and prints
// the time taken (run with QT_QPA_PLATFORM=offscreen or under a display).
// With "operation" the lines come from an operation's worker thread, as the
// statistics' lines do, through the window's wait loop.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/MainForm.h"
#include "platform/services/NullServiceManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/Operation.h"
#include "platform/ui/qt/QtBackend.h"

using namespace dbtool;

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 100000;
    const bool fromWorker = argc > 2 && std::string(argv[2]) == "operation";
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
        if (fromWorker) {
            ui::Operation::run([&] {
                for (int i = 0; i < lines; ++i) {
                    std::string line = "Statistics line " + std::to_string(i) + " of a large database: pages 1234";
                    ui::Operation::post([line = std::move(line)] { frmMain->mBackup->lines().add(line); });
                }
            });
        } else {
            for (int i = 0; i < lines; ++i)
                frmMain->mBackup->lines().add("Statistics line " + std::to_string(i) + " of a large database: pages 1234");
        }
        QCoreApplication::processEvents();
        const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        std::printf("qt_memo_append%s lines=%d total_ms=%.1f per_line_us=%.2f shown=%d\n",
                    fromWorker ? "_operation" : "", lines, ms, ms * 1000.0 / lines,
                    static_cast<int>(frmMain->mBackup->lines().count()));
        std::fflush(stdout);
        // The close check cannot start a service here; leave without it.
        QCoreApplication::exit(0);
    });
    RunApplication(*backend, env);
    std::filesystem::remove_all(dir);
    return 0;
}
