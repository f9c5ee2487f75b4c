#pragma once
// Local date and time in the user's regional formats.
#include <string>

namespace dbtool {

struct LocalTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    int weekday = 0;  // 0 = Sunday
};

class RegionalClock {
public:
    virtual ~RegionalClock() = default;
    virtual LocalTime now() = 0;
    // The regional short date, e.g. "21.12.2014" under Russian settings.
    virtual std::string shortDate(const LocalTime& t) = 0;
    // The regional long time, e.g. "9:05:03" under Russian settings.
    virtual std::string longTime(const LocalTime& t) = 0;
};

}  // namespace dbtool
