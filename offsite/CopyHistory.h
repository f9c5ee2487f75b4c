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
    std::string target;       // below the destination: "host/name.gbk"
    std::string sha256;
    std::uint64_t size = 0;
    std::string result;  // "ok" / "failed"
    std::string reason;
};

std::string CopyHistoryFile(const std::string& archiveDirectory);
std::string FormatCopyRecord(const CopyRecord& r);
bool ParseCopyRecord(const std::string& line, CopyRecord& r);
// Returns "" or why it failed.
std::string AppendCopyRecord(const std::string& file, const CopyRecord& r);
// Oldest first; torn or foreign lines are skipped.
std::vector<CopyRecord> ReadCopyHistory(const std::string& file);

}  // namespace dbtool::offsite
