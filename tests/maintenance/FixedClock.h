/*
 * Gives tests a clock whose time and regional formats they set through public fields, so that
 * stamped names and log lines come out the same on each run. Reading the time and formatting it
 * are separate steps: the format methods use only the time passed in.
 */
#pragma once
// A clock that reads a set time and writes it in a few regional formats.
#include <cstdio>
#include <deque>
#include <string>

#include "platform/Regional.h"

namespace dbtool::testing {

struct FixedClock : RegionalClock {
    std::string dateFormat = "dd.MM.yyyy";
    bool leadingZeroHour = false;
    LocalTime t;
    std::deque<LocalTime> times;  // read first, one per call
    // With two queued times, the first two calls return those and later calls return t.
    LocalTime now() override {
        if (times.empty()) return t;
        LocalTime x = times.front();
        times.pop_front();
        return x;
    }
    std::string shortDate(const LocalTime& x) override {
        char b[32];
        if (dateFormat == "M/d/yyyy")
            std::snprintf(b, sizeof b, "%d/%d/%04d", x.month, x.day, x.year);
        else if (dateFormat == "%m/%d/%y")
            std::snprintf(b, sizeof b, "%02d/%02d/%02d", x.month, x.day, x.year % 100);
        else if (dateFormat == "yyyy\\MM\\dd")
            std::snprintf(b, sizeof b, "%04d\\%02d\\%02d", x.year, x.month, x.day);
        else
            std::snprintf(b, sizeof b, "%02d.%02d.%04d", x.day, x.month, x.year);
        return b;
    }
    std::string longTime(const LocalTime& x) override {
        char b[32];
        // For 9:05:03 this gives "9:05:03", or "09:05:03" with leadingZeroHour.
        std::snprintf(b, sizeof b, leadingZeroHour ? "%02d:%02d:%02d" : "%d:%02d:%02d", x.hour, x.minute, x.second);
        return b;
    }
};

}  // namespace dbtool::testing
