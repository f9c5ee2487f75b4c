#include "platform/ini/IniFile.h"

#include <cerrno>
#include <cstdlib>

#include "platform/Errors.h"
#include "platform/ini/Profile.h"

namespace dbtool {

int parseIniInteger(const std::string& text, int def) {
    if (text.empty()) return def;
    const char* s = text.c_str();
    const char* p = s;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = (*p++ == '-');
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    if (*p == '\0' || *p == '-' || *p == '+' || *p == ' ') return def;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(p, &end, base);
    if (*end != '\0' || errno == ERANGE) return def;
    if (base == 16) {
        if (v > 0xFFFFFFFFull) return def;
        auto u = static_cast<unsigned int>(v);
        int r = static_cast<int>(u);
        return negative ? -r : r;
    }
    if (negative ? v > 2147483648ull : v > 2147483647ull) return def;
    long long r = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    return static_cast<int>(r);
}

std::string IniFile::readString(const std::string& section, const std::string& key, const std::string& def) const {
    return profile::readString(path_, section, key, def);
}

int IniFile::readInteger(const std::string& section, const std::string& key, int def) const {
    return parseIniInteger(readString(section, key, ""), def);
}

bool IniFile::readBool(const std::string& section, const std::string& key, bool def) const {
    return readInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::writeString(const std::string& section, const std::string& key, const std::string& value) const {
    if (!profile::writeString(path_, section, key, value)) throw Error("Unable to write to " + path_);
}

void IniFile::writeInteger(const std::string& section, const std::string& key, int value) const {
    writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(const std::string& section, const std::string& key, bool value) const {
    writeString(section, key, value ? "1" : "0");
}

}  // namespace dbtool
