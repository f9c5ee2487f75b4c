#include "platform/eventlog/EventLog.h"

#include <windows.h>

#include <string>

#include "platform/Text.h"

namespace dbtool::eventlog {

namespace {

// Message 1 of the exe's message table is "%1": the entry's text as given.
constexpr DWORD kEventFailure = 1;
constexpr const wchar_t* kSourceKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\dbtool";

std::wstring ownModule() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    return path;
}

// Names this exe as the source's message file, so that the Event Viewer shows
// the text instead of "the description for Event ID 1 cannot be found". Kept
// up to date when the exe has moved; without the rights the entry is written
// all the same.
void registerSource() {
    const std::wstring module = ownModule();
    if (module.empty()) return;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    std::wstring current(MAX_PATH, L'\0');
    DWORD type = 0, bytes = static_cast<DWORD>(current.size() * sizeof(wchar_t));
    const bool same = RegQueryValueExW(key, L"EventMessageFile", nullptr, &type,
                                       reinterpret_cast<BYTE*>(current.data()), &bytes) == ERROR_SUCCESS &&
                      type == REG_EXPAND_SZ && std::wstring(current.c_str()) == module;
    if (!same) {
        const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
        RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(module.c_str()),
                       static_cast<DWORD>((module.size() + 1) * sizeof(wchar_t)));
        RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
    }
    RegCloseKey(key);
}

}  // namespace

bool WriteFailure(const std::string& text) {
    try {
        const std::wstring wide = text::toWide(text);
        registerSource();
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
