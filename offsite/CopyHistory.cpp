#include "offsite/CopyHistory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/filesystem/FileSystem.h"
#ifdef _WIN32
#include "platform/Text.h"
#endif

namespace dbtool::offsite {

namespace {

std::FILE* openFile(const std::string& path, const char* mode) {
#ifdef _WIN32
    std::wstring m(mode, mode + std::strlen(mode));
    return _wfopen(text::toWide(path).c_str(), m.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

void quoted(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

// A string as FormatCopyRecord writes it (control characters as \u00XX).
bool unquoted(const std::string& s, std::size_t& i, std::string& out) {
    if (i >= s.size() || s[i] != '"') return false;
    out.clear();
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c == '\\') {
            if (++i >= s.size()) return false;
            c = s[i];
            if (c == 'u') {
                if (i + 4 >= s.size()) return false;
                out += static_cast<char>(std::strtol(s.substr(i + 1, 4).c_str(), nullptr, 16));
                i += 4;
                continue;
            }
            if (c == 'n') c = '\n';
            else if (c == 't') c = '\t';
            else if (c == 'r') c = '\r';
        }
        out += c;
    }
    return false;
}

}  // namespace

std::string CopyHistoryFile(const std::string& archiveDirectory) {
    std::string dir = archiveDirectory;
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += fs::separator;
    return dir + kCopyHistoryFileName;
}

std::string FormatCopyRecord(const CopyRecord& r) {
    std::string out = "{\"time\":";
    quoted(out, r.time);
    out += ",\"destination\":";
    quoted(out, r.destination);
    out += ",\"file\":";
    quoted(out, r.file);
    out += ",\"target\":";
    quoted(out, r.target);
    out += ",\"sha256\":";
    quoted(out, r.sha256);
    out += ",\"size\":" + std::to_string(r.size) + ",\"result\":";
    quoted(out, r.result);
    out += ",\"reason\":";
    quoted(out, r.reason);
    return out + "}";
}

bool ParseCopyRecord(const std::string& line, CopyRecord& r) {
    std::size_t i = 0;
    auto skip = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\r' || line[i] == '\t')) ++i;
    };
    auto take = [&](char c) {
        skip();
        if (i < line.size() && line[i] == c) return ++i, true;
        return false;
    };
    CopyRecord x;
    bool haveDestination = false, haveResult = false;
    if (!take('{')) return false;
    do {
        std::string name, value;
        skip();
        if (!unquoted(line, i, name) || !take(':')) return false;
        skip();
        if (i < line.size() && line[i] == '"') {
            if (!unquoted(line, i, value)) return false;
        } else {
            const std::size_t from = i;
            while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
            if (i == from) return false;
            value = line.substr(from, i - from);
        }
        if (name == "time") x.time = value;
        else if (name == "destination") x.destination = value, haveDestination = true;
        else if (name == "file") x.file = value;
        else if (name == "target") x.target = value;
        else if (name == "sha256") x.sha256 = value;
        else if (name == "size") x.size = std::strtoull(value.c_str(), nullptr, 10);
        else if (name == "result") x.result = value, haveResult = true;
        else if (name == "reason") x.reason = value;
    } while (take(','));
    if (!take('}')) return false;
    skip();
    if (i != line.size() || !haveDestination || !haveResult) return false;
    r = std::move(x);
    return true;
}

std::string AppendCopyRecord(const std::string& file, const CopyRecord& r) {
    bool torn = false;
    if (std::FILE* f = openFile(file, "rb")) {
        if (std::fseek(f, -1, SEEK_END) == 0) torn = std::fgetc(f) != '\n';
        std::fclose(f);
    }
    std::FILE* f = openFile(file, "ab");
    if (!f) return "cannot open " + file + ": " + std::strerror(errno);
    const std::string line = (torn ? "\n" : "") + FormatCopyRecord(r) + "\n";
    const bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    const int saved = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) return "cannot write " + file + ": " + std::strerror(written ? errno : saved);
    return {};
}

std::vector<CopyRecord> ReadCopyHistory(const std::string& file) {
    std::vector<CopyRecord> out;
    std::FILE* f = openFile(file, "rb");
    if (!f) return out;
    std::string all;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
    std::fclose(f);
    for (std::size_t from = 0; from < all.size();) {
        std::size_t to = all.find('\n', from);
        if (to == std::string::npos) to = all.size();
        CopyRecord r;
        if (ParseCopyRecord(all.substr(from, to - from), r)) out.push_back(std::move(r));
        from = to + 1;
    }
    return out;
}

}  // namespace dbtool::offsite
