#pragma once
// A failed unattended run, written where administrators look: the Windows
// Application log (source "dbtool", type error) or the journal (priority err,
// SYSLOG_IDENTIFIER=dbtool).
#include <string>

namespace dbtool::eventlog {

// Never throws; a failed write is ignored (the run's own output still says why).
void ReportFailure(const std::string& text);

// The same write; true when the system took the entry (also when there is no
// journal to take it). A journal that does not take it within a second is
// given up: false.
bool WriteFailure(const std::string& text);

}  // namespace dbtool::eventlog
