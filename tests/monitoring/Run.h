#pragma once
// A program run through the shell: its standard output and exit code.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace dbtool::testing {

struct Output {
    int code = -1;
    std::string out;
};

inline Output run(const std::string& command) {
    Output o;
    std::FILE* f = popen(command.c_str(), "r");
    if (!f) return o;
    char b[4096];
    for (std::size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) o.out.append(b, n);
    const int status = pclose(f);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
}

// Single quotes for the shell.
inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace dbtool::testing
