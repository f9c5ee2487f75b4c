/*
 * Reads the local time and writes dates and times in the formats of the LC_TIME locale. The
 * constructor has to run before any formatting, since it selects the locale that format and
 * nl_langinfo then use.
 */
#include "platform/clock/PosixClock.h"

#include <langinfo.h>
#include <sys/time.h>

#include <clocale>
#include <ctime>

namespace dbtool {

// Without this call the program stays in the "C" locale; the setting holds for the whole process.
PosixClock::PosixClock() { std::setlocale(LC_TIME, ""); }

LocalTime PosixClock::now() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    localtime_r(&tv.tv_sec, &tm);
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.millisecond = static_cast<int>(tv.tv_usec / 1000);
    t.weekday = tm.tm_wday;
    return t;
}

std::string PosixClock::format(const char* fmt, const LocalTime& t) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_wday = t.weekday;
    // Leaves it to the library whether summer time applies.
    tm.tm_isdst = -1;
    char buf[256];
    // Returns 0 when the result does not fit, which gives an empty string.
    std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}

std::string PosixClock::shortDate(const LocalTime& t) { return format(nl_langinfo(D_FMT), t); }
std::string PosixClock::longTime(const LocalTime& t) { return format(nl_langinfo(T_FMT), t); }

}  // namespace dbtool
