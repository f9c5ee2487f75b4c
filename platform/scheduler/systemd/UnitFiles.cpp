#include "platform/scheduler/systemd/UnitFiles.h"

namespace dbtool::scheduler::systemd {

namespace {

bool validUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
        if (c < 0x80) n = 0;
        else if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c >= 0xE0 && c <= 0xEF) n = 2, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        else if (c >= 0xF0 && c <= 0xF4) n = 3, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        else return false;
        if (s.size() - i <= n) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            if (k == 1 ? (b < lo || b > hi) : (b >> 6) != 0x2) return false;
        }
        i += n + 1;
    }
    return true;
}

void requireAbsolute(const std::string& path, const char* what) {
    if (path.empty() || path[0] != '/')
        throw SchedulerError(std::string(what) + " is not an absolute path: \"" + path + "\"");
}

bool hasControl(const std::string& s) {
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

}  // namespace

std::string quoteWord(const std::string& value, bool executable) {
    if (!validUtf8(value)) throw SchedulerError("systemd cannot hold a value that is not UTF-8: \"" + value + "\"");
    if (hasControl(value)) throw SchedulerError("systemd cannot hold a value with control characters: \"" + value + "\"");
    // systemd refuses to run a program whose path holds these, however quoted.
    if (executable && value.find_first_of("\"'\\") != std::string::npos)
        throw SchedulerError("systemd does not run a program whose path holds quotes or backslashes: \"" + value + "\"");
    std::string out = "\"";
    for (char ch : value) {
        if (ch == '\\' || ch == '"')
            out += '\\';
        else if (ch == '%')
            out += '%';
        out += ch;
    }
    return out + "\"";
}

std::string timerUnitText(DailyTime at) {
    return std::string(kMarker) +
           "\n"
           "[Unit]\n"
           "Description=Daily backup of the Firebird database by dbtool\n"
           "\n"
           "[Timer]\n"
           "OnCalendar=*-*-* " +
           formatDailyTime(at) +
           ":00\n"
           // A run missed while the machine was off happens at the next start.
           "Persistent=true\n"
           "Unit=" +
           kServiceUnit +
           "\n"
           "\n"
           "[Install]\n"
           "WantedBy=timers.target\n";
}

std::string serviceUnitText(const std::string& exePath, const std::string& configHome) {
    requireAbsolute(exePath, "The tool's path");
    requireAbsolute(configHome, "The settings folder");
    // Neither the program's path in ExecStart= nor Environment= expands "$":
    // quoteWord is the whole escaping.
    return std::string(kMarker) +
           "\n"
           "[Unit]\n"
           "Description=Backup of the Firebird database by dbtool\n"
           // A run caught up at boot waits for the server starting then (Debian's,
           // and the upstream installers' names; a missing one is no error).
           "After=firebird3.0.service firebird.service firebird-superserver.service\n"
           "\n"
           "[Service]\n"
           "Type=oneshot\n"
           // The window's settings file, also where a system service has no HOME.
           "Environment=" +
           quoteWord("XDG_CONFIG_HOME=" + configHome, false) +
           "\n"
           "ExecStart=" +
           quoteWord(exePath, true) + " backup\n";
}

std::optional<std::string> unitValue(const std::string& text, const std::string& key) {
    const std::string prefix = key + "=";
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
        pos = end + 1;
    }
    return std::nullopt;
}

std::optional<DailyTime> calendarTime(const std::string& v) {
    const std::string head = "*-*-* ", tail = ":00";
    if (v.size() != head.size() + 5 + tail.size() || v.compare(0, head.size(), head) != 0 ||
        v.compare(v.size() - tail.size(), tail.size(), tail) != 0)
        return std::nullopt;
    return parseDailyTime(std::string_view(v).substr(head.size(), 5));
}

bool writtenByUs(const std::string& text) { return text.compare(0, std::string(kMarker).size(), kMarker) == 0; }

}  // namespace dbtool::scheduler::systemd
