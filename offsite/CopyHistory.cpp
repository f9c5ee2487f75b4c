/*
 * Keeps the history of copies as text, one JSON object per line, and reads it back strictly.
 * AppendCopyRecord formats a record and appends it through the folder's handle; ReadCopyHistory
 * loads the whole file, cuts it at line breaks and keeps what ParseCopyRecord accepts. The parser
 * handles flat objects of strings and unsigned numbers only, and holds targets to PlainName, since
 * callers choose files to delete from these records.
 */
#include "offsite/CopyHistory.h"

#include <cstdio>
#include <cstdlib>

#include "maintenance/History.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/folder/Folder.h"

namespace dbtool::offsite {

namespace {

// A string as FormatCopyRecord writes it (control characters as \u00XX).
bool unquoted(const std::string& s, std::size_t& i, std::string& out) {
    // `i` must be at the opening quote; on success it is just past the closing one. Text that ends
    // before that quote is false, which is how a line cut off inside a string is caught.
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
            // Other escaped characters, such as the quote and the backslash, stand for themselves.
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
    return maintenance::ArchiveFile(archiveDirectory, kCopyHistoryFileName);
}

std::string FormatCopyRecord(const CopyRecord& r) {
    std::string out = "{\"time\":";
    maintenance::AppendJsonString(out, r.time);
    out += ",\"destination\":";
    maintenance::AppendJsonString(out, r.destination);
    out += ",\"file\":";
    maintenance::AppendJsonString(out, r.file);
    out += ",\"target\":";
    maintenance::AppendJsonString(out, r.target);
    out += ",\"sha256\":";
    maintenance::AppendJsonString(out, r.sha256);
    // The size is written without quotes; the parser takes bare digits as well as strings.
    out += ",\"size\":" + std::to_string(r.size) + ",\"result\":";
    maintenance::AppendJsonString(out, r.result);
    out += ",\"reason\":";
    maintenance::AppendJsonString(out, r.reason);
    return out + "}";
}

bool ParseCopyRecord(const std::string& line, CopyRecord& r) {
    std::size_t i = 0;
    auto skip = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\r' || line[i] == '\t')) ++i;
    };
    // Moves past `c` only when it is the next character after blanks; otherwise `i` stays there
    // for the next check.
    auto take = [&](char c) {
        skip();
        if (i < line.size() && line[i] == c) return ++i, true;
        return false;
    };
    CopyRecord x;
    bool haveDestination = false, haveResult = false;
    if (!take('{')) return false;
    // At least one pair is needed, so "{}" is refused, and so is a comma with no pair after it.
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
            // A bare value must start with a digit: a minus sign, true, null or a nested object
            // refuses the whole line.
            if (i == from) return false;
            value = line.substr(from, i - from);
        }
        // An unknown name is ignored, so a line with an added field still parses if its value is a
        // string or digits.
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
    if (x.result != "ok" && x.result != "failed") return false;
    // `parts` ends as the number of slashes: "h/d/x.gbk" passes "h" and "d", then stops at "x.gbk"
    // with 2. A missing target is empty, which PlainName refuses.
    int parts = 0;
    for (std::size_t from = 0;; ++parts) {
        const std::size_t slash = x.target.find('/', from);
        if (!PlainName(x.target.substr(from, slash == std::string::npos ? std::string::npos : slash - from))) return false;
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    if (parts != 2) return false;
    // `r` is changed only here, so a refused line leaves the caller's record as it was.
    r = std::move(x);
    return true;
}

bool PlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Read as unsigned, so that the bytes of UTF-8 letters are not taken for control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
    return true;
}

namespace {

bool openFolderOf(fs::Folder& folder, const std::string& file, std::string* why) {
    const std::string path = fs::parentOf(file);
    // A bare file name has no parent part, so the current folder is opened.
    return folder.open(path.empty() ? "." : path, why);
}

}  // namespace

std::string AppendCopyRecord(const std::string& file, const CopyRecord& r, const std::string& likeFile) {
    fs::Folder folder;
    std::string why;
    if (!openFolderOf(folder, file, &why)) return why;
    return folder.append(fs::fileNameOf(file), FormatCopyRecord(r) + "\n", likeFile, &why) == fs::Folder::Append::Done
               ? std::string()
               : why;
}

std::vector<CopyRecord> ReadCopyHistory(const std::string& file, std::string* why) {
    std::vector<CopyRecord> out;
    fs::Folder folder;
    std::string all;
    if (!openFolderOf(folder, file, why) || !folder.read(fs::fileNameOf(file), all, why)) return out;
    for (std::size_t from = 0; from < all.size();) {
        std::size_t to = all.find('\n', from);
        // A last line without a line break is still tried; `from` then passes the end and the loop
        // stops.
        if (to == std::string::npos) to = all.size();
        CopyRecord r;
        if (ParseCopyRecord(all.substr(from, to - from), r)) out.push_back(std::move(r));
        from = to + 1;
    }
    return out;
}

}  // namespace dbtool::offsite
