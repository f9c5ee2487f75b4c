#pragma once
#include "platform/Regional.h"

namespace dbtool {

// The local clock with the LC_TIME locale's date (D_FMT) and time (T_FMT) formats.
class PosixClock : public RegionalClock {
public:
    PosixClock();
    LocalTime now() override;
    std::string shortDate(const LocalTime& t) override;
    std::string longTime(const LocalTime& t) override;

private:
    std::string format(const char* fmt, const LocalTime& t);
};

}  // namespace dbtool
