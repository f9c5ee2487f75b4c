#pragma once
#include "platform/Regional.h"

namespace dbtool {

// The local time with the user locale's short date (GetDateFormatW with
// DATE_SHORTDATE) and the long time composed from its parts (GetLocaleInfoW).
class Win32Clock : public RegionalClock {
public:
    LocalTime now() override;
    std::string shortDate(const LocalTime& t) override;
    std::string longTime(const LocalTime& t) override;
};

}  // namespace dbtool
