/*
 * Turns backup records into lines of JSON and back, and keeps them in a history file. AppendRecord
 * formats a record and hands the line to fs::Folder, while ReadHistory loads the whole file and
 * passes each line to ParseRecord. Parsing rests on Reader, a cursor that moves forward over one
 * line, and lines it refuses are left out of the result. Strings are escaped on writing so that a
 * line end inside a value cannot split a record. IsoTimeUtc supplies times as text, computed
 * without the C library's calendar functions.
 */
#include "maintenance/History.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/filesystem/FileSystem.h"
#include "platform/folder/Folder.h"

namespace dbtool::maintenance {

namespace {

// The lead byte tells the length and each later byte carries six bits. U+0436 gives 0xC0 | 0x10 =
// D0, then 0x80 | 0x36 = B6.
void appendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A flat JSON object of strings and numbers, which is all a record holds.
class Reader {
public:
    explicit Reader(const std::string& s) : s_(s) {}

    void blanks() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    }
    // Moves past c when it is there; otherwise just blanks are skipped, so the caller can try
    // something else at the same place. ParseRecord uses this for required and optional
    // punctuation alike.
    bool take(char c) {
        blanks();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool atEnd() {
        blanks();
        return i_ == s_.size();
    }
    bool peekString() {
        blanks();
        return i_ < s_.size() && s_[i_] == '"';
    }
    bool hex4(unsigned& v) {
        if (i_ + 4 > s_.size()) return false;
        v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else return false;
        }
        return true;
    }
    // Decodes into `out`, which may hold part of the text when the result is false. Bytes other
    // than the quote and the backslash are copied unchanged, so UTF-8 passes through.
    bool string(std::string& out) {
        if (!take('"')) return false;
        out.clear();
        while (i_ < s_.size()) {
            const char c = s_[i_++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) return false;
            const char e = s_[i_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00 && i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
                        i_ += 2;
                        unsigned low = 0;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    appendUtf8(out, cp);
                    break;
                }
                default: return false;
            }
        }
        return false;  // the line ended inside the string
    }
    bool number(double& v) {
        blanks();
        const std::size_t from = i_;
        while (i_ < s_.size() && std::strchr("+-0123456789.eE", s_[i_])) ++i_;
        if (i_ == from) return false;
        const std::string text = s_.substr(from, i_ - from);
        char* end = nullptr;
        v = std::strtod(text.c_str(), &end);
        // The scan takes any run of number characters, so strtod must use all of it: "1e3" is read
        // as 1000, "1-2" is refused.
        return end == text.c_str() + text.size();
    }

private:
    // A reference, so the line must outlive the reader.
    const std::string& s_;
    std::size_t i_ = 0;
};

}  // namespace

