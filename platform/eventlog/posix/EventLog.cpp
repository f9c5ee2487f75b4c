#include "platform/eventlog/EventLog.h"

#include <sys/uio.h>
// No CODE_FILE/CODE_LINE fields: the build folder is nothing to an administrator.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace dbtool::eventlog {

bool WriteFailure(const std::string& text) {
    try {
        // Fields as they are, no format string: the text may hold any byte.
        std::string message = "MESSAGE=" + text;
        static const char priority[] = "PRIORITY=3";  // LOG_ERR
        static const char identifier[] = "SYSLOG_IDENTIFIER=dbtool";
        iovec fields[] = {
            {message.data(), message.size()},
            {const_cast<char*>(priority), sizeof priority - 1},
            {const_cast<char*>(identifier), sizeof identifier - 1},
        };
        return sd_journal_sendv(fields, 3) >= 0;
    } catch (...) {
        return false;
    }
}

void ReportFailure(const std::string& text) { (void)WriteFailure(text); }

}  // namespace dbtool::eventlog
