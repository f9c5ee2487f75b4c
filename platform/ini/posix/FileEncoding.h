#pragma once
// The encodings a settings file may be in, as Windows' profile functions read
// them: UTF-16 with a byte-order mark (either byte order), UTF-8 (we also take
// it without a mark: Linux editors write no mark), and otherwise the ANSI code
// page of the Russian Windows, Windows-1251 (a DBTOOL.INI copied from a PC).
#include <string>
#include <string_view>

namespace dbtool::profile {

enum class FileEncoding { Utf8, Utf16Le, Utf16Be, Windows1251 };

// A UTF-16 mark (and an even length) gives UTF-16; a UTF-8 mark, or bytes that
// are valid UTF-8 throughout, UTF-8; anything else is Windows-1251.
FileEncoding detectEncoding(std::string_view bytes);

// The file's text as UTF-8. A UTF-8 file is returned as it is (its mark
// included); UTF-16 loses its mark. Every Windows-1251 or UTF-16 file comes
// back to the same bytes through encodeText (an unpaired UTF-16 surrogate is
// carried in the 3-byte form UTF-8 would give it).
std::string decodeText(std::string_view bytes, FileEncoding encoding);

// `utf8` in the file's encoding, UTF-16 with its mark. False when `utf8` is no
// valid UTF-8 or holds a character the encoding has no form for; `bad` is then
// that character (or the first invalid byte).
bool encodeText(std::string_view utf8, FileEncoding encoding, std::string& out, std::string* bad = nullptr);

// Whether `s` is valid UTF-8 throughout.
bool isValidUtf8(std::string_view s);

// The length of the UTF-8 sequence at s[i], or 1 for a byte that starts none.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i);

// "Windows-1251", "UTF-16", "UTF-8": for messages.
const char* encodingName(FileEncoding encoding);

}  // namespace dbtool::profile
