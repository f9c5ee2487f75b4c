#include "tests/restore/RenameFaults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <mutex>

namespace dbtool::testing::renames {

namespace {
std::mutex mutex;
Fault current;

int faultFor(const char* from, const char* to) {
    std::lock_guard<std::mutex> lock(mutex);
    return current ? current(from, to) : 0;
}
}  // namespace

void failWhen(Fault fault) {
    std::lock_guard<std::mutex> lock(mutex);
    current = std::move(fault);
}

void clear() { failWhen(nullptr); }

}  // namespace dbtool::testing::renames

using dbtool::testing::renames::faultFor;

extern "C" int rename(const char* from, const char* to) {
    if (const int e = faultFor(from, to)) {
        errno = e;
        return -1;
    }
    static auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    if (const int e = faultFor(from, to)) {
        errno = e;
        return -1;
    }
    static auto real =
        reinterpret_cast<int (*)(int, const char*, int, const char*, unsigned int)>(dlsym(RTLD_NEXT, "renameat2"));
    return real(fromDir, from, toDir, to, flags);
}
