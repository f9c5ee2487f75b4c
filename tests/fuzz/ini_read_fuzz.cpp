// The settings file as the user, an installer or a broken disk leaves it: any
// bytes, read through the profile-string rules and the integer reading of the
// INI file object.
//
// Input: the section (1 byte, an index into kSections), the key (1 byte, an
// index into kKeys), then the file's bytes.
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/Text.h"
#include "platform/ini/IniFile.h"
#include "platform/ini/Profile.h"
#include "tests/fuzz/FuzzBytes.h"
#include "tests/fuzz/MemoryFile.h"

using namespace dbtool;
using dbtool::fuzz::Bytes;

namespace {

const char* const kSections[] = {"setup", "frmMain", "SETUP", " frmmain\t", "Настройки", "a]b", "[x", "", "s=t"};
const char* const kKeys[] = {"password", "user_name", "DE", "FE", "fadmin", " de ", "Ключ", "k;x", "=", "", "[k"};
const std::string kBom = "\xEF\xBB\xBF";

bool isDigit(char c, int base) {
    if (c >= '0' && c <= '9') return true;
    return base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

// The integer a text means, by another route than the reader's: a sign, an
// optional 0x, digits only, within 32 bits; anything else is no integer.
bool expectedInteger(const std::string& text, int& out) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
    int base = 10;
    if (text.size() - i >= 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size()) return false;
    for (std::size_t k = i; k < text.size(); ++k)
        if (!isDigit(text[k], base)) return false;
    std::size_t first = i;  // leading zeros say nothing about the range
    while (first + 1 < text.size() && text[first] == '0') ++first;
    if (text.size() - first > (base == 16 ? 8 : 10)) return false;
    errno = 0;
    const long long v = std::strtoll(text.c_str() + first, nullptr, base);
    if (base == 16) {
        const auto bits = static_cast<std::uint32_t>(v);
        out = static_cast<std::int32_t>(negative ? 0u - bits : bits);
        return true;
    }
    const long long signedValue = negative ? -v : v;
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
    out = static_cast<int>(signedValue);
    return true;
}

void checkInteger(const std::string& text) {
    const int def = 0x5eed;
    int expected;
    const int got = parseIniInteger(text, def);
    if (expectedInteger(text, expected))
        FUZZ_CHECK(got == expected);
    else
        FUZZ_CHECK(got == def);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::MemoryFile file;
    Bytes in(data, size);
    const std::string section = kSections[in.u8() % std::size(kSections)];
    const std::string key = kKeys[in.u8() % std::size(kKeys)];
    const std::string contents = in.rest();
    const std::string def = "по умолчанию ";  // a default's trailing blanks are dropped
    const std::string defRead = "по умолчанию";

    file.write(contents);
    const std::string value = profile::readString(file.path(), section, key, def);

    // A value never reaches past its line, and is cut at 2047 characters.
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(value.size() <= 2047 * 4);

    // Sections and keys match without regard to ASCII case.
    FUZZ_CHECK(profile::readString(file.path(), text::upperAscii(section), text::upperAscii(key), def) == value);

    // The default shows only when the key is missing.
    const std::string other = profile::readString(file.path(), section, key, "other");
    FUZZ_CHECK(other == value || (value == defRead && other == "other"));

    // The value is read the same through the INI file object, whose integers
    // follow from the text.
    const IniFile ini(file.path());
    FUZZ_CHECK(ini.readString(section, key, def) == value);
    checkInteger(value);
    checkInteger(contents.substr(0, 16));
    FUZZ_CHECK(ini.readBool(section, key, true) == (parseIniInteger(other == "other" ? "" : value, 1) != 0));

    // A byte-order mark in front changes nothing; neither does a section added
    // at the end.
    if (contents.compare(0, kBom.size(), kBom) != 0) {
        file.write(kBom + contents);
        FUZZ_CHECK(profile::readString(file.path(), section, key, def) == value);
    }
    file.write(contents + "\n[dbtool fuzz end]\nX=1\n");
    FUZZ_CHECK(profile::readString(file.path(), section, key, def) == value);
    return 0;
}
