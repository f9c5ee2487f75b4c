// A failed unattended run also goes where administrators look.
#include "app/cli/Commands.h"
#if __has_include("platform/eventlog/EventLog.h")
#include "platform/eventlog/EventLog.h"
#define DBTOOL_HAVE_EVENTLOG 1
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
