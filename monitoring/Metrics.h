#pragma once
// The last backup run as a Prometheus text file, dbtool.prom in the folder
// [backup] metrics= names, for node_exporter's or windows_exporter's textfile
// collector. Written whole under another name, then renamed over the old one,
// so that a scrape never reads half a file.
#include <string>
#include <vector>

#include "maintenance/History.h"
#include "offsite/CopyHistory.h"

namespace dbtool::monitoring {

inline constexpr const char* kMetricsFileName = "dbtool.prom";

// The file's text: `last` is the run just ended, `history` the Arhiv's
// records (for the time of the newest good backup), `copies` this run's.
std::string FormatMetrics(const maintenance::BackupRecord& last, const std::vector<maintenance::BackupRecord>& history,
                          const std::vector<offsite::CopyRecord>& copies);

// Returns "" or why it could not be written. The folder is not created.
std::string WriteMetrics(const std::string& folder, const std::string& text);

}  // namespace dbtool::monitoring
