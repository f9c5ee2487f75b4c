// The single-window claim in a process of its own: prints "first" or
// "second"; a second asks the first and ends (printing "no answer: TEXT" and
// exit 1 when the first does not answer); the first prints "asked" for every
// later start that asks it, and answers, until SIGTERM.
#include <csignal>
#include <cstdio>

#include "platform/instance/SingleInstance.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);  // for sigwait, and in the listener's thread too

    auto claim = dbtool::instance::claimWindow({argv[1], "TfrmMain", "caption"});
    if (!claim->first()) {
        std::puts("second");
        std::fflush(stdout);
        const std::string noAnswer = claim->bringFirstToFront();
        if (!noAnswer.empty()) std::printf("no answer: %s\n", noAnswer.c_str());
        return noAnswer.empty() ? 0 : 1;
    }
    claim->listen([](dbtool::instance::WindowClaim::Answered answered) {
        std::puts("asked");
        std::fflush(stdout);
        answered();
    });
    std::puts("first");
    std::fflush(stdout);
    int sig = 0;
    sigwait(&term, &sig);
    claim->stopListening();
    return 0;
}
