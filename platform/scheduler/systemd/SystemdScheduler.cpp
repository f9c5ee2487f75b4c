/*
 * Keeps the daily backup as a timer and a service unit file in one folder, and has systemd load,
 * enable and start the timer over D-Bus. The two files are the record of a registration: their
 * text shows whether dbtool wrote them, and registering or removing refuses if either is foreign.
 * Registering writes the files, reloads the manager, then enables and restarts the timer, and a
 * failure on the way puts the old files back. Reading combines the files with the manager's live
 * state. Nothing is remembered between calls but the place.
 */
#include "platform/scheduler/systemd/SystemdScheduler.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "platform/SettingsPath.h"
#include "platform/sdbus/Handles.h"
#include "platform/scheduler/systemd/UnitFiles.h"

namespace dbtool::scheduler {

namespace {

using namespace systemd;
using namespace sdbus;

constexpr const char* kTimerIface = "org.freedesktop.systemd1.Timer";
constexpr const char* kLingerDir = "/var/lib/systemd/linger";  // logind's record of lingering users

// Prefers the bus error's message, then its name, and falls back on the text for the result code
// when the bus gave neither.
std::string failure(const char* call, const std::string& unit, const BusError& err, int r) {
    std::string text = err.e.message ? err.e.message : err.e.name ? err.e.name : errnoText(r);
    return "systemd: " + std::string(call) + (unit.empty() ? "" : " " + unit) + " failed: " + text;
}

// A unit systemd does not know (any more): nothing to stop or disable.
bool unknownUnit(const BusError& err) {
    return err.has("org.freedesktop.systemd1.NoSuchUnit") || err.has("org.freedesktop.systemd1.NoSuchUnitFile");
}

// Only a missing file gives nullopt; an empty one gives an empty string. Other failures throw, so
// that a unit file we may not read is never taken for an absent one and overwritten.
std::optional<std::string> readText(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw SchedulerError("Cannot read " + path + ": " + errnoText(errno));
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    // Saved at once, since close may change errno.
    int e = errno;
    ::close(fd);
    if (n < 0) throw SchedulerError("Cannot read " + path + ": " + errnoText(e));
    return text;
}

// Whole or not at all: written beside, then renamed over.
void writeText(const std::string& path, const std::string& text) {
    // In the same folder, so the rename stays within one file system and replaces the old file in
    // one step.
    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw SchedulerError("Cannot write " + tmp + ": " + errnoText(errno));
    std::size_t done = 0;
    // write may take less than it was given; the loop goes on from what is done.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw SchedulerError("Cannot write " + tmp + ": " + errnoText(e));
        }
        done += static_cast<std::size_t>(n);
    }
    // The umask must not take the manager's right to read it.
    ::fchmod(fd, 0644);
    // The content goes to disk before the rename; otherwise a crash could leave the final name on
    // an empty or partial file.
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        throw SchedulerError("Cannot write " + path + ": " + errnoText(e));
    }
}

// A file already gone counts as deleted, so a registration with only one of its two files can
// still be removed.
void removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw SchedulerError("Cannot delete " + path + ": " + errnoText(errno));
}

// Takes microseconds since 1970 and drops what is below the minute: 90000000 is 90 s, "1970-01-01
// 00:01" where local time is UTC. Empty when the time cannot be converted.
std::string localTime(std::uint64_t usec) {
    std::time_t t = static_cast<std::time_t>(usec / 1000000);
    std::tm tm{};
    char buf[64];
    if (!localtime_r(&t, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm) == 0) return {};
    return buf;
}

class SystemdScheduler : public Scheduler {
public:
    explicit SystemdScheduler(SystemdPlace place) : place_(std::move(place)) {}

    std::string describe() const override {
        return std::string("systemd timer ") + kTimerUnit + " (" + (place_.systemUnits ? "system" : "user") +
               " units in " + place_.unitDir + ")";
    }

