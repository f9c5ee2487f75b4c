#pragma once
// A file in memory that the INI reader opens by path like any other file.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "tests/fuzz/FuzzBytes.h"

namespace dbtool::fuzz {

class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("dbtool-fuzz.ini", MFD_CLOEXEC)) {
        FUZZ_CHECK(fd_ >= 0);
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const std::string& path() const { return path_; }
    void write(const std::string& contents) {
        FUZZ_CHECK(::ftruncate(fd_, 0) == 0);
        FUZZ_CHECK(::pwrite(fd_, contents.data(), contents.size(), 0) == static_cast<ssize_t>(contents.size()));
    }

private:
    int fd_;
    std::string path_;
};

}  // namespace dbtool::fuzz
