/*
 * Puts a time of day together from regional parts passed in by the caller, without asking the
 * system.
 */
#include "platform/clock/LongTime.h"

namespace dbtool {

namespace {
std::string twoDigits(int n) {
    return {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}
}  // namespace

std::string ComposeLongTime(const TimeParts& parts, const LocalTime& t) {
    int hour = t.hour;
    if (parts.twelveHour) {
        // Hours 0 and 12 both become 12, and 13 becomes 1.
        hour %= 12;
        if (hour == 0) hour = 12;
    }
    std::string time = parts.hourLeadingZero ? twoDigits(hour) : std::to_string(hour);
    time += parts.separator + twoDigits(t.minute) + parts.separator + twoDigits(t.second);
    if (!parts.twelveHour) return time;
    // Tests the original hour, as the reduced one no longer tells morning from afternoon.
    const std::string& designator = t.hour < 12 ? parts.am : parts.pm;
    if (designator.empty()) return time;
    return parts.designatorFirst ? designator + " " + time : time + " " + designator;
}

}  // namespace dbtool
