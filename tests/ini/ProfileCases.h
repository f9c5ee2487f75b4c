#pragma once
// The profile-string (INI) rules as a table of cases: plain data, no test framework and no
// platform header, so that two runners use it unchanged:
//   - tests/ini/ProfileTest.cpp runs every case against our POSIX implementation
//     (dbtool::profile::readString / writeString);
//   - a Windows runner (later) runs the same cases against GetPrivateProfileStringW /
//     WritePrivateProfileStringW.
//
// How a runner uses a case
//   1. In a fresh empty directory D it prepares `setup` (see Setup) with the bytes `before`;
//      the INI path is D/t.ini unless Setup says otherwise.
//   2. It makes the one call: read (section, key, arg = the default; a 2048-character buffer
//      on Windows, so at most 2047 characters come back) or write (section, key, arg = the
//      value).
//   3. It checks: a read returns `expected`; a write returns `ok`, the file then holds exactly
//      `after` (for a failed write: `before`, the file untouched), and each of `rereads`
//      gives its value when read afterwards. No file other than the INI file may be left in
//      D (no temporary files).
//   Strings are bytes: UTF-8 for text, but `before`/`after` may hold anything (NUL included).
//
// Flags (what a runner on another implementation must know)
//   kOurFormat      `after` is a formatting choice of ours (line ends of LF/CR files, where a key
//                   goes relative to blank lines and comments, spacing kept around "=", BOM,
//                   ...), not a byte sequence the Windows API is known to produce. A Windows
//                   runner checks `ok` and `rereads` only. Rows without it show the bytes we
//                   expect Windows to produce too (CRLF file, plain key=value lines).
//                   Under Wine `after` is never comparable: Wine rewrites the whole file on a
//                   write (blank lines dropped, LF turned into CRLF, a blank line before each
//                   section), see NOTES-platform.md.
//   kWineDiffers    Wine is known (from its source, dlls/kernel32/profile.c) to give another
//                   result; `wine` holds Wine's read result when it is a read. Under Wine,
//                   expect `wine` or skip.
//   kPosixOnly      a rule of our implementation that the Windows API does not share (the note
//                   says what Windows does). A Windows runner skips the row.
//   kUtf8           the row holds non-ASCII text. Our new files are UTF-8; Windows reads ANSI
//                   (code page 1251 here): a Windows runner converts `before`/`after` from UTF-8
//                   to the ANSI code page and the arguments and results to UTF-16. Rows without
//                   it whose file holds other bytes (Windows-1251, UTF-16) give them to both
//                   implementations as they are.
//   kWinUnverified  what Windows itself does is not known; the expectation is the rule we chose.
//                   A Windows runner reports a mismatch instead of failing.
//   kNeedsNonRoot   the setup relies on permission bits, which root (and an administrator on
//                   Windows, for some) ignores: run the call as an ordinary user.
#include <cstddef>
#include <string>
#include <vector>

namespace dbtool::profile_cases {

enum class Call { Read, Write };

enum class Setup {
    NoFile,          // D is empty
    File,            // D/t.ini holds `before`
    Directory,       // D/t.ini is a directory
    Unreadable,      // D/t.ini holds `before` and may not be read (mode 000); D is writable
    ReadOnlyFile,    // D/t.ini holds `before` and is read-only (mode 0444); D is writable
    ReadOnlyDir,     // D/ro/t.ini holds `before`; D/ro is read-only (mode 0555); path D/ro/t.ini
    ParentIsFile,    // D/f is a regular file; path D/f/t.ini
    MissingParents,  // path D/a/b/t.ini; D/a does not exist
    Symlink,         // D/target.ini holds `before`; D/t.ini is a symbolic link to it;
                     // `after` is what target.ini holds afterwards, D/t.ini stays a link
};

enum Flag : unsigned {
    kNone = 0,
    kOurFormat = 1u << 0,
    kWineDiffers = 1u << 1,
    kPosixOnly = 1u << 2,
    kUtf8 = 1u << 3,
    kWinUnverified = 1u << 4,
    kNeedsNonRoot = 1u << 5,
};

struct Reread {
    std::string section, key, def, expected;
};

struct ProfileCase {
    std::string name;  // unique; letters, digits and '_' only (a test name)
    Setup setup = Setup::File;
    std::string before;  // the file's bytes before the call (Setup::File and the others that have a file)
    Call call = Call::Read;
    std::string section, key;
    std::string arg;       // the default (read) or the value (write)
    std::string expected;  // read: the value returned
    bool ok = true;        // write: the result
    std::string after;     // write: the file's bytes afterwards
    std::vector<Reread> rereads;  // write: reads made after the write
    unsigned flags = kNone;
    std::string wine;  // with kWineDiffers on a read: what Wine returns
    std::string note;
};

inline bool has(const ProfileCase& c, Flag f) { return (c.flags & f) != 0; }

// Whether the setup leaves a file whose bytes `after` describes.
inline bool hasFileAfter(Setup s) {
    return s != Setup::Directory && s != Setup::ParentIsFile;
}

namespace detail {

inline ProfileCase readCase(std::string name, Setup setup, std::string before, std::string section, std::string key,
                        std::string def, std::string expected, unsigned flags = kNone, std::string note = {},
                        std::string wine = {}) {
    ProfileCase c;
    c.name = std::move(name);
    c.setup = setup;
    c.before = std::move(before);
    c.call = Call::Read;
    c.section = std::move(section);
    c.key = std::move(key);
    c.arg = std::move(def);
    c.expected = std::move(expected);
    c.flags = flags;
    c.note = std::move(note);
    c.wine = std::move(wine);
    return c;
}

// A read of [S] K with the default "dflt" from a file.
inline ProfileCase readSK(std::string name, std::string before, std::string expected, unsigned flags = kNone,
                          std::string note = {}, std::string wine = {}) {
    return readCase(std::move(name), Setup::File, std::move(before), "S", "K", "dflt", std::move(expected), flags,
                std::move(note), std::move(wine));
}

inline ProfileCase writeCase(std::string name, Setup setup, std::string before, std::string section, std::string key,
                         std::string value, bool ok, std::string after, std::vector<Reread> rereads,
                         unsigned flags = kNone, std::string note = {}) {
    ProfileCase c;
    c.name = std::move(name);
    c.setup = setup;
    c.before = std::move(before);
    c.call = Call::Write;
    c.section = std::move(section);
    c.key = std::move(key);
    c.arg = std::move(value);
    c.ok = ok;
    c.after = ok ? std::move(after) : c.before;
    c.rereads = std::move(rereads);
    c.flags = flags;
    c.note = std::move(note);
    return c;
}

// A write of [S] K=v into a file.
inline ProfileCase writeSK(std::string name, std::string before, std::string after, std::vector<Reread> rereads = {},
                           unsigned flags = kNone, std::string note = {}) {
    rereads.insert(rereads.begin(), Reread{"S", "K", "dflt", "v"});
    return writeCase(std::move(name), Setup::File, std::move(before), "S", "K", "v", true, std::move(after),
                 std::move(rereads), flags, std::move(note));
}

// A UTF-16 file's bytes: the byte-order mark, then `text`; little-endian unless `bigEndian`.
inline std::string utf16(const std::u16string& text, bool bigEndian = false) {
    std::string b;
    for (char16_t u : std::u16string(u"\uFEFF") + text) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        b += bigEndian ? hi : lo;
        b += bigEndian ? lo : hi;
    }
    return b;
}

inline std::string repeat(const std::string& s, std::size_t n) {
    std::string r;
    r.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) r += s;
    return r;
}

}  // namespace detail