    // Throws SchedulerError on every refusal. Once writing has begun, a SchedulerError also
    // triggers the rollback below before it reaches the caller.
    void registerDaily(const DailyJob& job) override {
        // Every refusal of the values comes before anything is touched.
        if (place_.systemUnits && job.account.empty())
            throw SchedulerError("A system timer needs the account its backup runs as: give --user NAME");
        const std::string timer = timerUnitText(job.at),
                          service = serviceUnitText(job, place_.configHome, place_.systemUnits);
        // Nor is anything written before the manager has been reached.
        Bus bus;
        connect(bus);
        // With an error code a failure becomes a SchedulerError instead of a filesystem exception;
        // a folder already there is no error.
        std::error_code ec;
        std::filesystem::create_directories(place_.unitDir, ec);
        if (ec) throw SchedulerError("Cannot create " + place_.unitDir + ": " + ec.message());

        // Read for two uses: the check that both files are ours, and the rollback, where nullopt
        // means the file did not exist and is to be deleted again.
        const auto oldTimer = readText(path(kTimerUnit)), oldService = readText(path(kServiceUnit));
        for (const auto& old : {oldTimer, oldService})
            if (old && !writtenByUs(*old))
                throw SchedulerError(foreignUnits());
        // Tells the rollback whether enabling had succeeded.
        bool enabled = false;
        try {
            writeText(path(kServiceUnit), service);
            writeText(path(kTimerUnit), timer);
            // The manager works from the units it has loaded; without a reload the restart below
            // would still use the old time.
            call(bus, "Reload", "");
            // Done on every registration, so a timer that someone has disabled by hand is enabled
            // again.
            enable(bus);
            enabled = true;
            // A restart starts a stopped timer and makes a running one take the new time.
            callUnit(bus, "RestartUnit", kTimerUnit);
        } catch (const SchedulerError&) {
            // Back to what was there before.
            restore(path(kTimerUnit), oldTimer);
            restore(path(kServiceUnit), oldService);
            try {
                // Only a first registration is disabled again. Where a timer file existed before,
                // it is back in place and its links stay.
                if (enabled && !oldTimer) disable(bus);
                call(bus, "Reload", "");
            } catch (const SchedulerError&) {
            }
            // The caller gets the error that started the rollback; failures of the rollback itself
            // are dropped so as not to hide it.
            throw;
        }
    }

    // The files decide whether there is a registration. An unreachable manager only sets the
    // problem text, so time and command are still reported.
    std::optional<Registration> read() override {
        const auto timer = readText(path(kTimerUnit)), service = readText(path(kServiceUnit));
        if (!timer && !service) return std::nullopt;
        Registration r;
        r.details.push_back("Units: " + path(kTimerUnit) + ", " + path(kServiceUnit));
        // A foreign file is the graver finding and overwrites this text just below.
        if (!timer || !service) r.problem = "only one of " + std::string(kTimerUnit) + " and " + kServiceUnit + " is there";
        if ((timer && !writtenByUs(*timer)) || (service && !writtenByUs(*service)))
            r.problem = "the unit files in " + place_.unitDir + " were not written by dbtool";
        // A calendar line in a form calendarTime does not understand leaves the time empty.
        if (timer)
            if (auto v = unitValue(*timer, "OnCalendar"))
                if (auto t = calendarTime(*v)) r.time = formatDailyTime(*t);
        if (service) {
            if (auto v = unitValue(*service, "ExecStart")) r.command = commandOf(*v);
            if (auto v = unitValue(*service, "User")) r.details.push_back("Runs as: " + *v);
            if (auto v = unitValue(*service, "ReadWritePaths")) r.details.push_back("Writes only: " + commandOf(*v));
        }
        if (!place_.systemUnits) {
            // A user's manager runs only while the user is logged in, unless it lingers.
            const passwd* pw = getpwuid(geteuid());
            // No note either when the user has no passwd entry.
            if (pw && ::access((std::string(kLingerDir) + "/" + pw->pw_name).c_str(), F_OK) != 0)
                r.details.push_back(std::string("Note: user units run only while ") + pw->pw_name +
                                    " is logged in; \"loginctl enable-linger " + pw->pw_name +
                                    "\" keeps them running, or schedule as root for system units");
        }
        try {
            Bus bus;
            connect(bus);
            BusError err;
            Message reply;
            // LoadUnit also finds a timer that is not in the manager's memory, where GetUnit would
            // fail.
            int rc = sd_bus_call_method(bus.bus, kDestination, kManagerPath, kManagerIface, "LoadUnit", &err.e,
                                        &reply.m, "s", kTimerUnit);
            // Points into the reply, so the reply must outlive the last use of the path.
            const char* unitPath = nullptr;
            if (rc >= 0) rc = sd_bus_message_read(reply.m, "o", &unitPath);
            if (rc < 0) throw SchedulerError(failure("LoadUnit", kTimerUnit, err, rc));
            const std::string active = stringProperty(bus, unitPath, kUnitIface, "ActiveState");
            const std::string fileState = stringProperty(bus, unitPath, kUnitIface, "UnitFileState");
            r.details.push_back("Timer: " + active + ", " + (fileState.empty() ? "not enabled" : fileState));
            if (auto next = timeProperty(bus, unitPath, "NextElapseUSecRealtime")) r.nextRun = localTime(next);
            if (auto last = timeProperty(bus, unitPath, "LastTriggerUSec")) r.details.push_back("Last run: " + localTime(last));
        } catch (const SchedulerError& e) {
            // A problem already found in the files is kept in preference to the bus error.
            if (r.problem.empty()) r.problem = e.message();
        }
        return r;
    }

