#pragma once
// Every copy's result, one JSON object per line in Arhiv/dbtool-copies.jsonl,
// beside the backups' own history: monitoring reads it, and a destination's
// rotation learns from it which files there are ours.
#include <cstdint>
#include <string>
#include <vector>

namespace dbtool::offsite {

inline constexpr const char* kCopyHistoryFileName = "dbtool-copies.jsonl";

struct CopyRecord {
    std::string time;         // ISO 8601, UTC, when the copy ended
    std::string destination;  // as [copy] to= names it
    std::string file;         // the local backup copied
    std::string target;       // below the destination: "host/database folder/name.gbk"
    std::string sha256;
    std::uint64_t size = 0;
    std::string result;  // "ok" / "failed"
    std::string reason;
};

std::string CopyHistoryFile(const std::string& archiveDirectory);
std::string FormatCopyRecord(const CopyRecord& r);
// False for a line that is no complete record of ours: a result other than
// "ok" / "failed", or a target that is not three plain names ("host/folder/
// name", none of them "." or "..", no "\\", ":" or control character).
bool ParseCopyRecord(const std::string& line, CopyRecord& r);
// True for one part of a target: a name that stays inside its folder on
// every destination.
bool PlainName(const std::string& name);
// Appends one line whole or not at all, under the file's lock, flushed,
// never through a link; a new history gets the permission bits and group of
// `likeFile` (the database), never writable by others. "" or why it failed.
std::string AppendCopyRecord(const std::string& file, const CopyRecord& r, const std::string& likeFile);
// Oldest first; torn or foreign lines are skipped; none (and `why`) when
// there is no history or a link stands in its place.
std::vector<CopyRecord> ReadCopyHistory(const std::string& file, std::string* why = nullptr);

}  // namespace dbtool::offsite
