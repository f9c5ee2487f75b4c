#pragma once
// The files of a target that presses a handler in a directory of its own:
// whole-file writes and reads, and the directory itself, made current once.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/fuzz/FuzzBytes.h"

namespace dbtool::fuzz {

inline void put(const char* path, const std::string& contents) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size()));
    ::close(fd);
}

// The file's bytes, or "(missing)".
inline std::string get(const char* path) {
    std::string s;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "(missing)";
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return s;
}

// A directory of our own in memory where there is one (DBTOOL_FUZZ_TMP names
// another base), made current at the first call and removed at exit.
inline void enterDirectory(const char* target) {
    static const std::string* dir = [target] {
        std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        if (const char* t = std::getenv("DBTOOL_FUZZ_TMP")) base = t;
        auto* pattern = new std::string(base + "/dbtool-" + target + "-fuzz-XXXXXX");
        FUZZ_CHECK(::mkdtemp(pattern->data()) != nullptr);
        FUZZ_CHECK(::chdir(pattern->c_str()) == 0);
        std::atexit([] { std::filesystem::remove_all(*dir); });
        return pattern;
    }();
    (void)dir;
}

}  // namespace dbtool::fuzz
