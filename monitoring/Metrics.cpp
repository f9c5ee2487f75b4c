/*
 * Turns backup records into Prometheus text and puts that text on disk. FormatMetrics builds the
 * whole text in memory and touches no file; it reads times through ParseIsoTime and passes its
 * values through the helpers, which escape label text and print numbers. WriteMetrics knows
 * nothing of the contents: it stores the string it is given and reports a failure as text, with an
 * empty string for success. The two share no state.
 */
#include "monitoring/Metrics.h"

#include <cstdio>

#include "monitoring/Status.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/transfer/Transfer.h"

namespace dbtool::monitoring {

namespace {

// Works character by character, so a backslash added here is not escaped again: C:\db becomes
// C:\\db. An unescaped quote or line break would end the label value early and spoil the sample.
std::string label(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// Seventeen significant digits bring a double back unchanged, and a timestamp such as 1700000000
// prints in full, without an exponent.
std::string number(double v) {
    char b[48];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// The format wants the samples of one metric together below its HELP and TYPE lines, so call
// family() once, then sample() for that name before the next family. Nothing here checks this
// order.
class Text {
public:
    void family(const std::string& name, const std::string& help) {
        out_ += "# HELP " + name + " " + help + "\n# TYPE " + name + " gauge\n";
    }
    // `labels` goes in as it stands: values must have passed through label() already.
    void sample(const std::string& name, const std::string& labels, double v) {
        out_ += name + "{" + labels + "} " + number(v) + "\n";
    }
    std::string str() const { return out_; }

private:
    std::string out_;
};

}  // namespace

std::string FormatMetrics(const maintenance::BackupRecord& last, const std::vector<maintenance::BackupRecord>& history,
                          const std::vector<offsite::CopyRecord>& copies) {
    using namespace maintenance;
    const std::string db = "database=\"" + label(last.database) + "\"";
    Text t;
    t.family("dbtool_backup_last_run_end_timestamp_seconds", "When the last backup run ended, in seconds since 1970.");
    t.sample("dbtool_backup_last_run_end_timestamp_seconds", db, static_cast<double>(ParseIsoTime(last.end)));
    t.family("dbtool_backup_last_run_success", "1 when the last backup run wrote a complete backup, else 0.");
    // A failed verification does not lower this value; it shows only in the verification family
    // below.
    t.sample("dbtool_backup_last_run_success", db, last.result == kResultOk ? 1 : 0);
    t.family("dbtool_backup_last_run_duration_seconds", "How long the last run took, backup and verification.");
    t.sample("dbtool_backup_last_run_duration_seconds", db, last.duration);
    t.family("dbtool_backup_last_run_size_bytes", "The size of the last run's backup; 0 when it failed.");
    t.sample("dbtool_backup_last_run_size_bytes", db, static_cast<double>(last.size));
    t.family("dbtool_backup_last_run_verification", "The last run's verification: 1 for its state, 0 for the others.");
    // One sample per state, so a change of state moves the 1 and leaves no stale series. `s` is
    // only the label's spelling; the comparison uses the recorded one.
    for (const char* state : {kVerifyPassed, kVerifyFailed, kVerifyNotRun, kVerifyNotMade}) {
        std::string s = state;
        if (s == kVerifyNotRun) s = "not_run";
        if (s == kVerifyNotMade) s = "not_made";
        t.sample("dbtool_backup_last_run_verification", db + ",state=\"" + s + "\"", last.verification == state ? 1 : 0);
    }
    // The newest backup that counts as good, whatever the last run did.
    std::int64_t good = 0;
    // Records are taken as oldest first, so the walk starts at the end. A backup that was never
    // verified counts; only a failed verification rules it out.
    for (auto it = history.rbegin(); it != history.rend(); ++it)
        if (it->result == kResultOk && it->verification != kVerifyFailed) {
            good = ParseIsoTime(it->end);
            break;
        }
    t.family("dbtool_backup_last_good_timestamp_seconds", "When the newest good backup ended; 0 when there is none.");
    // An end time that cannot be parsed (-1) reads as 0 too.
    t.sample("dbtool_backup_last_good_timestamp_seconds", db, static_cast<double>(good > 0 ? good : 0));
    if (!copies.empty()) {
        t.family("dbtool_copy_last_run_success", "1 when the last run's copy to the destination succeeded, else 0.");
        // One loop for each family, not one for both, keeps each family's samples together.
        for (const auto& c : copies)
            t.sample("dbtool_copy_last_run_success", db + ",destination=\"" + label(c.destination) + "\"",
                     c.result == kResultOk ? 1 : 0);
        t.family("dbtool_copy_last_run_size_bytes", "Bytes the last run copied to the destination.");
        for (const auto& c : copies)
            t.sample("dbtool_copy_last_run_size_bytes", db + ",destination=\"" + label(c.destination) + "\"",
                     static_cast<double>(c.size));
    }
    return t.str();
}

std::string WriteMetrics(const std::string& folder, const std::string& text) {
    if (!fs::isDirectory(folder)) return "the metrics folder " + folder + " does not exist";
    const std::string target = folder + (folder.back() == '/' || folder.back() == '\\' ? "" : fs::separator) +
                               kMetricsFileName;
    // Not "*.prom": the collector reads only the finished file.
    const std::string temporary = target + ".partial";
    fs::removeOnce(temporary);
    transfer::OutputFile out;
    std::string why;
    // The first step that fails stops the chain and leaves its reason in `why`. Closing is checked
    // too, since a write error may surface only then.
    if (!out.create(temporary, why) || !out.write(text.data(), text.size(), why) || !out.flush(why) ||
        !out.close(why)) {
        out.discard();
        fs::removeOnce(temporary);
        return "cannot write " + temporary + ": " + why;
    }
    // Until the rename the previous metrics stay in place, so after a failure the collector goes
    // on reading the older run.
    if (!fs::renameFile(temporary, target, 3, &why)) {
        fs::removeOnce(temporary);
        return "cannot rename " + temporary + " to " + target + ": " + why;
    }
    return {};
}

}  // namespace dbtool::monitoring
