/*
 * Turns a backup job into the text of a timer unit and a service unit, and turns such text back
 * into a time and a command. Outside paths go through quoteWord or rawPath, which escape them or
 * throw SchedulerError, so a bad value stops the text from being built at all. Reading runs the
 * other way: unitValue picks a line's value, then calendarTime or commandOf decodes it. The
 * functions work on strings alone and share no state; writing the files and talking to systemd are
 * left to the caller.
 */
#include "platform/scheduler/systemd/UnitFiles.h"

#include <cctype>

namespace dbtool::scheduler::systemd {

namespace {

// Strict check: besides stray bytes it refuses overlong forms, surrogates and code points above
// U+10FFFF. An empty string passes.
bool validUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        // Four lead bytes narrow this range: E0 needs A0 or more and F0 needs 90 or more (else
        // overlong), ED stops at 9F (surrogates) and F4 at 8F (above U+10FFFF).
        unsigned lo = 0x80, hi = 0xBF;  // the second byte's range
        if (c < 0x80) n = 0;
        else if (c >= 0xC2 && c <= 0xDF) n = 1;
        else if (c >= 0xE0 && c <= 0xEF) n = 2, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        else if (c >= 0xF0 && c <= 0xF4) n = 3, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        else return false;
        // The lead byte and its n followers must still fit. With C3 as the last byte, 1 <= 1
        // refuses it, which also keeps the loop below from reading past the end.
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

// A newline in a value would end its line in the unit file and start another directive, so control
// characters are refused, tab included. The cast keeps UTF-8 bytes from comparing as negative
// numbers.
bool hasControl(const std::string& s) {
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

}  // namespace

// Works byte by byte once the checks have passed: /srv/50% "a" becomes "/srv/50%% \"a\"". With
// executable set, quotes and backslashes have already been refused, so only the percent sign is
// still changed.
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

// For 02:30 the timer line reads OnCalendar=*-*-* 02:30:00. calendarTime accepts exactly this
// shape, so the two have to change together.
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

namespace {

// A path as the rest of an assignment that does not unquote (LoadCredential=):
// only the specifier sign is escaped.
std::string rawPath(const std::string& path, const char* what) {
    requireAbsolute(path, what);
    // Called for its exceptions alone; the quoted result is dropped.
    quoteWord(path, false);  // the same refusals
    std::string out;
    for (char ch : path) {
        if (ch == '%') out += '%';
        out += ch;
    }
    return out;
}

// The character after the prefix must be a slash or the end: /home and /home/user count,
// /homes/user does not. An empty path gives false, so a folder that is not set has no effect.
bool underHome(const std::string& path) {
    for (const char* top : {"/home", "/root", "/run/user"}) {
        const std::string t = top;
        if (path.compare(0, t.size(), t) == 0 && (path.size() == t.size() || path[t.size()] == '/')) return true;
    }
    return false;
}

}  // namespace

// The name goes into User= without quotes, so spaces, line breaks and percent signs must not get
// through. A leading dash or dot and more than 32 characters are refused too.
void checkAccountName(const std::string& account) {
    bool good = !account.empty() && account.size() <= 32 && account[0] != '-' && account[0] != '.';
    for (char c : account)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) good = false;
    if (!good) throw SchedulerError("\"" + account + "\" is not an account name systemd takes: letters, digits, _ - .");
}

std::string serviceUnitText(const DailyJob& job, const std::string& configHome, bool systemUnits) {
    requireAbsolute(job.exePath, "The tool's path");
    std::string text = std::string(kMarker) +
                       "\n"
                       "[Unit]\n"
                       "Description=Backup of the Firebird database by dbtool\n"
                       // A run caught up at boot waits for the server starting then (Debian's,
                       // and the upstream installers' names; a missing one is no error).
                       "After=firebird3.0.service firebird.service firebird-superserver.service\n"
                       "\n"
                       "[Service]\n"
                       "Type=oneshot\n";
    // Neither the program's path in ExecStart= nor Environment= expands "$":
    // quoteWord is the whole escaping.
    std::string exec = "ExecStart=" + quoteWord(job.exePath, true) + " backup";
    // An empty folder leaves the option out. Otherwise /opt/dbtool with /srv/my db gives
    // ExecStart="/opt/dbtool" backup --database-dir "/srv/my db".
    if (!job.databaseDir.empty()) {
        requireAbsolute(job.databaseDir, "The database folder");
        exec += " --database-dir " + quoteWord(job.databaseDir, false);
    }
    // User units end here: the account, the credentials, the Arhiv folder and the sandbox below
    // apply to system units only. The quotes enclose the whole assignment, name included, so a
    // space in the folder does not split it in two.
    if (!systemUnits) {
        requireAbsolute(configHome, "The settings folder");
        // The window's settings file, where the user's manager may not have it.
        return text + "Environment=" + quoteWord("XDG_CONFIG_HOME=" + configHome, false) + "\n" + exec +
               "\n"
               "NoNewPrivileges=yes\n";
    }
    checkAccountName(job.account);
    text += "User=" + job.account + "\n";
    // The settings (and the protected password) stay root's: the manager hands
    // the run a copy that only its account can read ($CREDENTIALS_DIRECTORY).
    if (!job.settingsFile.empty()) text += "LoadCredential=dbtool.ini:" + rawPath(job.settingsFile, "The settings file") + "\n";
    for (const std::string& file : job.secretFiles)
        text += "LoadCredential=" + file.substr(file.find_last_of('/') + 1) + ":" +
                rawPath(file, "A protected password's file") + "\n";
    text += exec + "\n";
    // The run talks to the local server, writes into the Arhiv and nothing else.
    text += "UMask=0027\n"
            "NoNewPrivileges=yes\n"
            "ProtectSystem=strict\n";
    // ProtectSystem=strict makes the file system read-only for the run, so without this line the
    // backup could not write into the Arhiv.
    if (!job.archiveDir.empty()) {
        requireAbsolute(job.archiveDir, "The Arhiv folder");
        text += "ReadWritePaths=" + quoteWord(job.archiveDir, false) + "\n";
    }
    // With "yes" the home folders look empty to the service, and a tool, database or Arhiv below
    // them could not be reached. The settings file does not count here, because the manager itself
    // reads it for LoadCredential=.
    const bool home = underHome(job.exePath) || underHome(job.databaseDir) || underHome(job.archiveDir);
    text += std::string("ProtectHome=") + (home ? "read-only" : "yes") +
            "\n"
            "PrivateTmp=yes\n"
            "PrivateDevices=yes\n"
            "PrivateMounts=yes\n"
            "ProtectKernelTunables=yes\n"
            "ProtectKernelModules=yes\n"
            "ProtectKernelLogs=yes\n"
            "ProtectControlGroups=yes\n"
            "ProtectClock=yes\n"
            "ProtectHostname=yes\n"
            "ProtectProc=invisible\n"
            "ProcSubset=pid\n"
            "RestrictSUIDSGID=yes\n"
            "RestrictRealtime=yes\n"
            "RestrictNamespaces=yes\n"
            "LockPersonality=yes\n"
            "MemoryDenyWriteExecute=yes\n"
            "RemoveIPC=yes\n"
            "CapabilityBoundingSet=\n"
            "AmbientCapabilities=\n"
            "SystemCallArchitectures=native\n"
            // A call outside the list fails with EPERM rather than killing the run unrecorded.
            "SystemCallErrorNumber=EPERM\n"
            "SystemCallFilter=@system-service\n"
            "SystemCallFilter=~@privileged @resources\n"
            // The journal's socket and the server on this machine.
            "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
            "IPAddressDeny=any\n"
            "IPAddressAllow=localhost\n";
    return text;
}

// The empty fields are not read for user units, apart from databaseDir, whose emptiness leaves out
// its option.
std::string serviceUnitText(const std::string& exePath, const std::string& configHome) {
    return serviceUnitText(DailyJob{exePath, {}, {}, {}, {}, {}, {}}, configHome, false);
}

// A small state machine that undoes quoteWord: "/opt/my tool" backup becomes /opt/my tool backup.
// The result is for showing: the word boundaries are gone, so it cannot be split into arguments
// again.
std::string commandOf(const std::string& execStart) {
    std::string out, word;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < execStart.size(); ++i) {
        const char ch = execStart[i];
        // Taking the next character here keeps an escaped quote from closing the word.
        if (quoted && ch == '\\' && i + 1 < execStart.size()) {
            word += execStart[++i];
        } else if (ch == '"') {
            quoted = !quoted;
            // Remembers that a quote was seen, so that an empty quoted word still counts as a
            // word, while a run of spaces adds none.
            any = true;
        } else if (ch == '%' && i + 1 < execStart.size() && execStart[i + 1] == '%') {
            word += execStart[++i];
        } else if (ch == ' ' && !quoted) {
            if (any || !word.empty()) out += (out.empty() ? "" : " ") + word;
            word.clear();
            any = false;
        } else {
            word += ch;
        }
    }
    // The last word has no space after it to flush it.
    if (any || !word.empty()) out += (out.empty() ? "" : " ") + word;
    return out;
}

// Matches at the start of a line and ignores sections: "Unit" finds Unit=dbtool-backup.service in
// the timer's text but not the heading [Unit]. The value comes back raw, still quoted and escaped.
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

// The length must be 6 + 5 + 3 = 14, as in "*-*-* 02:30:00", which hands "02:30" to
// parseDailyTime. Other calendar forms systemd knows, such as "daily", give nothing.
std::optional<DailyTime> calendarTime(const std::string& v) {
    const std::string head = "*-*-* ", tail = ":00";
    if (v.size() != head.size() + 5 + tail.size() || v.compare(0, head.size(), head) != 0 ||
        v.compare(v.size() - tail.size(), tail.size(), tail) != 0)
        return std::nullopt;
    return parseDailyTime(std::string_view(v).substr(head.size(), 5));
}

// Text shorter than the marker, or empty, compares unequal. If kMarker changes, files written with
// the old one are no longer recognised.
bool writtenByUs(const std::string& text) { return text.compare(0, std::string(kMarker).size(), kMarker) == 0; }

}  // namespace dbtool::scheduler::systemd
