/*
 * Builds the byte strings sent to the service manager, appending one tagged item per call in the
 * order of the calls. An attach request has its version bytes from construction, while a start
 * request begins with setAction, which drops what was there before. Numbers and lengths go out low
 * byte first by shifting, so the host's byte order plays no part.
 */
#include "maintenance/ParameterBlock.h"

#include "platform/Errors.h"

namespace dbtool::maintenance {

AttachRequest::AttachRequest() {
    bytes_.push_back(static_cast<char>(spb::version));
    bytes_.push_back(static_cast<char>(spb::currentVersion));
}

void AttachRequest::addString(std::uint8_t tag, const std::string& bytes, const std::string& what) {
    // The length has to fit one byte: 256 would be stored as 0, and the value's bytes would then
    // be read as further items.
    if (bytes.size() > 255) throw Error("The " + what + " for the service manager is longer than 255 bytes");
    bytes_.push_back(static_cast<char>(tag));
    bytes_.push_back(static_cast<char>(bytes.size()));
    bytes_ += bytes;
}

void AttachRequest::addInteger(std::uint8_t tag, std::uint32_t value) {
    bytes_.push_back(static_cast<char>(tag));
    bytes_.push_back(4);
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void StartRequest::setAction(std::uint8_t code) {
    bytes_.clear();
    bytes_.push_back(static_cast<char>(code));
}

void StartRequest::addString(std::uint8_t tag, const std::string& bytes) {
    if (bytes.empty()) return;
    if (bytes.size() > 0xFFFF)
        throw Error("Service request item " + std::to_string(tag) + " is longer than 65535 bytes");
    bytes_.push_back(static_cast<char>(tag));
    bytes_.push_back(static_cast<char>(bytes.size() & 0xFF));
    bytes_.push_back(static_cast<char>((bytes.size() >> 8) & 0xFF));
    bytes_ += bytes;
}

void StartRequest::addInteger(std::uint8_t tag, std::uint32_t value) {
    // Unlike the attach request's integer, no length byte follows the tag: resReplace (0x1000)
    // goes out as 00 10 00 00.
    bytes_.push_back(static_cast<char>(tag));
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void StartRequest::addFlag(std::uint8_t tag) { bytes_.push_back(static_cast<char>(tag)); }

}  // namespace dbtool::maintenance
