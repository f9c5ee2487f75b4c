/*
 * Reads and writes typed values in an INI file without a cache. Everything is text in the file:
 * readBool goes through readInteger, which parses what readString returns, and the integer and
 * boolean writers end in writeString, the one place that throws.
 */
#include "platform/ini/IniFile.h"

#include "platform/Errors.h"
#include "platform/ini/Profile.h"

namespace dbtool {

int parseIniInteger(const std::string& text, int def) {
    const char* p = text.data();
    const char* const end = p + text.size();
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = (*p++ == '-');
    int base = 10;
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    // Covers empty text, a lone sign and a bare "0x".
    if (p == end) return def;
    // Every remaining character must be a digit of the base: no blanks, no second sign or
    // prefix (strtoull would accept those), no NUL.
    unsigned long long v = 0;
    for (; p < end; ++p) {
        unsigned d;
        if (*p >= '0' && *p <= '9') d = static_cast<unsigned>(*p - '0');
        else if (base == 16 && *p >= 'a' && *p <= 'f') d = static_cast<unsigned>(*p - 'a' + 10);
        else if (base == 16 && *p >= 'A' && *p <= 'F') d = static_cast<unsigned>(*p - 'A' + 10);
        else return def;
        v = v * static_cast<unsigned>(base) + d;
        // Checked after each digit, so v stays far below the 64-bit limit however long the text
        // is.
        if (v > 0xFFFFFFFFull) return def;
    }
    if (base == 16) {
        // Hexadecimal fills the 32 bits: 0xFFFFFFFF is -1.
        long long r = static_cast<int>(static_cast<unsigned int>(v));
        // The sign applies after the wrap to 32 bits: "-0xFFFFFFFF" is 1.
        return static_cast<int>(static_cast<unsigned int>(negative ? -r : r));
    }
    // The negative side reaches one further: "-2147483648" is valid, "2147483648" gives def.
    if (negative ? v > 2147483648ull : v > 2147483647ull) return def;
    long long r = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    return static_cast<int>(r);
}

std::string IniFile::readString(const std::string& section, const std::string& key, const std::string& def) const {
    return profile::readString(path_, section, key, def);
}

int IniFile::readInteger(const std::string& section, const std::string& key, int def) const {
    // A missing key reads as "", which parses to def.
    return parseIniInteger(readString(section, key, ""), def);
}

bool IniFile::readBool(const std::string& section, const std::string& key, bool def) const {
    // Any integer but 0 is true; a word such as "yes" is no integer and gives def.
    return readInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::writeString(const std::string& section, const std::string& key, const std::string& value) const {
    std::string why;
    if (!profile::writeString(path_, section, key, value, &why))
        throw Error("Unable to write to " + path_ + (why.empty() ? "" : ": " + why));
}

void IniFile::writeInteger(const std::string& section, const std::string& key, int value) const {
    writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(const std::string& section, const std::string& key, bool value) const {
    writeString(section, key, value ? "1" : "0");
}

}  // namespace dbtool
