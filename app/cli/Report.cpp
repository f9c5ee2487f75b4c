// How a run that failed or was stopped says so.
#include "app/cli/Commands.h"
#ifdef DBTOOL_HAVE_EVENTLOG
#include "platform/eventlog/EventLog.h"
#endif

namespace dbtool::cli {

std::string Interrupted(const std::string& signal, const std::string& stepSaid) {
    return "interrupted by " + signal + (stepSaid.empty() ? "" : ": " + stepSaid);
}

void ReportUnattendedFailure(const std::string& text) {
#ifdef DBTOOL_HAVE_EVENTLOG
    eventlog::ReportFailure(text);
#else
    (void)text;
#endif
}

}  // namespace dbtool::cli