    // Stops and disables the timer before deleting anything: if either fails, both files are still
    // there and the removal can be repeated.
    bool remove() override {
        const auto timer = readText(path(kTimerUnit)), service = readText(path(kServiceUnit));
        if (!timer && !service) return false;
        if ((timer && !writtenByUs(*timer)) || (service && !writtenByUs(*service)))
            throw SchedulerError(foreignUnits());
        Bus bus;
        connect(bus);
        // A backup that runs now is let finish: only the timer is stopped.
        callUnit(bus, "StopUnit", kTimerUnit, true);
        disable(bus);
        removeFile(path(kTimerUnit));
        removeFile(path(kServiceUnit));
        // Makes the manager drop the units whose files are gone.
        call(bus, "Reload", "");
        return true;
    }

private:
    std::string path(const char* unit) const { return place_.unitDir + "/" + unit; }

    std::string foreignUnits() const {
        return place_.unitDir + " holds a " + kTimerUnit + " or " + kServiceUnit +
               " that dbtool did not write: left as it is; remove or rename it first";
    }

    // System units need the system bus, user units the bus of the user's own manager; the other
    // bus would reach a different manager.
    void connect(Bus& b) const {
        int r = place_.systemUnits ? sd_bus_open_system(&b.bus) : sd_bus_open_user(&b.bus);
        if (r < 0) {
            // Leaves no pointer in the Bus after a failed open.
            b.bus = nullptr;
            throw SchedulerError(place_.systemUnits
                                     ? "Cannot reach systemd on the system bus (" + errnoText(r) +
                                           "): the system's manager must be systemd, running"
                                     : "Cannot reach systemd on the user bus (" + errnoText(r) +
                                           "): log in, or run as root for a system timer");
        }
    }

    // For methods without arguments: the empty signature sends none, and the unit serves only the
    // error text.
    static void call(Bus& b, const char* method, const char* unit) {
        BusError err;
        int r = sd_bus_call_method(b.bus, kDestination, kManagerPath, kManagerIface, method, &err.e, nullptr, "");
        if (r < 0) throw SchedulerError(failure(method, unit, err, r));
    }

    // Sends the unit and the job mode "replace", which lets the new job displace a conflicting
    // queued one. The call returns once the job is queued and the reply is discarded, so success
    // does not mean that the job has finished.
    static void callUnit(Bus& b, const char* method, const char* unit, bool unknownIsFine = false) {
        BusError err;
        int r = sd_bus_call_method(b.bus, kDestination, kManagerPath, kManagerIface, method, &err.e, nullptr, "ss", unit,
                                   "replace");
        if (r < 0 && !(unknownIsFine && unknownUnit(err))) throw SchedulerError(failure(method, unit, err, r));
    }

