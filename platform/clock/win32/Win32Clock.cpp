#include "platform/clock/win32/Win32Clock.h"

#include <windows.h>

#include "platform/Text.h"

namespace dbtool {

namespace {
SYSTEMTIME toSystemTime(const LocalTime& t) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(t.year);
    st.wMonth = static_cast<WORD>(t.month);
    st.wDay = static_cast<WORD>(t.day);
    st.wDayOfWeek = static_cast<WORD>(t.weekday);
    st.wHour = static_cast<WORD>(t.hour);
    st.wMinute = static_cast<WORD>(t.minute);
    st.wSecond = static_cast<WORD>(t.second);
    st.wMilliseconds = static_cast<WORD>(t.millisecond);
    return st;
}

std::string fromBuffer(const wchar_t* buffer, int n) {
    // n counts the terminating zero; 0 means the call failed.
    return n > 1 ? text::fromWide(std::wstring(buffer, static_cast<size_t>(n - 1))) : std::string();
}
}  // namespace

LocalTime Win32Clock::now() {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    LocalTime t;
    t.year = st.wYear;
    t.month = st.wMonth;
    t.day = st.wDay;
    t.weekday = st.wDayOfWeek;
    t.hour = st.wHour;
    t.minute = st.wMinute;
    t.second = st.wSecond;
    t.millisecond = st.wMilliseconds;
    return t;
}

std::string Win32Clock::shortDate(const LocalTime& t) {
    SYSTEMTIME st = toSystemTime(t);
    wchar_t buffer[128];
    int n = GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buffer, 128);
    return fromBuffer(buffer, n);
}

std::string Win32Clock::longTime(const LocalTime& t) {
    SYSTEMTIME st = toSystemTime(t);
    wchar_t buffer[128];
    int n = GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &st, nullptr, buffer, 128);
    return fromBuffer(buffer, n);
}

}  // namespace dbtool
