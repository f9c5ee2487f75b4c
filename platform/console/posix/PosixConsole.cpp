/*
 * Gives a command its arguments, its own path and line output through the C streams, flushing each
 * line so that a reader on a pipe sees it at once.
 */
#include <unistd.h>

#include <cstdio>

#include "platform/console/Console.h"

namespace dbtool::console {

std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

std::string executablePath(const char* argv0) {
    char buf[4096];
    // readlink adds no terminating zero, so the string's length is the count it returns; argv0
    // serves when the link cannot be read.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
    return argv0 ? argv0 : "";
}

Session::Session() = default;
Session::~Session() {
    std::fflush(stdout);
    std::fflush(stderr);
}

void Session::out(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Session::err(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void Session::waitForKey(const std::string&) {}

}  // namespace dbtool::console
