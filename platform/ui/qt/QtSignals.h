#pragma once
// SIGTERM, SIGINT and SIGHUP as requests on the window's thread. They are
// blocked before any other thread exists, so every later thread (Qt's, the
// operations' workers, the Firebird client's) inherits the block, and read
// from a signalfd. A library that installs handlers of its own (libfbclient
// does for SIGINT and SIGTERM) gets ours put back: a thread that unblocked a
// signal then still hands it to the window's thread through a pipe.
#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace dbtool::ui {

class TerminationSignals {
public:
    // Before the application object and its threads exist.
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Once the application object exists: `onSignal` runs on the window's
    // thread, from its event loop, for each signal that arrives; an empty
    // one stops watching (before the application object goes).
    void watch(std::function<void(int)> onSignal);
    // Our handlers back where someone replaced them, the block in this thread.
    void reassert();

private:
    void readSignalFd();
    void readPipe();

    sigset_t set_{};
    sigset_t oldMask_{};
    struct sigaction old_[3]{};
    int signalFd_ = -1;
    std::function<void(int)> onSignal_;
    std::unique_ptr<QSocketNotifier> signalFdNotifier_, pipeNotifier_;
};

}  // namespace dbtool::ui
