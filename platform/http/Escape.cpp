/*
 * Percent-encodes and decodes URL text one byte at a time, so a UTF-8 character of two bytes
 * becomes two %XX groups. EscapePath takes raw text and escapes "%" as well, EncodeUrl takes a
 * finished URL and leaves "%" alone, and UnescapePath undoes EscapePath.
 */
#include "platform/http/Http.h"

namespace dbtool::http {

std::string EscapePath(const std::string& path) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, since a negative char would give a bad index into digits.
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string EncodeUrl(const std::string& url) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : url) {
        // "%" is not listed, so "%20" passes through and does not become "%2520".
        if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}') {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string UnescapePath(const std::string& path) {
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // A "%" without two hex digits after it is copied as it stands: "50%" stays "50%", "%2F"
        // becomes "/".
        if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
            out += static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2]));
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

}  // namespace dbtool::http
