#pragma once
// Errors carry the message text the user sees; the default error box shows it.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace dbtool {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    const std::string message() const { return what(); }
};

// What kind of failure an operating-system call reported, so callers can act
// on it without parsing texts.
enum class OsFailure { Other, NotInstalled, AlreadyRunning, AccessDenied };

// A failed operating-system call: "System Error.  Code: %d.\r\n%s".
class OsError : public Error {
public:
    OsError(std::uint32_t code, const std::string& description, OsFailure kind = OsFailure::Other);
    std::uint32_t code() const { return code_; }
    OsFailure kind() const { return kind_; }

private:
    std::uint32_t code_;
    OsFailure kind_;
};

// Input/output failure with the runtime-library texts for the common codes.
class InOutError : public Error {
public:
    explicit InOutError(std::uint32_t code);
    std::uint32_t code() const { return code_; }

private:
    std::uint32_t code_;
};

std::string osErrorMessage(std::uint32_t code, const std::string& description);
// Cuts trailing blanks, control characters and full stops off a system description.
std::string trimSystemDescription(std::string text);
std::string inOutErrorMessage(std::uint32_t code);

}  // namespace dbtool
