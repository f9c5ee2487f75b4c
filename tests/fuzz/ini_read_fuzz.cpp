// The settings file as the user, an installer or a broken disk leaves it: any
// bytes, read through the profile-string rules and the integer reading of the
// INI file object.
//
// Input: the section (1 byte, an index into kSections), the key (1 byte, an
// index into kKeys), then the file's bytes.
#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/Text.h"
#include "platform/ini/IniFile.h"
#include "platform/ini/Profile.h"
#include "platform/ini/posix/FileEncoding.h"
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

bool startsWithUtf16Mark(const std::string& s) {
    return s.size() >= 2 && ((s[0] == '\xFF' && s[1] == '\xFE') || (s[0] == '\xFE' && s[1] == '\xFF'));
}

// The bytes converted by glibc's iconv; nullopt when it cannot convert them all.
std::optional<std::string> iconvert(const char* from, const std::string& bytes) {
    iconv_t cd = ::iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    char* o = out.data();
    std::size_t inLeft = bytes.size(), outLeft = out.size();
    const std::size_t r = ::iconv(cd, &in, &inLeft, &o, &outLeft);
    ::iconv_close(cd);
    if (r == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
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

    // A file that is not UTF-8 reads as the same text in UTF-8 would: Windows-1251,
    // or UTF-16 after its mark (as glibc converts them).
    const bool utf8 = profile::isValidUtf8(contents) || contents.compare(0, kBom.size(), kBom) == 0;
    const bool utf16 = startsWithUtf16Mark(contents) && contents.size() % 2 == 0;
    if (!utf8 || utf16) {
        if (const auto converted = iconvert(utf16 ? "UTF-16" : "CP1251", contents)) {
            file.write(*converted);
            FUZZ_CHECK(profile::readString(file.path(), section, key, def) == value);
        }
    }

    // In a UTF-8 file a byte-order mark in front changes nothing; in any file but
    // UTF-16 neither does a section added at the end.
    if (profile::isValidUtf8(contents) && contents.compare(0, kBom.size(), kBom) != 0) {
        file.write(kBom + contents);
        FUZZ_CHECK(profile::readString(file.path(), section, key, def) == value);
    }
    if (!startsWithUtf16Mark(contents)) {
        file.write(contents + "\n[dbtool fuzz end]\nX=1\n");
        FUZZ_CHECK(profile::readString(file.path(), section, key, def) == value);
    }
    return 0;
}
