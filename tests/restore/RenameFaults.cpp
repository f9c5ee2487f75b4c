/*
 * Defines rename, renameat2, link, unlink and fsync with C linkage, so calls that resolve to this
 * executable's symbols arrive here first. Each wrapper passes its paths to step(), which notes a
 * step in the watched folder and may answer with an errno; the two renames then also ask the fault
 * set by failWhen(). With no error the call goes on to the next definition, found through dlsym.
 * One mutex guards the fault, the folder and the recorded steps, so a test may set and read them
 * while other threads work.
 */
#include "tests/restore/RenameFaults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

namespace dbtool::testing::renames {

namespace {
std::mutex mutex;
Fault current;
std::string folder;  // with its separator
int stopAt = 0;
bool noExchange = false;
std::vector<Step> recorded;

// The fault runs with the mutex held, so it must not itself rename a file or call watch(), steps()
// or failWhen(): the mutex is not recursive.
int faultFor(const char* from, const char* to) {
    std::lock_guard<std::mutex> lock(mutex);
    return current ? current(from, to) : 0;
}

// The name within the watched folder, or "" for a path outside it.
std::string inFolder(const std::string& path) {
    // The folder ends in "/", so with "/t/db/" the path "/t/db/main.gdb" gives "main.gdb", while
    // "/t/dbx/a" and "/t/db/sub/a" give "".
    if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return {};
    const std::string rest = path.substr(folder.size());
    return rest.find('/') == std::string::npos ? rest : std::string();
}

// Records a step when it touches the folder; the errno it fails with, or 0.
int step(const char* kind, const std::string& from, const std::string& to = {}) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::string a = inFolder(from), b = to.empty() ? std::string() : inFolder(to);
    const bool folderItself = !folder.empty() && from + "/" == folder;
    if (a.empty() && b.empty() && !folderItself) return 0;
    recorded.push_back({kind, folderItself ? "." : a, b});
    // The step is recorded before it is refused: with stopAt 3, steps 1 and 2 go through, and step
    // 3 is listed but fails.
    if (stopAt > 0 && static_cast<int>(recorded.size()) >= stopAt) return EIO;
    return 0;
}

bool exchangeRefused() {
    std::lock_guard<std::mutex> lock(mutex);
    return noExchange;
}

std::string pathOfDescriptor(int fd) {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink writes no terminating zero, so the length comes from its result.
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
}  // namespace

void failWhen(Fault fault) {
    std::lock_guard<std::mutex> lock(mutex);
    current = std::move(fault);
}

void clear() {
    failWhen(nullptr);
    watch({});
}

void watch(const std::string& f, int stop, bool withoutExchange) {
    std::lock_guard<std::mutex> lock(mutex);
    folder = f.empty() ? f : f + "/";
    stopAt = stop;
    noExchange = withoutExchange;
    recorded.clear();
}

std::vector<Step> steps() {
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
}

}  // namespace dbtool::testing::renames

using namespace dbtool::testing::renames;

extern "C" int rename(const char* from, const char* to) {
    // The stop is asked before the fault, so a rename the fault refuses is recorded too.
    int e = step("rename", from, to);
    if (!e) e = faultFor(from, to);
    if (e) {
        errno = e;
        return -1;
    }
    static auto next = real<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    int e = step(flags & RENAME_EXCHANGE ? "exchange" : flags & RENAME_NOREPLACE ? "noreplace" : "rename", from, to);
    if (!e && (flags & RENAME_EXCHANGE) && exchangeRefused()) e = EINVAL;
    if (!e) e = faultFor(from, to);
    if (e) {
        errno = e;
        return -1;
    }
    static auto next = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return next(fromDir, from, toDir, to, flags);
}

extern "C" int link(const char* from, const char* to) {
    if (const int e = step("link", from, to)) {
        errno = e;
        return -1;
    }
    static auto next = real<int (*)(const char*, const char*)>("link");
    return next(from, to);
}

extern "C" int unlink(const char* path) {
    if (const int e = step("unlink", path)) {
        errno = e;
        return -1;
    }
    static auto next = real<int (*)(const char*)>("unlink");
    return next(path);
}

extern "C" int fsync(int fd) {
    if (const int e = step("fsync", pathOfDescriptor(fd))) {
        errno = e;
        return -1;
    }
    static auto next = real<int (*)(int)>("fsync");
    return next(fd);
}