    // In "asbb" the array comes as its length, 1, and then its one string; the 0 and 1 after it
    // are the two booleans.
    static void enable(Bus& b) {
        BusError err;
        // runtime false: in the unit folder, kept across boots; force: replace stale links.
        int r = sd_bus_call_method(b.bus, kDestination, kManagerPath, kManagerIface, "EnableUnitFiles", &err.e, nullptr,
                                   "asbb", 1, kTimerUnit, 0, 1);
        if (r < 0) throw SchedulerError(failure("EnableUnitFiles", kTimerUnit, err, r));
    }

    // Takes a unit systemd does not know as already disabled, so a half-removed registration can
    // still be cleared.
    static void disable(Bus& b) {
        BusError err;
        int r = sd_bus_call_method(b.bus, kDestination, kManagerPath, kManagerIface, "DisableUnitFiles", &err.e, nullptr,
                                   "asb", 1, kTimerUnit, 0);
        if (r < 0 && !unknownUnit(err)) throw SchedulerError(failure("DisableUnitFiles", kTimerUnit, err, r));
    }

    static std::string stringProperty(Bus& b, const char* unitPath, const char* iface, const char* name) {
        BusError err;
        char* v = nullptr;
        int r = sd_bus_get_property_string(b.bus, kDestination, unitPath, iface, name, &err.e, &v);
        if (r < 0) throw SchedulerError(failure("reading", name, err, r));
        // Copied first, because sd-bus allocates the string and leaves it to us to free.
        std::string s = v;
        free(v);
        return s;
    }

    // Zero when systemd has none (never ran, no next run).
    static std::uint64_t timeProperty(Bus& b, const char* unitPath, const char* name) {
        BusError err;
        std::uint64_t v = 0;
        // The type 't' is an unsigned 64-bit number and must match the variable the call writes
        // to.
        int r = sd_bus_get_property_trivial(b.bus, kDestination, unitPath, kTimerIface, name, &err.e, 't', &v);
        if (r < 0) throw SchedulerError(failure("reading", name, err, r));
        // systemd marks "no time" with the largest value; as zero, callers can test the result
        // directly.
        return v == UINT64_MAX ? 0 : v;
    }

    // Puts back the old text, or deletes the file if there was none. Errors are swallowed so that
    // the remaining rollback steps still run.
    static void restore(const std::string& file, const std::optional<std::string>& old) {
        try {
            if (old)
                writeText(file, *old);
            else
                removeFile(file);
        } catch (const SchedulerError&) {
        }
    }

    SystemdPlace place_;
};

}  // namespace

// Derives the folders from the settings file's path: "/home/u/.config/dbtool/dbtool.ini" gives
// "/home/u/.config" as the config home and, unless root, "/home/u/.config/systemd/user" for the
// units.
SystemdPlace defaultSystemdPlace() {
    SystemdPlace p;
    // The window's settings file: <config home>/dbtool/dbtool.ini.
    const std::string settings = settingsFileName();
    const std::string tail = "/dbtool/dbtool.ini";
    // The tail is cut by length and not compared, so this relies on settingsFileName ending in
    // exactly that text. A path no longer than the tail gives an empty home, refused below.
    p.configHome = settings.size() > tail.size() ? settings.substr(0, settings.size() - tail.size()) : "";
    if (p.configHome.empty() || p.configHome[0] != '/')
        throw SchedulerError("Neither XDG_CONFIG_HOME nor HOME names the folder of the settings file");
    // The effective user decides, so a run through sudo manages system units.
    p.systemUnits = geteuid() == 0;
    p.unitDir = p.systemUnits ? "/etc/systemd/system" : p.configHome + "/systemd/user";
    return p;
}

std::unique_ptr<Scheduler> makeSystemdScheduler(SystemdPlace place) {
    return std::make_unique<SystemdScheduler>(std::move(place));
}

// Throws SchedulerError when no absolute config home can be found, for root as well.
std::unique_ptr<Scheduler> makeSystemScheduler() { return makeSystemdScheduler(defaultSystemdPlace()); }

}  // namespace dbtool::scheduler
