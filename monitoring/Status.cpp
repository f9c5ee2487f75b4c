/*
 * Judges a backup history at a given moment and words the verdict for a monitoring system.
 * Evaluate looks from the newest record back for the backup that counts, gathers what is wrong
 * around it and derives the state from its age and those problems. PluginLine and JsonLine decide
 * nothing: they print the resulting Status, and need the same limits Evaluate was given for the
 * printed thresholds to match the state. Nothing is kept between calls, and the current time comes
 * in as an argument.
 */
#include "monitoring/Status.h"

#include <cstdio>
#include <map>

#include "maintenance/History.h"

namespace dbtool::monitoring {

namespace {

// Each unit is kept until two of the next are full, so rounding down never hides half the age: 119
// s, then 2 min; 172799 s is still 47 h, and 172800 s is 2 d.
std::string ago(std::int64_t s) {
    if (s < 0) s = 0;
    if (s < 120) return std::to_string(s) + " s";
    if (s < 120 * 60) return std::to_string(s / 60) + " min";
    if (s < 48 * 3600) return std::to_string(s / 3600) + " h";
    return std::to_string(s / 86400) + " d";
}

std::string jsonString(const std::string& s) {
    std::string out;
    maintenance::AppendJsonString(out, s);
    return out;
}

// Performance data must not carry the separators of the plugin line.
std::string plain(std::string s) {
    for (char& c : s)
        if (c == '|' || c == '\n' || c == '\r') c = ' ';
    return s;
}

}  // namespace

// One number and at most one unit, with nothing around them: "1h30m", "-5" and "2 d" all give -1.
std::int64_t ParseAge(const std::string& text) {
    if (text.empty()) return -1;
    std::int64_t n = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Tested before each further digit, so n stays below about a billion and even the
        // multiplication for days fits in 64 bits.
        if (n > 100000000) return -1;
        n = n * 10 + (text[i] - '0');
    }
    if (i == 0) return -1;
    const std::string unit = text.substr(i);
    if (unit.empty() || unit == "s") return n;
    if (unit == "m") return n * 60;
    if (unit == "h") return n * 3600;
    if (unit == "d") return n * 86400;
    return -1;
}

std::int64_t ParseIsoTime(const std::string& t) {
    int y, mo, d, h, mi, s;
    char z = 0;
    // The length test is needed because sscanf would ignore text after the Z. Second 60 is let
    // through for leap seconds.
    if (t.size() != 20 || std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &z) != 7 ||
        z != 'Z' || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return -1;
    // Days since 1970-01-01 from the civil date (proleptic Gregorian).
    y -= mo <= 2;
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before. An era is 400 years, or 146097 days, and 719468 days lie between 0000-03-01
    // and 1970-01-01. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, so 584388 +
    // 135080 - 719468 = 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + h * 3600 + mi * 60 + s;
}

