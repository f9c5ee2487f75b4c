/*
 * Turns "HH:MM" text into a DailyTime and back, independent of the locale.
 */
#include "platform/scheduler/Scheduler.h"

namespace dbtool::scheduler {

namespace {
// Not isdigit: that one follows the locale.
bool digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<DailyTime> parseDailyTime(std::string_view s) {
    if (s.size() != 5 || !digit(s[0]) || !digit(s[1]) || s[2] != ':' || !digit(s[3]) || !digit(s[4]))
        return std::nullopt;
    DailyTime t{(s[0] - '0') * 10 + (s[1] - '0'), (s[3] - '0') * 10 + (s[4] - '0')};
    // Two digits reach 99, so "24:00" and "07:60" pass the shape check and are refused here.
    if (t.hour > 23 || t.minute > 59) return std::nullopt;
    return t;
}

// Does not check the range: each part must be 0 to 99 to give two digits, as 7 gives "07".
std::string formatDailyTime(DailyTime t) {
    char buf[8];
    buf[0] = static_cast<char>('0' + t.hour / 10);
    buf[1] = static_cast<char>('0' + t.hour % 10);
    buf[2] = ':';
    buf[3] = static_cast<char>('0' + t.minute / 10);
    buf[4] = static_cast<char>('0' + t.minute % 10);
    return std::string(buf, 5);
}

}  // namespace dbtool::scheduler
