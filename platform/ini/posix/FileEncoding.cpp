/*
 * Converts the bytes of an INI file to UTF-8 and back. detectEncoding chooses the encoding from
 * the bytes, decodeText produces UTF-8, and encodeText returns to the same encoding, so the caller
 * has to keep the detected value between the two. The UTF-16 byte order mark is dropped when
 * decoding and written again when encoding, while a UTF-8 mark simply stays in the text. The
 * function next does the UTF-8 checking for both validation and encoding.
 */
#include "platform/ini/posix/FileEncoding.h"

#include <cstdint>

namespace dbtool::profile {

namespace {

// Windows-1251 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F. 0x98, which the code
// page leaves unassigned, is U+0098, as Windows converts it: every byte has a
// character, so any file comes back byte for byte.
constexpr char16_t kHigh1251[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

char32_t from1251(unsigned char b) {
    if (b < 0x80) return b;
    if (b >= 0xC0) return 0x0410 + (b - 0xC0);
    return kHigh1251[b - 0x80];
}

// The reverse of from1251: U+0410 gives 0xC0, and U+20AC, at index 8 of the table, gives 0x88.
// False means the code page has no byte for the character, and out is then left alone.
bool to1251(char32_t c, char& out) {
    if (c < 0x80) {
        out = static_cast<char>(c);
        return true;
    }
    if (c >= 0x0410 && c <= 0x044F) {
        out = static_cast<char>(0xC0 + (c - 0x0410));
        return true;
    }
    for (int i = 0; i < 64; ++i)
        if (kHigh1251[i] == c) {
            out = static_cast<char>(0x80 + i);
            return true;
        }
    return false;
}

// Writes the lead byte, then six bits in each following byte: U+0410 becomes D0 90. Surrogates are
// not refused; U+D800 becomes ED A0 80, which next accepts again when asked to.
void appendUtf8(std::string& s, char32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code point at s[i] and its length; 0 for a byte that starts no valid
// sequence. With `surrogates`, the 3-byte forms of U+D800..U+DFFF count too.
std::size_t next(std::string_view s, std::size_t i, char32_t& c, bool surrogates = false) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80) {
        c = b;
        return 1;
    }
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    // C0 and C1 are left out because they could only start overlong forms.
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        c = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;                  // no overlong forms
        if (b == 0xED && !surrogates) hi = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        c = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off at the end of the text is never read past
    // it.
    if (i + len > s.size() || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    // Each following byte adds six bits: for E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC.
    for (std::size_t k = 1; k < len; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    return len;
}

bool hasUtf16Mark(std::string_view b, FileEncoding& e) {
    // UTF-16 comes in units of two bytes, so an odd size rules it out even when the mark is there.
    if (b.size() < 2 || b.size() % 2 != 0) return false;
    if (b[0] == '\xFF' && b[1] == '\xFE') e = FileEncoding::Utf16Le;
    else if (b[0] == '\xFE' && b[1] == '\xFF') e = FileEncoding::Utf16Be;
    else return false;
    return true;
}

}  // namespace

bool isValidUtf8(std::string_view s) {
    char32_t c;
    for (std::size_t i = 0, n; i < s.size(); i += n)
        if ((n = next(s, i, c)) == 0) return false;
    return true;
}

// An invalid byte counts as a sequence of length 1, so a caller stepping through damaged text
// still moves forward. i must lie inside s.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    char32_t c;
    const std::size_t n = next(s, i, c);
    return n == 0 ? 1 : n;
}

// The order matters: every byte string can be read as Windows-1251, so that is the last resort,
// once UTF-8 has failed. Empty and pure ASCII files count as UTF-8.
FileEncoding detectEncoding(std::string_view bytes) {
    FileEncoding e;
    if (hasUtf16Mark(bytes, e)) return e;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF" || isValidUtf8(bytes)) return FileEncoding::Utf8;
    return FileEncoding::Windows1251;
}

std::string decodeText(std::string_view bytes, FileEncoding encoding) {
    std::string out;
    switch (encoding) {
        case FileEncoding::Utf8: return std::string(bytes);
        case FileEncoding::Windows1251:
            // A starting size only; a character such as U+20AC takes three bytes, and the string
            // grows when needed.
            out.reserve(bytes.size() * 2);
            for (char b : bytes) appendUtf8(out, from1251(static_cast<unsigned char>(b)));
            return out;
        case FileEncoding::Utf16Le:
        case FileEncoding::Utf16Be: {
            const bool le = encoding == FileEncoding::Utf16Le;
            auto unit = [&](std::size_t i) -> char32_t {
                const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
                return le ? (b << 8 | a) : (a << 8 | b);
            };
            out.reserve(bytes.size());
            // Starts after the two bytes of the mark.
            for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
                char32_t u = unit(i);
                if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
                    const char32_t low = unit(i + 2);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        // Joins the two halves, ten bits from each: D83D DE00 becomes 0x10000 +
                        // 0xF400 + 0x200 = U+1F600.
                        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                        i += 2;
                    }
                }
                appendUtf8(out, u);  // an unpaired surrogate as its 3-byte form
            }
            return out;
        }
    }
    return out;
}

// Stops at the first character it cannot convert and returns false; out then holds only the part
// before it, so it must not be used. bad, if given, receives that character, or a form like "\xFF"
// for a byte that is not valid UTF-8.
bool encodeText(std::string_view utf8, FileEncoding encoding, std::string& out, std::string* bad) {
    out.clear();
    const bool utf16 = encoding == FileEncoding::Utf16Le || encoding == FileEncoding::Utf16Be;
    const bool le = encoding == FileEncoding::Utf16Le;
    auto put16 = [&](char32_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += le ? lo : hi;
        out += le ? hi : lo;
    };
    // Puts back the mark that decodeText skipped, in the byte order of the encoding.
    if (utf16) put16(0xFEFF);
    char32_t c;
    for (std::size_t i = 0, n; i < utf8.size(); i += n) {
        // Surrogates are accepted only for UTF-16, where an unpaired one from the file goes back
        // as the same unit; for the other encodings it is an error.
        n = next(utf8, i, c, utf16);
        if (n == 0) {
            if (bad) {
                static const char hex[] = "0123456789ABCDEF";
                const auto b = static_cast<unsigned char>(utf8[i]);
                *bad = std::string("\\x") + hex[b >> 4] + hex[b & 15];
            }
            return false;
        }
        if (encoding == FileEncoding::Utf8) {
            out.append(utf8.substr(i, n));
            continue;
        }
        if (utf16) {
            if (c >= 0x10000) {
                // The split that reverses decodeText: U+1F600 less 0x10000 is 0xF600, whose upper
                // ten bits give D83D and lower ten DE00.
                put16(0xD800 + ((c - 0x10000) >> 10));
                put16(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                put16(c);
            }
            continue;
        }
        char b;
        if (!to1251(c, b)) {
            if (bad) *bad = std::string(utf8.substr(i, n));
            return false;
        }
        out += b;
    }
    return true;
}

// Both byte orders share one name, so the result does not tell them apart.
const char* encodingName(FileEncoding encoding) {
    switch (encoding) {
        case FileEncoding::Utf8: return "UTF-8";
        case FileEncoding::Utf16Le:
        case FileEncoding::Utf16Be: return "UTF-16";
        case FileEncoding::Windows1251: return "Windows-1251";
    }
    return "";
}

}  // namespace dbtool::profile
