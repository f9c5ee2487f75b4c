#include "platform/eventlog/EventLog.h"

#include <windows.h>

#include "platform/Text.h"

namespace dbtool::eventlog {

namespace {
// No message file is registered for the source: the Event Viewer shows the
// text itself as the entry's only insertion string.
constexpr DWORD kEventFailure = 1;
}  // namespace

bool WriteFailure(const std::string& text) {
    try {
        const std::wstring wide = text::toWide(text);
        HANDLE source = RegisterEventSourceW(nullptr, L"dbtool");
        if (!source) return false;
        LPCWSTR strings[] = {wide.c_str()};
        BOOL ok = ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, kEventFailure, nullptr, 1, 0, strings, nullptr);
        DeregisterEventSource(source);
        return ok != FALSE;
    } catch (...) {
        return false;
    }
}

void ReportFailure(const std::string& text) { (void)WriteFailure(text); }

}  // namespace dbtool::eventlog
