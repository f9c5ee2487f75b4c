/*
 * Builds the message texts for failed system calls and for input/output errors. The constructors
 * pass the finished text to the Error base and keep the number beside it, so callers can test the
 * code instead of the wording.
 */
#include "platform/Errors.h"

namespace dbtool {

std::string trimSystemDescription(std::string text) {
    while (!text.empty()) {
        unsigned char c = static_cast<unsigned char>(text.back());
        // Compared as unsigned, or UTF-8 bytes above 127 could count as control characters where
        // char is signed.
        if (c <= ' ' || c == '.')
            text.pop_back();
        else
            break;
    }
    return text;
}

std::string osErrorMessage(std::uint32_t code, const std::string& description) {
    // With code 0 there is nothing to look up, so the description is ignored.
    if (code == 0) return "A call to an OS function failed";
    return "System Error.  Code: " + std::to_string(code) + ".\r\n" + trimSystemDescription(description);
}

OsError::OsError(std::uint32_t code, const std::string& description, OsFailure kind)
    : Error(osErrorMessage(code, description)), code_(code), kind_(kind) {}

std::string inOutErrorMessage(std::uint32_t code) {
    switch (code) {
        case 2: return "File not found";
        case 3: return "Invalid filename";
        case 4: return "Too many open files";
        case 5: return "File access denied";
        default: return "I/O error " + std::to_string(code);
    }
}

InOutError::InOutError(std::uint32_t code) : Error(inOutErrorMessage(code)), code_(code) {}

}  // namespace dbtool