// `backups` must run from oldest to newest, and in `copies` a later record replaces an earlier one
// for the same file and destination.
Status Evaluate(const std::vector<maintenance::BackupRecord>& backups,
                const std::vector<offsite::CopyRecord>& copies, std::int64_t now, const StatusLimits& limits,
                const std::vector<std::string>& expected,
                const std::function<bool(const maintenance::BackupRecord&)>& present) {
    using namespace maintenance;
    Status st;
    if (backups.empty()) {
        st.state = State::Unknown;
        st.summary = "no backups recorded";
        return st;
    }
    // The size itself stands for "none found", as no index can equal it.
    std::size_t usable = backups.size();
    std::vector<std::string> missing;  // newest first
    for (std::size_t i = backups.size(); i-- > 0;) {
        const auto& r = backups[i];
        if (r.result == kResultOk && r.verification != kVerifyFailed && !r.file.empty()) {
            // A missing file does not end the search: an older backup may still count, and the
            // missing one is reported as a problem.
            if (present && !present(r)) {
                missing.push_back(r.file);
                continue;
            }
            usable = i;
            break;
        }
    }
    if (usable == backups.size()) {
        st.state = State::Critical;
        const auto& last = backups.back();
        // A missing file is named ahead of the last run's failure, because that backup would
        // otherwise have counted.
        if (!missing.empty()) {
            st.summary = "no good backup: " + missing.front() + " is missing or changed since it was recorded";
            return st;
        }
        st.summary = "no good backup recorded; the last run: " +
                     (last.result == kResultOk ? std::string("verification failed") : "backup failed") +
                     (last.reason.empty() ? "" : ": " + last.reason);
        return st;
    }
    const auto& good = backups[usable];
    st.haveBackup = true;
    st.size = good.size;
    st.verified = good.verification == kVerifyPassed;
    const std::int64_t end = ParseIsoTime(good.end.empty() ? good.start : good.end);
    st.age = end < 0 ? 0 : now - end;
    // A backup dated up to 300 seconds ahead just reads as age 0; clocks may differ that much
    // without a problem being raised.
    if (st.age < 0) st.age = 0;
    // A clock that ran fast at the backup: its age would read 0 until that date.
    if (end > now + 300) st.problems.push_back("it is dated in the future (" + good.end + ")");

    // Each destination's latest result for the backup that counts.
    std::map<std::string, const offsite::CopyRecord*> latest;
    // The last matching record wins, so a copy that failed and was then repeated with success
    // counts as good. The pointers lead into `copies`, which outlives the map.
    for (const auto& c : copies)
        if (c.file == good.file) latest[c.destination] = &c;
    for (const auto& [to, c] : latest) {
        ++st.copies;
        if (c->result == kResultOk) ++st.copiesOk;
        else st.problems.push_back("copy to " + to + " failed" + (c->reason.empty() ? "" : ": " + c->reason));
    }
    for (const auto& to : expected)
        if (!latest.count(to)) {
            // Raises the total but not copiesOk: one good copy and one never made read "1 of 2".
            ++st.copies;
            st.problems.push_back("not copied to " + to);
        }
    for (const auto& f : missing) st.problems.push_back(f + " is missing or changed since it was recorded");
    // Only runs after the backup that counts matter; a good run clears the failures before it. A
    // record whose file is missing matches neither branch, as it was listed above.
    for (std::size_t i = usable + 1; i < backups.size(); ++i) {
        const auto& r = backups[i];
        if (r.result != kResultOk)
            st.problems.push_back("backup at " + r.start + " failed" + (r.reason.empty() ? "" : ": " + r.reason));
        else if (r.verification == kVerifyFailed)
            st.problems.push_back("verification of " + r.file + " failed" + (r.reason.empty() ? "" : ": " + r.reason));
    }

    st.summary = "last good backup " + ago(st.age) + " ago, " + (st.verified ? "verified" : "not verified");
    if (st.copies > 0) st.summary += ", copied to " + std::to_string(st.copiesOk) + " of " + std::to_string(st.copies);
    for (const auto& p : st.problems) st.summary += "; " + p;
    // Age alone makes it critical; problems raise it no further than a warning. With the default
    // limits, 5 h and a failed copy is a warning, and so is 26 h without problems; 50 h is
    // critical.
    if (st.age >= limits.critical) st.state = State::Critical;
    else if (st.age >= limits.warning || !st.problems.empty()) st.state = State::Warning;
    else st.state = State::Ok;
    return st;
}

const char* StateName(State s) {
    switch (s) {
        case State::Ok: return "OK";
        case State::Warning: return "WARNING";
        case State::Critical: return "CRITICAL";
        default: return "UNKNOWN";
    }
}

std::string PluginLine(const Status& s, const StatusLimits& limits) {
    std::string line = std::string("DBTOOL ") + StateName(s.state) + " - " + plain(s.summary);
    // Without a backup the performance data is left out, so that no false age of 0 gets into the
    // graphs.
    if (s.haveBackup)
        line += " | age=" + std::to_string(s.age) + "s;" + std::to_string(limits.warning) + ";" +
                std::to_string(limits.critical) + " size=" + std::to_string(s.size) + "B";
    return line;
}

// "code" is the enum's number, which doubles as the plugin's exit code, so the values of State
// must not be rearranged. Readers must expect the age, size and copy fields to be absent when no
// backup counts.
std::string JsonLine(const Status& s, const StatusLimits& limits) {
    std::string out = "{\"status\":" + jsonString(StateName(s.state)) +
                      ",\"code\":" + std::to_string(static_cast<int>(s.state)) + ",\"summary\":" + jsonString(s.summary);
    if (s.haveBackup) {
        out += ",\"age_seconds\":" + std::to_string(s.age) + ",\"size_bytes\":" + std::to_string(s.size) +
               ",\"verified\":" + (s.verified ? "true" : "false") + ",\"copies\":" + std::to_string(s.copies) +
               ",\"copies_ok\":" + std::to_string(s.copiesOk);
    }
    out += ",\"warning_seconds\":" + std::to_string(limits.warning) +
           ",\"critical_seconds\":" + std::to_string(limits.critical) + ",\"problems\":[";
    for (std::size_t i = 0; i < s.problems.size(); ++i) out += (i ? "," : "") + jsonString(s.problems[i]);
    return out + "]}";
}

}  // namespace dbtool::monitoring
