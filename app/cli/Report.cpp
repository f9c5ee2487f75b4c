// A failed unattended run also goes where administrators look.
#include "app/cli/Commands.h"
#ifdef DBTOOL_HAVE_EVENTLOG
#include "platform/eventlog/EventLog.h"
#endif

namespace dbtool::cli {

void ReportUnattendedFailure(const std::string& text) {
#ifdef DBTOOL_HAVE_EVENTLOG
    eventlog::ReportFailure(text);
#else
    (void)text;
#endif
}

}  // namespace dbtool::cli