inline const std::vector<ProfileCase>& profileCases() {
    using namespace detail;
    using S = Setup;
    static const std::vector<ProfileCase> cases = [] {
        const std::string a2047(2047, 'a'), a2048(2048, 'a'), a3000(3000, 'a');
        const std::string ya = "\xD1\x8F";  // Cyrillic small letter ya, 2 bytes in UTF-8
        const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, 4 bytes in UTF-8
        const std::string bom = "\xEF\xBB\xBF";
        const std::string path1251 = "C:\\\xC1\xE0\xE7\xE0";                       // C:\База in code page 1251
        const std::string pathUtf8 = "C:\\\xD0\x91\xD0\xB0\xD0\xB7\xD0\xB0";  // the same in UTF-8
        const std::string nastroyki = "\xD0\x9D\xD0\xB0\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB9\xD0\xBA\xD0\xB8";  // Настройки
        const std::string put = "\xD0\x9F\xD1\x83\xD1\x82\xD1\x8C";  // Путь
        std::string high1251;  // the bytes 0x80 to 0xFF
        for (int b = 0x80; b <= 0xFF; ++b) high1251 += static_cast<char>(b);
        // ...as code page 1251 has them, in UTF-8 (from Python's cp1251, 0x98 added)
        const std::string high1251Utf8 =
            "\xD0\x82\xD0\x83\xE2\x80\x9A\xD1\x93\xE2\x80\x9E\xE2\x80\xA6\xE2\x80\xA0\xE2\x80\xA1\xE2\x82\xAC"
            "\xE2\x80\xB0\xD0\x89\xE2\x80\xB9\xD0\x8A\xD0\x8C\xD0\x8B\xD0\x8F\xD1\x92\xE2\x80\x98\xE2\x80\x99"
            "\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\xA2\xE2\x80\x93\xE2\x80\x94\xC2\x98\xE2\x84\xA2\xD1\x99\xE2\x80"
            "\xBA\xD1\x9A\xD1\x9C\xD1\x9B\xD1\x9F\xC2\xA0\xD0\x8E\xD1\x9E\xD0\x88\xC2\xA4\xD2\x90\xC2\xA6\xC2"
            "\xA7\xD0\x81\xC2\xA9\xD0\x84\xC2\xAB\xC2\xAC\xC2\xAD\xC2\xAE\xD0\x87\xC2\xB0\xC2\xB1\xD0\x86\xD1"
            "\x96\xD2\x91\xC2\xB5\xC2\xB6\xC2\xB7\xD1\x91\xE2\x84\x96\xD1\x94\xC2\xBB\xD1\x98\xD0\x85\xD1\x95"
            "\xD1\x97\xD0\x90\xD0\x91\xD0\x92\xD0\x93\xD0\x94\xD0\x95\xD0\x96\xD0\x97\xD0\x98\xD0\x99\xD0\x9A"
            "\xD0\x9B\xD0\x9C\xD0\x9D\xD0\x9E\xD0\x9F\xD0\xA0\xD0\xA1\xD0\xA2\xD0\xA3\xD0\xA4\xD0\xA5\xD0\xA6"
            "\xD0\xA7\xD0\xA8\xD0\xA9\xD0\xAA\xD0\xAB\xD0\xAC\xD0\xAD\xD0\xAE\xD0\xAF\xD0\xB0\xD0\xB1\xD0\xB2"
            "\xD0\xB3\xD0\xB4\xD0\xB5\xD0\xB6\xD0\xB7\xD0\xB8\xD0\xB9\xD0\xBA\xD0\xBB\xD0\xBC\xD0\xBD\xD0\xBE"
            "\xD0\xBF\xD1\x80\xD1\x81\xD1\x82\xD1\x83\xD1\x84\xD1\x85\xD1\x86\xD1\x87\xD1\x88\xD1\x89\xD1\x8A"
            "\xD1\x8B\xD1\x8C\xD1\x8D\xD1\x8E\xD1\x8F";
        const std::string garbage("\x00\x01\x02\x7F\x80\x9F\xC3\x28\xFF\x1B[\x00]=\x00\xE2\x82", 17);
        std::vector<ProfileCase> v = {
            // ---- missing file, section, key ----
            readCase("read_no_file", S::NoFile, "", "S", "K", "dflt", "dflt"),
            readSK("read_empty_file", "", "dflt"),
            readSK("read_missing_section", "[T]\r\nK=v\r\n", "dflt"),
            readSK("read_missing_key", "[S]\r\nJ=v\r\n", "dflt"),
            readSK("read_key_only_in_next_section", "[S]\r\nA=1\r\n[T]\r\nK=v\r\n", "dflt"),
            readSK("read_key_before_any_section", "K=v\r\n[S]\r\nA=1\r\n", "dflt"),
            readSK("read_plain", "[S]\r\nK=v\r\n", "v"),
            readSK("read_among_others", "[A]\r\nK=a\r\n[S]\r\nJ=j\r\nK=v\r\nL=l\r\n[B]\r\nK=b\r\n", "v"),

            // ---- empty values ----
            readSK("read_empty_value_not_default", "[S]\r\nK=\r\n", ""),
            readSK("read_blank_value_is_empty", "[S]\r\nK= \t \r\n", ""),
            readSK("read_empty_value_no_final_newline", "[S]\r\nK=", ""),

            // ---- blanks and tabs ----
            readSK("read_trim_key_and_value", "[S]\r\n \tK \t= \tv w \t\r\n", "v w"),
            readSK("read_trim_around_section_line", "  \t[S]\t  \r\nK=v\r\n", "v"),
            readSK("read_trim_inside_brackets", "[ \tS\t ]\r\nK=v\r\n", "v", kWineDiffers | kWinUnverified,
                   "Wine keeps the blanks inside the brackets as part of the name, so \"S\" does not match",
                   "dflt"),
            readCase("read_trim_arguments", S::File, "[S]\r\nK=v\r\n", " S\t", "\tK ", "dflt", "v", kNone,
                 "the caller's section and key are trimmed too (Wine does so)"),
            readSK("read_key_with_inner_blank", "[S]\r\nmy key = v\r\nK=v\r\n", "v"),
            readCase("read_key_with_inner_blank_found", S::File, "[S]\r\nmy  key = v\r\n", "S", "my  key", "dflt", "v"),

            // ---- quotes ----
            readSK("read_double_quotes_stripped", "[S]\r\nK=\"v w\"\r\n", "v w"),
            readSK("read_single_quotes_stripped", "[S]\r\nK='v w'\r\n", "v w"),
            readSK("read_quotes_after_trim", "[S]\r\nK=  \"v\" \t\r\n", "v"),
            readSK("read_blanks_inside_quotes_kept", "[S]\r\nK=\" v \"\r\n", " v "),
            readSK("read_empty_quotes", "[S]\r\nK=\"\"\r\n", ""),
            readSK("read_lone_quote_kept", "[S]\r\nK=\"\r\n", "\""),
            readSK("read_unbalanced_open_quote_kept", "[S]\r\nK=\"v\r\n", "\"v"),
            readSK("read_unbalanced_close_quote_kept", "[S]\r\nK=v\"\r\n", "v\""),
            readSK("read_mixed_quotes_kept", "[S]\r\nK=\"v'\r\n", "\"v'"),
            readSK("read_mixed_quotes_kept_2", "[S]\r\nK='v\"\r\n", "'v\""),
            readSK("read_only_one_pair_stripped", "[S]\r\nK=\"\"v\"\"\r\n", "\"v\""),
            readSK("read_inner_quote_kept", "[S]\r\nK=\"a\"b\"\r\n", "a\"b"),
            readSK("read_quotes_in_middle_kept", "[S]\r\nK=a \"b\" c\r\n", "a \"b\" c"),

            // ---- case ----
            readCase("read_section_case_insensitive", S::File, "[sEcTiOn]\r\nK=v\r\n", "SECTION", "K", "dflt", "v"),
            readCase("read_key_case_insensitive", S::File, "[S]\r\nkEy=v\r\n", "S", "KEY", "dflt", "v"),
            readCase("read_cyrillic_same_case", S::File,
                 "[\xD0\x9D\xD0\xB0\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB9\xD0\xBA\xD0\xB8]\r\n"
                 "\xD0\x9A\xD0\xBB\xD1\x8E\xD1\x87=\xD0\x97\xD0\xBD\xD0\xB0\xD1\x87\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5\r\n",
                 "\xD0\x9D\xD0\xB0\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB9\xD0\xBA\xD0\xB8",  // Настройки
                 "\xD0\x9A\xD0\xBB\xD1\x8E\xD1\x87",                                          // Ключ
                 "dflt", "\xD0\x97\xD0\xBD\xD0\xB0\xD1\x87\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5",  // Значение
                 kUtf8),
            readCase("read_cyrillic_other_case_not_found", S::File,
                 "[\xD0\xBD\xD0\xB0\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB9\xD0\xBA\xD0\xB8]\r\n"  // [настройки]
                 "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87=v\r\n",                                        // ключ=v
                 "\xD0\x9D\xD0\x90\xD0\xA1\xD0\xA2\xD0\xA0\xD0\x9E\xD0\x99\xD0\x9A\xD0\x98",      // НАСТРОЙКИ
                 "\xD0\x9A\xD0\x9B\xD0\xAE\xD0\xA7",                                              // КЛЮЧ
                 "dflt", "dflt", kUtf8 | kPosixOnly,
                 "we compare only ASCII letters without case, Cyrillic as bytes; Windows (and Wine) "
                 "compare Cyrillic without case too and return \"v\""),

            // ---- duplicates ----
            readSK("read_first_duplicate_key_wins", "[S]\r\nK=1\r\nK=2\r\n", "1"),
            readSK("read_first_duplicate_key_wins_any_case", "[S]\r\nk=1\r\nK=2\r\n", "1"),
            readSK("read_first_duplicate_empty_wins", "[S]\r\nK=\r\nK=2\r\n", ""),
            readSK("read_key_in_second_same_section_not_found", "[S]\r\nA=1\r\n[T]\r\nB=2\r\n[S]\r\nK=3\r\n", "dflt"),
            readSK("read_key_in_second_same_section_other_case", "[S]\r\n[s]\r\nK=3\r\n", "dflt"),
            readSK("read_first_same_section_counts", "[S]\r\nK=1\r\n[S]\r\nK=2\r\n", "1"),

            // ---- what is no key ----
            readSK("read_line_without_equals_is_no_key", "[S]\r\nK\r\n", "dflt"),
            readSK("read_bare_line_then_key", "[S]\r\nK\r\nK=v\r\n", "v", kWineDiffers | kWinUnverified,
                   "Wine keeps the bare line as key K without a value; being first, it wins and gives the default",
                   "dflt"),
            readSK("read_comment_line_is_no_key", "[S]\r\n;K=v\r\n", "dflt", kNone,
                   "the line is key \";K\": there is no comment syntax in the profile API"),
            readSK("read_semicolon_belongs_to_value", "[S]\r\nK=a;b ; c\r\n", "a;b ; c"),
            readSK("read_equals_belongs_to_value", "[S]\r\nK=a=b\r\n", "a=b"),
            readSK("read_header_with_trailing_text", "[S] ; note\r\nK=v\r\n", "v"),
            readSK("read_unclosed_bracket_is_no_header", "[S]\r\n[T\r\nK=v\r\n", "v"),
            readSK("read_blank_lines_inside_section", "[S]\r\n\r\n \t\r\n\r\nK=v\r\n", "v"),

            // ---- line ends, BOM ----
            readSK("read_lf_file", "[S]\nA=1\nK=v\n", "v"),
            readSK("read_lf_file_no_final_newline", "[S]\nK=v", "v"),
            readSK("read_crlf_no_final_newline", "[S]\r\nK=v", "v"),
            readSK("read_cr_only_file", "[S]\rA=1\rK=v\r", "v", kWineDiffers | kWinUnverified,
                   "Wine ends lines at LF only: the whole file is one line \"[S]...\", a header, and K is not found",
                   "dflt"),
            readSK("read_mixed_line_ends", "[A]\nX=1\r\n[S]\r\nA=1\nK=v\r", "v"),
            readSK("read_utf8_bom", bom + "[S]\r\nK=v\r\n", "v", kWinUnverified,
                   "Wine skips the BOM; Windows may read the file as ANSI and keep the BOM's bytes in the first line"),
            readSK("read_utf8_bom_lf", bom + "[S]\nK=v\n", "v", kWinUnverified),
            readSK("read_bom_only", bom, "dflt"),

            // ---- the default ----
            readCase("read_default_trailing_blanks_dropped", S::NoFile, "", "S", "K", "d  ", "d", kNone,
                 "Windows documents that trailing blanks of the default are dropped"),
            readCase("read_default_leading_blanks_kept", S::NoFile, "", "S", "K", "  d", "  d"),
            readCase("read_default_empty", S::NoFile, "", "S", "K", "", ""),
            readCase("read_default_quotes_kept", S::NoFile, "", "S", "K", "\"d\"", "\"d\"", kWineDiffers | kWinUnverified,
                 "Wine strips one pair of quotes from the default as from a value", "d"),
            readCase("read_default_cut", S::NoFile, "", "S", "K", a3000, a2047),

            // ---- the 2047 cut ----
            readSK("read_value_2047_whole", "[S]\r\nK=" + a2047 + "\r\n", a2047),
            readSK("read_value_2048_cut", "[S]\r\nK=" + a2048 + "\r\n", a2047),
            readSK("read_value_3000_cut", "[S]\r\nK=" + a3000 + "\r\n", a2047),
            readSK("read_value_100000_line_cut", "[S]\r\nK=" + std::string(100000, 'x') + "\r\n", std::string(2047, 'x')),
            readSK("read_quoted_long_value_cut", "[S]\r\nK=\"" + a3000 + "\"\r\n", a2047),
            readSK("read_quoted_value_2047_whole", "[S]\r\nK=\"" + a2047 + "\"\r\n", a2047, kWineDiffers | kWinUnverified,
                   "Wine copies 2047 characters after the opening quote, then drops the last as the closing quote",
                   std::string(2046, 'a')),
            readSK("read_cyrillic_value_cut", "[S]\r\nK=" + repeat(ya, 3000) + "\r\n", repeat(ya, 2047), kUtf8,
                   "2047 characters (4094 bytes in UTF-8)"),
            readSK("read_cut_never_splits_a_sequence", "[S]\r\nK=a" + repeat(ya, 2047) + "\r\n", "a" + repeat(ya, 2046),
                   kUtf8),
            readSK("read_cut_counts_four_byte_sequence_once", "[S]\r\nK=" + std::string(2046, 'a') + smile + "b\r\n",
                   std::string(2046, 'a') + smile, kPosixOnly,
                   "U+1F600 is one code point here; it has no ANSI form, and is two UTF-16 units on Windows"),
            readSK("read_cut_invalid_bytes_count_one_each", "[S]\r\nK=" + std::string(3000, '\xFF') + "\r\n",
                   repeat(ya, 2047), kNone, "0xFF is no UTF-8: the file is Windows-1251, where it is one letter"),

            // ---- robust reading ----
            readSK("read_binary_garbage", garbage + "\n" + garbage + "\r" + garbage, "dflt"),
            readSK("read_binary_garbage_then_section", garbage + "\r\n[S]\r\nK=v\r\n", "v", kWinUnverified,
                   "NUL bytes in the file"),
            readSK("read_invalid_utf8_file_is_windows1251", "[S]\r\nK=\xFF\xFE\x80\r\n", "\xD1\x8F\xD1\x8E\xD0\x82",
                   kNone, "bytes that are no UTF-8 are Windows-1251 letters: \"\u044F\u044E\u0402\""),
            readSK("read_long_garbage_line_then_key", "[S]\r\n" + std::string(100000, 'y') + "\r\nK=v\r\n", "v"),
            readSK("read_long_header_line", "[" + std::string(100000, 's') + "]\r\nK=x\r\n[S]\r\nK=v\r\n", "v"),
            readCase("read_path_is_directory", S::Directory, "", "S", "K", "dflt", "dflt"),
            readCase("read_unreadable_file", S::Unreadable, "[S]\r\nK=v\r\n", "S", "K", "dflt", "dflt", kNeedsNonRoot),
            readCase("read_parent_is_file", S::ParentIsFile, "", "S", "K", "dflt", "dflt"),
            readCase("read_missing_parents", S::MissingParents, "", "S", "K", "dflt", "dflt"),
            readCase("read_through_symlink", S::Symlink, "[S]\r\nK=v\r\n", "S", "K", "dflt", "v", kPosixOnly),

            // ---- encodings: Windows-1251, UTF-16 with a mark, UTF-8 with or without one ----
            readCase("read_windows1251_file", S::File, "[frmMain]\r\nDE=" + path1251 + "\r\n", "frmMain", "DE", "dflt",
                 pathUtf8, kNone, "a DBTOOL.INI from a Windows PC: ANSI, code page 1251"),
            readSK("read_windows1251_every_byte", "[S]\r\nK=<" + high1251 + ">\r\n", "<" + high1251Utf8 + ">", kNone,
                   "0x80 to 0xFF; 0x98, unassigned in the code page, is U+0098 as Windows converts it"),
            readCase("read_windows1251_section_and_key", S::File,
                 "[\xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8]\r\n\xCF\xF3\xF2\xFC=" + path1251 + "\r\n",
                 nastroyki, put, "dflt", pathUtf8, kNone, "[Настройки] Путь= in code page 1251"),
            readCase("read_utf8_without_mark", S::File, "[frmMain]\r\nDE=" + pathUtf8 + "\r\n", "frmMain", "DE", "dflt",
                 pathUtf8, kWineDiffers,
                 "Notepad's UTF-8 has no mark; Windows, like Wine, reads such a file as ANSI: the README asks for a mark",
                 "C:\\\xD0\xA0\xE2\x80\x98\xD0\xA0\xC2\xB0\xD0\xA0\xC2\xB7\xD0\xA0\xC2\xB0"),
            readCase("read_utf8_with_mark", S::File, bom + "[frmMain]\r\nDE=" + pathUtf8 + "\r\n", "frmMain", "DE",
                 "dflt", pathUtf8, kWinUnverified, "Wine reads a UTF-8 file with a mark as UTF-8"),
            readCase("read_utf16le_file", S::File, utf16(u"[frmMain]\r\nDE=C:\\\u0411\u0430\u0437\u0430\r\n"),
                 "frmMain", "DE", "dflt", pathUtf8, kNone, "Notepad's \"Unicode\""),
            readCase("read_utf16be_file", S::File, utf16(u"[frmMain]\r\nDE=C:\\\u0411\u0430\u0437\u0430\r\n", true),
                 "frmMain", "DE", "dflt", pathUtf8, kWinUnverified),
            readSK("read_utf16_surrogate_pair", utf16(u"[S]\r\nK=\U0001F600\r\n"), smile),
            readSK("read_utf16_lf_file_no_final_newline", utf16(u"[S]\nA=1\nK=v"), "v"),
            readSK("read_utf16_mark_only", utf16(u""), "dflt"),
            writeCase("write_windows1251_file_stays_1251", S::File, "[frmMain]\r\nDE=" + path1251 + "\r\nFE=x\r\n",
                  "frmMain", "FE", pathUtf8 + "\\Arhiv", true,
                  "[frmMain]\r\nDE=" + path1251 + "\r\nFE=" + path1251 + "\\Arhiv\r\n",
                  {{"frmMain", "DE", "dflt", pathUtf8}, {"frmMain", "FE", "dflt", pathUtf8 + "\\Arhiv"}}),
            writeCase("write_windows1251_new_section", S::File, "[setup]\r\nfadmin=" + path1251 + "\r\n", nastroyki, put,
                  pathUtf8, true,
                  "[setup]\r\nfadmin=" + path1251 + "\r\n[\xCD\xE0\xF1\xF2\xF0\xEE\xE9\xEA\xE8]\r\n\xCF\xF3\xF2\xFC=" +
                      path1251 + "\r\n",
                  {{"setup", "fadmin", "dflt", pathUtf8}, {nastroyki, put, "dflt", pathUtf8}}),
            writeCase("write_windows1251_every_letter", S::File, "[S]\r\nA=\xFF\r\n", "S", "K", high1251Utf8, true,
                  "[S]\r\nA=\xFF\r\nK=" + high1251 + "\r\n", {{"S", "K", "dflt", high1251Utf8}, {"S", "A", "dflt", ya}}),
            writeCase("write_windows1251_without_the_letter_refused", S::File, "[frmMain]\r\nDE=" + path1251 + "\r\n",
                  "frmMain", "DE", "C:\\Stra\xC3\x9F" "e", false, "", {{"frmMain", "DE", "dflt", pathUtf8}}, kPosixOnly,
                  "code page 1251 has no \"\u00DF\"; Windows writes \"?\" in its place"),
            writeCase("write_windows1251_no_longer_1251_refused", S::File, "[S]\r\nA=\xD0\xA1\r\nK=\xFF\r\n", "S", "K",
                  "v", false, "", {{"S", "A", "dflt", "\xD0\xA0\xD0\x8E"}}, kPosixOnly,
                  "without the 0xFF the rest (\"\u0420\u040E\") would read as UTF-8 \"\u0421\"; Windows reads every "
                  "file without a mark as ANSI and has no such question"),
            writeSK("write_windows1251_that_becomes_ascii", "[S]\r\nK=\xC1\r\n", "[S]\r\nK=v\r\n"),
            writeCase("write_invalid_utf8_refused", S::File, "[S]\r\nK=old\r\n", "S", "K", "a\xFF", false, "",
                  {{"S", "K", "dflt", "old"}}, kPosixOnly,
                  "it would turn a UTF-8 file into one that reads as Windows-1251; Windows writes \"?\""),
            writeCase("write_utf16le_file_stays_utf16", S::File, utf16(u"[S]\r\nK=old\r\nZ=z\r\n"), "S", "K", pathUtf8,
                  true, utf16(u"[S]\r\nK=C:\\\u0411\u0430\u0437\u0430\r\nZ=z\r\n"),
                  {{"S", "K", "dflt", pathUtf8}, {"S", "Z", "dflt", "z"}}),
            writeCase("write_utf16be_file_stays_utf16", S::File, utf16(u"[S]\r\nK=old\r\n", true), "S", "K", smile, true,
                  utf16(u"[S]\r\nK=\U0001F600\r\n", true), {{"S", "K", "dflt", smile}}, kWinUnverified),
            writeCase("write_utf16_new_section", S::File, utf16(u"[A]\r\nX=1\r\n"), nastroyki, put, "v", true,
                  utf16(u"[A]\r\nX=1\r\n[\u041D\u0430\u0441\u0442\u0440\u043E\u0439\u043A\u0438]\r\n"
                        u"\u041F\u0443\u0442\u044C=v\r\n"),
                  {{"A", "X", "dflt", "1"}, {nastroyki, put, "dflt", "v"}}),
            writeCase("write_utf8_without_mark_stays_utf8", S::File, "[frmMain]\r\nDE=" + pathUtf8 + "\r\n", "frmMain",
                  "FE", pathUtf8, true, "[frmMain]\r\nDE=" + pathUtf8 + "\r\nFE=" + pathUtf8 + "\r\n",
                  {{"frmMain", "DE", "dflt", pathUtf8}}, kPosixOnly,
                  "Windows reads the file as ANSI and writes the new value in code page 1251"),
            writeCase("write_utf8_with_mark_stays_utf8", S::File, bom + "[frmMain]\r\nDE=" + pathUtf8 + "\r\n", "frmMain",
                  "DE", pathUtf8 + "2", true, bom + "[frmMain]\r\nDE=" + pathUtf8 + "2\r\n",
                  {{"frmMain", "DE", "dflt", pathUtf8 + "2"}}, kWinUnverified),

            // ---- writes: new file, new section ----
            writeCase("write_new_file", S::NoFile, "", "S", "K", "v", true, "[S]\r\nK=v\r\n", {{"S", "K", "dflt", "v"}}, kNone,
                  "a new file gets CRLF line ends, as Windows writes them"),
            writeSK("write_empty_file", "", "[S]\r\nK=v\r\n"),
            writeSK("write_new_section_appended", "[A]\r\nX=1\r\n", "[A]\r\nX=1\r\n[S]\r\nK=v\r\n",
                    {{"A", "X", "dflt", "1"}}),
            writeSK("write_new_section_after_all_others", "[A]\r\nX=1\r\n[B]\r\nY=2\r\n",
                    "[A]\r\nX=1\r\n[B]\r\nY=2\r\n[S]\r\nK=v\r\n", {{"A", "X", "dflt", "1"}, {"B", "Y", "dflt", "2"}}),
            writeSK("write_new_section_lf_file", "[A]\nX=1\n", "[A]\nX=1\n[S]\nK=v\n", {{"A", "X", "dflt", "1"}},
                    kOurFormat, "inserted lines take the file's first line end"),
            writeSK("write_new_section_cr_file", "[A]\rX=1\r", "[A]\rX=1\r[S]\rK=v\r", {}, kOurFormat | kWineDiffers,
                    "Wine reads a CR-only file as one line"),
            writeSK("write_new_section_no_final_newline", "[A]\r\nX=1", "[A]\r\nX=1\r\n[S]\r\nK=v\r\n",
                    {{"A", "X", "dflt", "1"}}, kOurFormat),
            writeSK("write_new_section_after_trailing_blank_lines", "[A]\r\nX=1\r\n\r\n", "[A]\r\nX=1\r\n\r\n[S]\r\nK=v\r\n",
                    {{"A", "X", "dflt", "1"}}, kOurFormat, "existing blank lines stay; none is added"),
            writeSK("write_new_section_single_line_file", "[A]", "[A]\r\n[S]\r\nK=v\r\n", {}, kOurFormat,
                    "a file without any line end gets CRLF"),
            writeSK("write_new_section_bom_only", bom, bom + "[S]\r\nK=v\r\n", {}, kOurFormat | kWinUnverified),
            writeSK("write_new_section_when_only_keys_before_sections", "K=old\r\n", "K=old\r\n[S]\r\nK=v\r\n",
                    {}, kNone, "a key before any section belongs to none"),

            // ---- writes: new key ----
            writeSK("write_new_key_at_end_of_section", "[S]\r\nA=1\r\nB=2\r\n[T]\r\nC=3\r\n",
                    "[S]\r\nA=1\r\nB=2\r\nK=v\r\n[T]\r\nC=3\r\n",
                    {{"S", "A", "dflt", "1"}, {"S", "B", "dflt", "2"}, {"T", "C", "dflt", "3"}}),
            writeSK("write_new_key_at_end_of_last_section", "[A]\r\nX=1\r\n[S]\r\nA=1\r\n",
                    "[A]\r\nX=1\r\n[S]\r\nA=1\r\nK=v\r\n", {{"A", "X", "dflt", "1"}}),
            writeSK("write_new_key_before_trailing_blank_lines", "[S]\r\nA=1\r\n\r\n\r\n[T]\r\nC=3\r\n",
                    "[S]\r\nA=1\r\nK=v\r\n\r\n\r\n[T]\r\nC=3\r\n", {{"T", "C", "dflt", "3"}}, kOurFormat),
            writeSK("write_new_key_before_trailing_comment", "[S]\r\nA=1\r\n; about T\r\n[T]\r\nC=3\r\n",
                    "[S]\r\nA=1\r\nK=v\r\n; about T\r\n[T]\r\nC=3\r\n", {}, kOurFormat),
            writeSK("write_new_key_in_empty_section", "[S]\r\n[T]\r\nC=3\r\n", "[S]\r\nK=v\r\n[T]\r\nC=3\r\n",
                    {{"T", "C", "dflt", "3"}}),
            writeSK("write_new_key_in_section_of_blank_lines", "[S]\r\n\r\n[T]\r\n", "[S]\r\nK=v\r\n\r\n[T]\r\n", {},
                    kOurFormat),
            writeSK("write_new_key_no_final_newline", "[S]\r\nA=1", "[S]\r\nA=1\r\nK=v\r\n", {{"S", "A", "dflt", "1"}},
                    kOurFormat),
            writeSK("write_new_key_header_is_last_line", "[A]\r\nX=1\r\n[S]", "[A]\r\nX=1\r\n[S]\r\nK=v\r\n", {},
                    kOurFormat),
            writeSK("write_new_key_lf_file", "[S]\nA=1\n[T]\nC=3\n", "[S]\nA=1\nK=v\n[T]\nC=3\n",
                    {{"T", "C", "dflt", "3"}}, kOurFormat),
            writeSK("write_new_key_into_first_same_section", "[S]\r\nA=1\r\n[T]\r\n[S]\r\nK=old\r\n",
                    "[S]\r\nA=1\r\nK=v\r\n[T]\r\n[S]\r\nK=old\r\n", {}, kNone,
                    "only the first section of a name counts, for writes as for reads"),
            writeSK("write_new_key_beside_bare_line", "[S]\r\nK\r\n", "[S]\r\nK=v\r\nK\r\n", {}, kOurFormat,
                    "a bare line is no key; Wine instead gives its key K the value (\"[S]\\r\\nK=v\\r\\n\")"),
            writeSK("write_new_key_section_name_trimmed", "[ S ]\r\nA=1\r\n", "[ S ]\r\nA=1\r\nK=v\r\n", {},
                    kOurFormat | kWineDiffers, "Wine does not match \"[ S ]\"; it appends a new section [S]"),

            // ---- writes: existing key ----
            writeSK("write_existing_key_in_place", "[A]\r\nK=a\r\n[S]\r\nJ=j\r\nK=old\r\nZ=z\r\n",
                    "[A]\r\nK=a\r\n[S]\r\nJ=j\r\nK=v\r\nZ=z\r\n",
                    {{"A", "K", "dflt", "a"}, {"S", "J", "dflt", "j"}, {"S", "Z", "dflt", "z"}}),
            writeSK("write_existing_key_rest_byte_for_byte",
                    "; top\n\n[A]  \r\n  X = 1 \n\n[S]\r\n\tk = \"old\" ; c\r\nZ=2\n\n\n",
                    "; top\n\n[A]  \r\n  X = 1 \n\n[S]\r\n\tk = v\r\nZ=2\n\n\n", {{"A", "X", "dflt", "1"}}, kOurFormat,
                    "the line keeps its text up to \"=\" and the blanks after it"),
            writeSK("write_existing_key_keeps_its_spelling", "[s]\r\nk=old\r\n", "[s]\r\nk=v\r\n", {}, kOurFormat),
            writeSK("write_existing_empty_key", "[S]\r\nK=\r\n", "[S]\r\nK=v\r\n"),
            writeSK("write_existing_key_no_final_newline", "[S]\r\nK=old", "[S]\r\nK=v", {}, kOurFormat),
            writeSK("write_existing_key_lf_file", "[S]\nK=old\n", "[S]\nK=v\n", {}, kOurFormat),
            writeSK("write_existing_key_cr_file", "[S]\rK=old\rZ=z\r", "[S]\rK=v\rZ=z\r", {{"S", "Z", "dflt", "z"}},
                    kOurFormat | kWineDiffers),
            writeSK("write_first_duplicate_rewritten", "[S]\r\nK=1\r\nK=2\r\n", "[S]\r\nK=v\r\nK=2\r\n"),
            writeSK("write_existing_key_bom_kept", bom + "[S]\r\nK=old\r\n", bom + "[S]\r\nK=v\r\n", {},
                    kOurFormat | kWinUnverified),
            writeSK("write_existing_key_garbage_kept", garbage + "\r\n[S]\r\nK=old\r\n", garbage + "\r\n[S]\r\nK=v\r\n",
                    {}, kOurFormat | kWinUnverified),
            writeCase("write_empty_value", S::File, "[S]\r\nK=old\r\n", "S", "K", "", true, "[S]\r\nK=\r\n",
                  {{"S", "K", "dflt", ""}}),
            writeCase("write_key_and_section_trimmed", S::File, "[S]\r\nA=1\r\n", " S\t", " K ", "v", true,
                  "[S]\r\nA=1\r\nK=v\r\n", {{"S", "K", "dflt", "v"}}, kOurFormat),
            writeCase("write_section_and_key_case_insensitive", S::File, "[S]\r\nK=old\r\n", "s", "k", "v", true,
                  "[S]\r\nK=v\r\n", {{"S", "K", "dflt", "v"}}, kOurFormat),

            // ---- writes: values ----
            writeCase("write_value_verbatim", S::File, "[S]\r\n", "S", "K", "  v w  ", true, "[S]\r\nK=  v w  \r\n",
                  {{"S", "K", "dflt", "v w"}}, kOurFormat, "Wine drops the leading blanks when it writes"),
            writeCase("write_quoted_value", S::File, "[S]\r\n", "S", "K", "\"q\"", true, "[S]\r\nK=\"q\"\r\n",
                  {{"S", "K", "dflt", "q"}}),
            writeCase("write_semicolon_value", S::File, "[S]\r\n", "S", "K", "a;b", true, "[S]\r\nK=a;b\r\n",
                  {{"S", "K", "dflt", "a;b"}}),
            writeCase("write_long_value_whole_read_cut", S::File, "[S]\r\n", "S", "K", a3000, true, "[S]\r\nK=" + a3000 + "\r\n",
                  {{"S", "K", "dflt", a2047}}),
            writeCase("write_cyrillic", S::NoFile, "", "\xD0\x9D\xD0\xB0\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB9\xD0\xBA\xD0\xB8",
                  "\xD0\x9F\xD1\x83\xD1\x82\xD1\x8C", "C:\\\xD0\x91\xD0\xB0\xD0\xB7\xD0\xB0", true,
                  "[\xD0\x9D\xD0\xB0\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB9\xD0\xBA\xD0\xB8]\r\n"
                  "\xD0\x9F\xD1\x83\xD1\x82\xD1\x8C=C:\\\xD0\x91\xD0\xB0\xD0\xB7\xD0\xB0\r\n",
                  {{"\xD0\x9D\xD0\xB0\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xB9\xD0\xBA\xD0\xB8", "\xD0\x9F\xD1\x83\xD1\x82\xD1\x8C",
                    "dflt", "C:\\\xD0\x91\xD0\xB0\xD0\xB7\xD0\xB0"}},
                  kUtf8, "[Настройки] Путь=C:\\База"),
            writeCase("write_path_with_blanks", S::NoFile, "", "frmMain", "FE", "C:\\Base\\Arhiv\\21.12.2014 11_05_33.gbk",
                  true, "[frmMain]\r\nFE=C:\\Base\\Arhiv\\21.12.2014 11_05_33.gbk\r\n",
                  {{"frmMain", "FE", "FE", "C:\\Base\\Arhiv\\21.12.2014 11_05_33.gbk"}}),

            // ---- writes that are refused ----
            writeCase("write_value_with_line_break_refused", S::File, "[S]\r\nK=old\r\n", "S", "K", "a\r\nb", false, "",
                  {{"S", "K", "dflt", "old"}}, kPosixOnly, "Windows writes the broken line"),
            writeCase("write_value_with_lf_refused", S::File, "[S]\r\nK=old\r\n", "S", "K", "a\nb", false, "", {}, kPosixOnly),
            writeCase("write_key_with_equals_refused", S::File, "[S]\r\n", "S", "a=b", "v", false, "", {}, kPosixOnly,
                  "it would read back as key \"a\""),
            writeCase("write_key_starting_with_bracket_refused", S::File, "[S]\r\n", "S", "[x]", "v", false, "", {},
                  kPosixOnly, "it would read back as a section header"),
            writeCase("write_empty_key_refused", S::File, "[S]\r\n", "S", "", "v", false, "", {}, kPosixOnly),
            writeCase("write_empty_section_refused", S::File, "[S]\r\n", "", "K", "v", false, "", {}, kPosixOnly),

            // ---- writes that cannot be done, and directories ----
            writeCase("write_creates_missing_directories", S::MissingParents, "", "S", "K", "v", true, "[S]\r\nK=v\r\n",
                  {{"S", "K", "dflt", "v"}}, kPosixOnly,
                  "for ~/.config/dbtool; Windows fails with error 3 (path not found)"),
            writeCase("write_parent_is_file_fails", S::ParentIsFile, "", "S", "K", "v", false, "", {}),
            writeCase("write_path_is_directory_fails", S::Directory, "", "S", "K", "v", false, "", {}),
            writeCase("write_read_only_directory_fails", S::ReadOnlyDir, "[S]\r\nK=old\r\n", "S", "K", "v", false, "",
                  {{"S", "K", "dflt", "old"}}, kNeedsNonRoot, "Wine: error 5"),
            writeCase("write_read_only_file_fails", S::ReadOnlyFile, "[S]\r\nK=old\r\n", "S", "K", "v", false, "",
                  {{"S", "K", "dflt", "old"}}, kNeedsNonRoot),
            writeCase("write_unreadable_file_fails", S::Unreadable, "[S]\r\nK=old\r\n", "S", "K", "v", false, "", {},
                  kNeedsNonRoot | kWinUnverified, "its contents could not be kept"),
            writeCase("write_through_symlink", S::Symlink, "[S]\r\nK=old\r\n", "S", "K", "v", true, "[S]\r\nK=v\r\n",
                  {{"S", "K", "dflt", "v"}}, kPosixOnly, "the link's target is replaced, the link stays"),
        };
        return v;
    }();
    return cases;
}

}  // namespace dbtool::profile_cases
