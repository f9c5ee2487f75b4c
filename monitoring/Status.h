#pragma once
// The state of an Arhiv's backups in the monitoring plugins' convention
// (Nagios, Icinga, Zabbix, check_mk): one line with performance data and an
// exit code 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "maintenance/History.h"
#include "offsite/CopyHistory.h"

namespace dbtool::monitoring {

enum class State { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

struct StatusLimits {
    std::int64_t warning = 26 * 3600;   // seconds since the newest usable backup
    std::int64_t critical = 50 * 3600;
};

struct Status {
    State state = State::Unknown;
    std::string summary;  // after "DBTOOL OK - "
    bool haveBackup = false;
    std::int64_t age = 0;  // seconds
    std::uint64_t size = 0;
    bool verified = false;
    int copies = 0, copiesOk = 0;
    std::vector<std::string> problems;  // what made it a WARNING
};

// "26h", "90m", "3600s", "2d", "3600": seconds; -1 for anything else.
std::int64_t ParseAge(const std::string& text);
// "2026-12-23T09:05:03Z": seconds since 1970; -1 when it is not such a time.
std::int64_t ParseIsoTime(const std::string& text);

// `expected`: the places the settings copy to ([copy] to=); one without a
// good copy of the newest usable backup is a WARNING too. `present`: whether
// a record's file is still there as recorded; a backup whose file is gone
// (deleted by hand, by ransomware) does not count, and is a WARNING.
Status Evaluate(const std::vector<maintenance::BackupRecord>& backups,
                const std::vector<offsite::CopyRecord>& copies, std::int64_t now, const StatusLimits& limits,
                const std::vector<std::string>& expected = {},
                const std::function<bool(const maintenance::BackupRecord&)>& present = {});

const char* StateName(State s);
// "DBTOOL OK - last good backup 5 h ago, verified, copied to 2 of 2 | age=18000s;93600;180000 size=1234B"
std::string PluginLine(const Status& s, const StatusLimits& limits);
std::string JsonLine(const Status& s, const StatusLimits& limits);

}  // namespace dbtool::monitoring
