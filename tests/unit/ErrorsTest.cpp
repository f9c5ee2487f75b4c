/*
 * Checks three functions that build message texts: one for an operating system error code with its
 * description, one for an I/O error number, and the rule that ends a box's text with a full stop.
 */
#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/ui/Application.h"

using namespace dbtool;

TEST(OsErrorMessage, CodeAndTrimmedDescription) {
    // Line ends, blanks and full stops go from the end of the description, so "..." leaves only
    // the code line. Code 0 ignores the description.
    struct Case {
        std::uint32_t code;
        std::string description, expected;
    } cases[] = {
        {1060, "The specified service does not exist as an installed service.\r\n",
         "System Error.  Code: 1060.\r\nThe specified service does not exist as an installed service"},
        {5, "Access is denied.  ", "System Error.  Code: 5.\r\nAccess is denied"},
        {1056, "", "System Error.  Code: 1056.\r\n"},
        {0, "anything", "A call to an OS function failed"},
        {2, "...", "System Error.  Code: 2.\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(osErrorMessage(c.code, c.description), c.expected) << c.code;
}

TEST(InOutErrorMessage, KnownCodesAndTheRest) {
    EXPECT_EQ(inOutErrorMessage(2), "File not found");
    EXPECT_EQ(inOutErrorMessage(3), "Invalid filename");
    EXPECT_EQ(inOutErrorMessage(4), "Too many open files");
    EXPECT_EQ(inOutErrorMessage(5), "File access denied");
    // A number without a text of its own appears in the message.
    EXPECT_EQ(inOutErrorMessage(183), "I/O error 183");
}

// The stop is added only when the last byte lies above '.'. A Cyrillic letter ends in a UTF-8 byte
// above 0x7F, which must compare as unsigned to get its stop.
TEST(DefaultErrorBox, FinalStopRule) {
    struct Case {
        std::string message, shown;
    } cases[] = {
        {"Unable to write to /x/dbtool.ini", "Unable to write to /x/dbtool.ini."},
        {"ends with stop.", "ends with stop."},
        {"ends with comma,", "ends with comma,"},   // ',' lies below '.'
        {"ends with slash/", "ends with slash/."},  // '/' lies just above '.'
        {"line\r\n", "line\r\n"},
        {"Сервис", "Сервис."},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::withFinalStop(c.message), c.shown) << c.message;
}
