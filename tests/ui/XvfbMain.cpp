// The window tests that need real X input run on an Xvfb display of their own,
// against the private server that FIREBIRD names.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (const char* dir = std::getenv("FIREBIRD")) {
        setenv("FIREBIRD_LOCK", (std::string(dir) + "/lock").c_str(), 1);
        setenv("FIREBIRD_TMP", (std::string(dir) + "/tmp").c_str(), 1);
    }
    unsetenv("ISC_USER");
    unsetenv("ISC_PASSWORD");
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    // Xvfb picks a free display and writes its number to the pipe.
    int fds[2];
    if (pipe(fds) != 0) return 2;
    const std::string fd = std::to_string(fds[1]);
    // -noreset: a test that makes a second application object would otherwise
    // meet the server resetting after the first one's disconnect, and fail.
    std::string a[] = {"Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"};
    char* args[] = {a[0].data(), a[1].data(), a[2].data(), a[3].data(), a[4].data(),
                    a[5].data(), a[6].data(), a[7].data(), a[8].data(), nullptr};
    // The display goes with the test, also when a test ends the process early.
    const pid_t xvfb = fork();
    if (xvfb < 0) return 2;
    if (xvfb == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execvp("Xvfb", args);
        _exit(127);
    }
    close(fds[1]);
    std::string display;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    close(fds[0]);
    if (display.empty()) return 2;
    setenv("DISPLAY", (":" + display).c_str(), 1);
    const int rc = RUN_ALL_TESTS();
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    return rc;
}
