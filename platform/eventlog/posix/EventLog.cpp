// The journal's native protocol, written here rather than through
// sd_journal_send: libsystemd's send blocks while a journal that does not
// read has its queue full, and a scheduled run must end all the same. One
// datagram to /run/systemd/journal/socket, waited for at most a second.
#include "platform/eventlog/EventLog.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace dbtool::eventlog {

namespace {

constexpr const char* kSocket = "/run/systemd/journal/socket";
constexpr int kWaitMs = 1000;
// A datagram holds this much at least on every system; the rest of a longer text is cut.
constexpr std::size_t kMaxText = 48 * 1024;

// "NAME=value\n", or, for a value with a line end, "NAME\n", its length as
// 64 bits little-endian, the bytes and "\n".
void field(std::string& out, const char* name, const std::string& value) {
    out += name;
    if (value.find('\n') == std::string::npos) {
        out += '=';
        out += value;
    } else {
        out += '\n';
        const std::uint64_t n = value.size();
        for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
        out += value;
    }
    out += '\n';
}

}  // namespace

bool WriteFailure(const std::string& text) {
    try {
        std::string datagram;
        field(datagram, "MESSAGE", text.substr(0, kMaxText));
        field(datagram, "PRIORITY", "3");  // LOG_ERR
        field(datagram, "SYSLOG_IDENTIFIER", "dbtool");
        const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0) return false;
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, kSocket);
        bool sent = false;
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
            for (;;) {
                if (::send(s, datagram.data(), datagram.size(), MSG_NOSIGNAL) >= 0) {
                    sent = true;
                    break;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;  // a journal that does not read: the run goes on
                pollfd p{s, POLLOUT, 0};
                ::poll(&p, 1, static_cast<int>(left.count()));
            }
        } else {
            sent = errno == ENOENT;  // no journal to take it, as libsystemd answers
        }
        ::close(s);
        return sent;
    } catch (...) {
        return false;
    }
}

void ReportFailure(const std::string& text) { (void)WriteFailure(text); }

}  // namespace dbtool::eventlog
