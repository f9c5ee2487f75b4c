/*
 * Reads the local time from Windows and writes it in the user's regional formats. The short date
 * comes finished from the system, while the long time is gathered part by part through localeText
 * and localeFlag and joined by ComposeLongTime. Nothing is kept between calls.
 */
#include "platform/clock/win32/Win32Clock.h"

#include <windows.h>

#include "platform/Text.h"
#include "platform/clock/LongTime.h"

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

// The fallback serves only when the call fails; a setting that is present but empty comes back
// empty, as an AM or PM text may be.
std::string localeText(LCTYPE type, const char* fallback) {
    wchar_t buffer[128];
    const int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 128);
    return n > 0 ? fromBuffer(buffer, n) : fallback;
}

// The fallback goes through the same text test as a real value, so "1" stands for true in both
// cases.
bool localeFlag(LCTYPE type, bool fallback) {
    const std::string v = localeText(type, fallback ? "1" : "0");
    return !v.empty() && v[0] == '1';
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
    // The null format makes the system use the user's own short date pattern; a failed call
    // returns 0 and so gives an empty string.
    int n = GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, buffer, 128);
    return fromBuffer(buffer, n);
}

// From the regional parts, read at every call as the user may change them.
std::string Win32Clock::longTime(const LocalTime& t) {
    TimeParts parts;
    parts.separator = localeText(LOCALE_STIME, ":");
    // LOCALE_ITIME is "1" for a 24-hour clock, hence the negation; when it cannot be read, the
    // fallback gives 24 hours.
    parts.twelveHour = !localeFlag(LOCALE_ITIME, true);
    parts.hourLeadingZero = localeFlag(LOCALE_ITLZERO, false);
    parts.designatorFirst = localeFlag(LOCALE_ITIMEMARKPOSN, false);
    parts.am = localeText(LOCALE_S1159, "");
    parts.pm = localeText(LOCALE_S2359, "");
    return ComposeLongTime(parts, t);
}

}  // namespace dbtool
