#pragma once
// The regional long time as the backup's name and the restore's log write it:
// composed from the regional parts, not taken from the user's own pattern,
// so that it always holds the seconds.
#include <string>

#include "platform/Regional.h"

namespace dbtool {

struct TimeParts {
    std::string separator = ":";  // LOCALE_STIME
    bool twelveHour = false;      // LOCALE_ITIME 0
    bool hourLeadingZero = false; // LOCALE_ITLZERO 1
    bool designatorFirst = false; // LOCALE_ITIMEMARKPOSN 1
    std::string am, pm;           // LOCALE_S1159, LOCALE_S2359
};

// The hour (two digits only with a leading zero), two-digit minutes and
// seconds joined by the separator; on a 12-hour clock the AM or PM designator
// before or after it, one blank between.
std::string ComposeLongTime(const TimeParts& parts, const LocalTime& t);

}  // namespace dbtool
