#pragma once
#include "platform/Regional.h"

namespace dbtool {

// The local time with the user locale's short date and long time formats
// (GetDateFormatW with DATE_SHORTDATE, GetTimeFormatW with its default format).
class Win32Clock : public RegionalClock {
public:
    LocalTime now() override;
    std::string shortDate(const LocalTime& t) override;
    std::string longTime(const LocalTime& t) override;
};

}  // namespace dbtool
