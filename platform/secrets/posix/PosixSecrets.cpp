/*
 * Keeps passwords in files of mode 0600 and reads new ones from standard input or the controlling
 * terminal. Storing writes a sibling file and renames it over the old one, so a reader finds
 * either password whole. At the terminal, echo is off only while HeldSignals holds the ending
 * signals, and the terminal is restored before they are let go.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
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
    // Same folder as the target, since rename() replaces a file in one step only within a
    // filesystem. A leftover from an earlier run is removed first, or O_EXCL would refuse to
    // create the file.
    const std::string path = passwordFileFor(settingsFile, name), tmp = path + ".new";
    ::unlink(tmp.c_str());
    // Owner-only from its creation: never a moment readable by others.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("write", tmp, errno);
    std::size_t done = 0;
    int e = 0;
    // write() may take fewer bytes than asked: with 5 of 12 written, the next turn offers the
    // other 7.
    while (done < password.size() && e == 0) {
        const ssize_t n = ::write(fd, password.data() + done, password.size() - done);
        if (n < 0) e = errno;
        else done += static_cast<std::size_t>(n);
    }
    // The umask may have taken owner bits away at creation; this makes the mode exactly 0600.
    if (e == 0 && ::fchmod(fd, 0600) != 0) e = errno;
    // On disk before the rename, or a crash could leave the final name on an incomplete file.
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
        // Only a missing file means nothing is stored; a symbolic link, refused by O_NOFOLLOW,
        // throws like other failures.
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
    // An empty file yields an empty password, not nothing.
    return text;
}

namespace {

// Goes byte by byte, so input after the line stays unread. "abc\r\n", or "abc" at the end of
// input, gives "abc"; a lone "\n" is a valid empty line, while no input at all is a failure.
bool readLine(int fd, std::string& line) {
    line.clear();
    char c;
    ssize_t n;
    while ((n = ::read(fd, &c, 1)) == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return n >= 0 && (n == 1 || !line.empty());
}

// While echo is off, the signals that would end the run (Ctrl+C, Ctrl+\, a
// hang-up, a termination request) are held and read alongside the terminal,
// so the terminal is always given back as it was. Those the run was started
// to ignore stay ignored.
class HeldSignals {
public:
    HeldSignals() {
        sigemptyset(&set_);
        for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
            struct sigaction now {};
            if (sigaction(s, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&set_, s);
        }
        held_ = ::pthread_sigmask(SIG_BLOCK, &set_, &old_) == 0;
        // If this fails, fd_ stays -1: the signals remain blocked, and a pending one acts when the
        // destructor restores the mask.
        if (held_) fd_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~HeldSignals() {
        // One that came after the line was read ends the run as usual, the
        // terminal given back first.
        if (fd_ >= 0) ::close(fd_);
        if (held_) ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
    int fd() const { return fd_; }

private:
    sigset_t set_ {}, old_ {};
    bool held_ = false;
    int fd_ = -1;
};

enum class Typed { line, nothing, interrupted };

// One line from the terminal, or a held signal first.
Typed readTyped(int tty, int signals, std::string& line) {
    line.clear();
    for (;;) {
        pollfd p[2] = {{tty, POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(p, signals >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return Typed::nothing;
        }
        // Checked before the terminal, so an interrupt wins over input that is ready too. Reading
        // the descriptor empty consumes the signals, which would otherwise end the run once
        // unblocked.
        if (signals >= 0 && (p[1].revents & POLLIN)) {
            signalfd_siginfo si;
            while (::read(signals, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
            }
            return Typed::interrupted;
        }
        if (!p[0].revents) continue;
        char c;
        const ssize_t n = ::read(tty, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n == 1 && c != '\n') {
            line += c;
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Here n is 1 only for a line end, so Enter alone is a typed empty line; an end of input
        // counts only after some characters.
        return n == 1 || (n == 0 && !line.empty()) ? Typed::line : Typed::nothing;
    }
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
    // Enter still moves the cursor on, though the other characters stay hidden.
    quiet.c_lflag |= ECHONL;
    Typed typed;
    {
        const HeldSignals held;
        // Quiet before the prompt shows: what is typed after it is never echoed.
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
        (void)!::write(tty, prompt.data(), prompt.size());
        typed = readTyped(tty, held.fd(), line);
        ::tcsetattr(tty, TCSAFLUSH, &saved);
        if (typed == Typed::interrupted) (void)!::write(tty, "\n", 1);
    }
    ::close(tty);
    if (typed == Typed::interrupted) {
        // clear() alone would leave the characters in the buffer.
        std::fill(line.begin(), line.end(), '\0');
        line.clear();
        why = "interrupted: nothing stored";
    } else if (typed == Typed::nothing) {
        why = "nothing was typed";
    }
    return typed == Typed::line;
}

bool othersCanRead(const std::string& path) {
    // Either read bit is enough: 0640 gives true, 0600 false. A path stat() cannot examine also
    // gives false.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace dbtool::secrets
