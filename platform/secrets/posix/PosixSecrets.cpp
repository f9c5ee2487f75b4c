#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Errors.h"
#include "platform/secrets/Secrets.h"

namespace dbtool::secrets {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int e) {
    throw Error("Cannot " + what + " " + path + ": " + std::strerror(e));
}

}  // namespace

void storePassword(const std::string& settingsFile, const std::string& password, const std::string& name) {
    const std::string path = passwordFileFor(settingsFile, name), tmp = path + ".new";
    ::unlink(tmp.c_str());
    // Owner-only from its creation: never a moment readable by others.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("write", tmp, errno);
    std::size_t done = 0;
    int e = 0;
    while (done < password.size() && e == 0) {
        const ssize_t n = ::write(fd, password.data() + done, password.size() - done);
        if (n < 0) e = errno;
        else done += static_cast<std::size_t>(n);
    }
    if (e == 0 && ::fchmod(fd, 0600) != 0) e = errno;
    if (e == 0 && ::fsync(fd) != 0) e = errno;
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) e = errno;
    if (e != 0) {
        ::unlink(tmp.c_str());
        fail("write", path, e);
    }
}

std::optional<std::string> storedPassword(const std::string& settingsFile, const std::string& name) {
    const std::string path = passwordFileFor(settingsFile, name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail("read", path, errno);
    }
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    const int e = errno;
    ::close(fd);
    if (n < 0) fail("read", path, e);
    return text;
}

namespace {

bool readLine(int fd, std::string& line) {
    line.clear();
    char c;
    ssize_t n;
    while ((n = ::read(fd, &c, 1)) == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return n >= 0 && (n == 1 || !line.empty());
}

}  // namespace

bool readSecretLine(bool fromStdin, const std::string& prompt, std::string& line, std::string& why) {
    if (fromStdin) {
        if (readLine(0, line)) return true;
        why = "nothing to read on standard input";
        return false;
    }
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios saved {};
    if (tty < 0 || ::tcgetattr(tty, &saved) != 0) {
        if (tty >= 0) ::close(tty);
        why = "no terminal to type it at: give it on standard input with --stdin";
        return false;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    (void)::write(tty, prompt.data(), prompt.size());
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
    const bool ok = readLine(tty, line);
    ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    if (!ok) why = "nothing was typed";
    return ok;
}

bool othersCanRead(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace dbtool::secrets
