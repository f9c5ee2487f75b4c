// The long time of the backup's name and the restore's log, composed from the
// regional parts whatever the user's own time pattern says.
#include <gtest/gtest.h>

#include "platform/clock/LongTime.h"

using namespace dbtool;

TEST(LongTime, ComposedFromTheRegionalParts) {
    TimeParts russian;  // H:mm:ss
    TimeParts english;  // h:mm:ss tt
    english.twelveHour = true;
    english.am = "AM";
    english.pm = "PM";
    TimeParts korean = english;  // tt h:mm:ss, the designator in front
    korean.designatorFirst = true;
    korean.am = "오전";
    korean.pm = "오후";
    TimeParts dotted;  // HH.mm.ss
    dotted.separator = ".";
    dotted.hourLeadingZero = true;
    TimeParts noDesignator = english;
    noDesignator.pm.clear();
    struct Case {
        const char* what;
        const TimeParts& parts;
        LocalTime t;
        std::string text;
    } cases[] = {
        {"no leading zero", russian, {2014, 12, 21, 9, 5, 3, 0, 0}, "9:05:03"},
        {"midnight", russian, {2014, 12, 21, 0, 0, 0, 0, 0}, "0:00:00"},
        {"evening", russian, {2014, 12, 21, 23, 59, 59, 0, 0}, "23:59:59"},
        {"leading zero, own separator", dotted, {2014, 12, 21, 9, 5, 3, 0, 0}, "09.05.03"},
        {"12-hour morning", english, {2014, 12, 21, 9, 5, 3, 0, 0}, "9:05:03 AM"},
        {"12-hour noon", english, {2014, 12, 21, 12, 0, 7, 0, 0}, "12:00:07 PM"},
        {"12-hour midnight", english, {2014, 12, 21, 0, 10, 0, 0, 0}, "12:10:00 AM"},
        {"12-hour evening", english, {2014, 12, 21, 21, 30, 45, 0, 0}, "9:30:45 PM"},
        {"designator in front", korean, {2014, 12, 21, 15, 1, 2, 0, 0}, "오후 3:01:02"},
        {"empty designator", noDesignator, {2014, 12, 21, 15, 1, 2, 0, 0}, "3:01:02"},
    };
    for (const auto& k : cases) EXPECT_EQ(ComposeLongTime(k.parts, k.t), k.text) << k.what;
}
