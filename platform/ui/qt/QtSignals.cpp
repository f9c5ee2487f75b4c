/*
 * Turns three termination signals into calls of one callback on the event loop. The constructor
 * blocks them and opens two sources: a signalfd for signals that stay blocked, and a process-wide
 * pipe that the handler writes to when a thread has one unblocked. watch() puts a notifier on each
 * source, whose reader passes the signal number on. The destructor restores the saved dispositions
 * and mask.
 */
#include "platform/ui/qt/QtSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace dbtool::ui {

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};
// The write end is used by the handler, which may run on any thread.
int gPipe[2] = {-1, -1};

void forward(int sig) {
    // The interrupted code may be about to read errno, so write() must not leave its own value
    // there.
    const int saved = errno;
    const unsigned char c = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(gPipe[1], &c, 1);
    errno = saved;
}

void install(int sig, struct sigaction* old) {
    struct sigaction sa {};
    sa.sa_handler = forward;
    sigemptyset(&sa.sa_mask);
    // Slow system calls that the handler interrupts are resumed where the system allows it,
    // instead of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, old);
}

}  // namespace

TerminationSignals::TerminationSignals() {
    sigemptyset(&set_);
    for (int s : kSignals) sigaddset(&set_, s);
    pthread_sigmask(SIG_BLOCK, &set_, &oldMask_);
    signalFd_ = signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
    // Made once and kept open for a later object; when it fails, both ends are -1 and watch()
    // skips the pipe.
    if (gPipe[0] < 0 && pipe2(gPipe, O_NONBLOCK | O_CLOEXEC) != 0) gPipe[0] = gPipe[1] = -1;
    for (int i = 0; i < 3; ++i) install(kSignals[i], &old_[i]);
}

TerminationSignals::~TerminationSignals() {
    signalFdNotifier_.reset();
    pipeNotifier_.reset();
    // Signals that came meanwhile are taken out before the old dispositions return.
    signalfd_siginfo info;
    while (signalFd_ >= 0 && ::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &old_[i], nullptr);
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
    if (signalFd_ >= 0) ::close(signalFd_);
}

void TerminationSignals::watch(std::function<void(int)> onSignal) {
    onSignal_ = std::move(onSignal);
    signalFdNotifier_.reset();
    pipeNotifier_.reset();
    if (!onSignal_) return;
    if (signalFd_ >= 0) {
        signalFdNotifier_ = std::make_unique<QSocketNotifier>(signalFd_, QSocketNotifier::Read);
        QObject::connect(signalFdNotifier_.get(), &QSocketNotifier::activated, [this] { readSignalFd(); });
    }
    if (gPipe[0] >= 0) {
        pipeNotifier_ = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
        QObject::connect(pipeNotifier_.get(), &QSocketNotifier::activated, [this] { readPipe(); });
    }
}

void TerminationSignals::reassert() {
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    for (int s : kSignals) {
        struct sigaction now {};
        sigaction(s, nullptr, &now);
        // The replaced handler is not stored: old_ must keep what the constructor found, because
        // the destructor puts that back.
        if (now.sa_handler != forward) install(s, nullptr);
    }
}

void TerminationSignals::readSignalFd() {
    signalfd_siginfo info;
    // The descriptor is non-blocking, so the read that finds nothing left fails and ends the loop.
    while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        if (onSignal_) onSignal_(static_cast<int>(info.ssi_signo));
}

void TerminationSignals::readPipe() {
    unsigned char c;
    while (::read(gPipe[0], &c, 1) == 1)
        if (onSignal_) onSignal_(c);
}

}  // namespace dbtool::ui