void AppendJsonString(std::string& out, const std::string& s) {
    out += '"';
    // The unsigned type matters: as negative chars, UTF-8 bytes from 0x80 up would pass the test
    // for control characters and be escaped.
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    // Room for the backslash, "u", four digits and the terminator, seven in all.
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", c);
                    out += b;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

std::string ArchiveFile(const std::string& archiveDirectory, const std::string& name) {
    std::string dir = archiveDirectory;
    // Either slash counts as an ending already present. An empty directory gives the bare name,
    // not a path at the root.
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += fs::separator;
    return dir + name;
}

std::string HistoryFile(const std::string& archiveDirectory) { return ArchiveFile(archiveDirectory, kHistoryFileName); }

std::string FormatRecord(const BackupRecord& r) {
    std::string out = "{";
    auto field = [&](const char* name) {
        // Anything beyond the opening brace means a field came before, so the first one gets no
        // comma.
        if (out.size() > 1) out += ',';
        AppendJsonString(out, name);
        out += ':';
    };
    field("start");
    AppendJsonString(out, r.start);
    field("end");
    AppendJsonString(out, r.end);
    field("database");
    AppendJsonString(out, r.database);
    field("file");
    AppendJsonString(out, r.file);
    field("size");
    out += std::to_string(r.size);
    field("duration");
    char d[32];
    // Three decimals keep milliseconds: 12.3456 is written as 12.346.
    std::snprintf(d, sizeof d, "%.3f", r.duration);
    out += d;
    field("result");
    AppendJsonString(out, r.result);
    field("verification");
    AppendJsonString(out, r.verification);
    field("reason");
    AppendJsonString(out, r.reason);
    out += '}';
    return out;
}

// Fields gather in x and move to `r` at the very end, so a refused line leaves `r` untouched. Just
// "file" and "result" are required, and both must be strings. Unknown names are passed over, and a
// repeated name keeps its last value.
bool ParseRecord(const std::string& line, BackupRecord& r) {
    Reader in(line);
    BackupRecord x;
    bool haveFile = false, haveResult = false;
    if (!in.take('{')) return false;
    if (!in.take('}')) {
        // A comma must be followed by another name, so a trailing comma before the brace refuses
        // the line.
        do {
            std::string name;
            if (!in.string(name) || !in.take(':')) return false;
            if (in.peekString()) {
                std::string value;
                if (!in.string(value)) return false;
                if (name == "start") x.start = value;
                else if (name == "end") x.end = value;
                else if (name == "database") x.database = value;
                else if (name == "file") x.file = value, haveFile = true;
                else if (name == "result") x.result = value, haveResult = true;
                else if (name == "verification") x.verification = value;
                else if (name == "reason") x.reason = value;
            } else {
                double value = 0;
                if (!in.number(value)) return false;  // other kinds are not ours to read
                // Converting a negative double to an unsigned type is undefined, hence the test. A
                // double holds whole numbers exactly up to 2^53, far beyond usual file sizes.
                if (name == "size") x.size = value > 0 ? static_cast<std::uint64_t>(value) : 0;
                else if (name == "duration") x.duration = value;
            }
        } while (in.take(','));
        if (!in.take('}')) return false;
    }
    // Text after the closing brace refuses the line, as when two records have run together.
    if (!in.atEnd() || !haveFile || !haveResult) return false;
    r = std::move(x);
    return true;
}

std::string AppendRecord(const std::string& historyFile, const BackupRecord& r) {
    const std::string folderPath = fs::parentOf(historyFile);
    fs::Folder folder;
    std::string why;
    // A name without a folder part means the current directory.
    if (!folder.open(folderPath.empty() ? "." : folderPath, &why)) return why;
    // The history gets the database's rights (never more); the record names it.
    const fs::Folder::Append done =
        folder.append(fs::fileNameOf(historyFile), FormatRecord(r) + "\n", r.database, &why);
    return done == fs::Folder::Append::Done ? std::string() : why;
}

bool HistoryNotThere(const std::string& historyFile, const std::string& why) {
#ifdef _WIN32
    (void)why;
    return !fs::exists(historyFile);
#else
    (void)historyFile;
    const std::string gone = std::strerror(ENOENT);
    // The system's message is looked for at the end of `why`, whatever stands before it. The
    // length test comes first because the subtraction would wrap for a shorter text.
    return why.size() >= gone.size() && why.compare(why.size() - gone.size(), gone.size(), gone) == 0;
#endif
}

// An empty result can mean a failed read or a file with no usable record.
std::vector<BackupRecord> ReadHistory(const std::string& historyFile, std::string* why) {
    std::vector<BackupRecord> records;
    const std::string folderPath = fs::parentOf(historyFile);
    fs::Folder folder;
    std::string all;
    if (!folder.open(folderPath.empty() ? "." : folderPath, why) ||
        !folder.read(fs::fileNameOf(historyFile), all, why))
        return records;
    std::size_t from = 0;
    while (from < all.size()) {
        std::size_t to = all.find('\n', from);
        // The last line may lack its line end and is still tried; `from` then passes the size and
        // the loop stops.
        if (to == std::string::npos) to = all.size();
        BackupRecord r;
        if (ParseRecord(all.substr(from, to - from), r)) records.push_back(std::move(r));
        from = to + 1;
    }
    return records;
}

std::string IsoTimeUtc(std::int64_t t) {
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    std::int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    // The day was rounded down, so this stays within 0 to 86399 before 1970 too: t = -1 gives day
    // -1 and second 86399, which is 1969-12-31T23:59:59Z.
    std::int64_t secs = t - days * 86400;
    // Counts from 0000-03-01 instead. With years starting in March the leap day comes last and
    // does not disturb the month arithmetic.
    days += 719468;
    // The calendar repeats every 400 years, or 146097 days. For t = 0, day 719468 lies in era 4
    // with 135080 days left over.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    // Leap days are taken out before dividing by 365. In the example (135080 - 92 + 3 - 0) / 365 =
    // 369, and the next line gives day 306 of that year.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months from March have lengths that follow this fraction. Day 306 gives mp = 10, and from it
    // day 1 and month 1.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year begun the March before, so one is added: 369 + 1600
    // + 1 = 1970.
    const std::int64_t year = yoe + era * 400 + (month <= 2);
    char b[96];
    std::snprintf(b, sizeof b, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(secs / 3600),
                  static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    return b;
}

std::string IsoTimeUtc() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Fractions of a second are dropped, not rounded.
    return IsoTimeUtc(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace dbtool::maintenance
