/*
 * Implements the transfer types with Win32 file handles and CNG hashing. Sharing modes tie the two
 * file classes together: create() lets others read the file while it is written, and
 * InputFile::open() must be told the file is growing to be let in beside the writer. An OutputFile
 * that is not closed deletes its file through discard(). Model files for rights play no part here,
 * and copyFrom() sends its caller to write().
 */
#include <windows.h>
#include <bcrypt.h>

#include "platform/Text.h"
#include "platform/transfer/Transfer.h"

namespace dbtool::transfer {

// CNG (Vista and later): the system's SHA-256, no DLL of ours.
struct Sha256::State {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : state_(new State) {
    // If either call fails the hash handle stays null; update() then does nothing and hex()
    // returns an empty string.
    if (BCryptOpenAlgorithmProvider(&state_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0)
        BCryptCreateHash(state_->alg, &state_->hash, nullptr, 0, nullptr, 0, 0);
}

Sha256::~Sha256() {
    // The hash goes before the provider it was created from.
    if (state_->hash) BCryptDestroyHash(state_->hash);
    if (state_->alg) BCryptCloseAlgorithmProvider(state_->alg, 0);
}

void Sha256::update(const void* data, std::size_t size) {
    const UCHAR* p = static_cast<const UCHAR*>(data);
    while (size > 0 && state_->hash) {
        // CNG takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5 GiB is
        // hashed as 1, 1 and 0.5.
        const ULONG n = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        BCryptHashData(state_->hash, const_cast<UCHAR*>(p), n, 0);
        p += n;
        size -= n;
    }
}

std::string Sha256::hex() {
    // SHA-256 gives 32 bytes, hence 64 digits.
    UCHAR digest[32] = {};
    if (!state_->hash || BCryptFinishHash(state_->hash, digest, sizeof digest, 0) != 0) return {};
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (UCHAR b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

namespace {
std::string systemWords() {
    // Read first, since the text lookup below may change the last error. A code without text
    // gives, for example, "system error 5".
    const DWORD code = GetLastError();
    std::string t = text::systemText(code);
    return t.empty() ? "system error " + std::to_string(code) : t;
}
HANDLE h(std::intptr_t v) { return reinterpret_cast<HANDLE>(v); }
}  // namespace

InputFile::~InputFile() { close(); }

bool InputFile::open(const std::string& path, std::string& why, bool growing) {
    close();
    // Without write sharing, the open fails while someone has the file open for writing, and later
    // writers are kept out until close().
    const DWORD share = growing ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
    HANDLE f = CreateFileW(text::toWide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        why = systemWords();
        return false;
    }
    LARGE_INTEGER n{};
    if (!GetFileSizeEx(f, &n)) {
        why = systemWords();
        CloseHandle(f);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(f);
    size_ = static_cast<std::uint64_t>(n.QuadPart);
    return true;
}

long long InputFile::read(void* buffer, std::size_t size, std::string& why) {
    DWORD got = 0;
    // ReadFile takes a 32-bit count, so one call asks for at most 256 MiB. The caller has to loop
    // until 0 anyway.
    const DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
    if (!ReadFile(h(handle_), buffer, want, &got, nullptr)) {
        why = systemWords();
        return -1;
    }
    return got;
}

void InputFile::close() {
    // -1 is the value of INVALID_HANDLE_VALUE and marks a closed object, so closing twice is
    // harmless.
    if (handle_ != -1) CloseHandle(h(handle_));
    handle_ = -1;
}

OutputFile::~OutputFile() { discard(); }

bool IsForeignLink(const std::string&) { return false; }

bool CreateFolderLike(const std::string& path, const std::string&, std::string& why) {
    if (CreateDirectoryW(text::toWide(path).c_str(), nullptr)) return true;
    why = systemWords();
    return false;
}

bool OutputFile::create(const std::string& path, std::string& why, const std::string&) {
    discard();
    // CREATE_NEW: never an existing file; a reparse point of that name is
    // an existing name too.
    // Readable meanwhile: the copy is read back as it grows.
    HANDLE f = CreateFileW(text::toWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        why = systemWords();
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(f);
    // Kept so that discard() can delete the file by name.
    path_ = path;
    return true;
}

bool OutputFile::write(const void* data, std::size_t size, std::string& why) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD done = 0;
        const DWORD want = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
        if (!WriteFile(h(handle_), p, want, &done, nullptr)) {
            why = systemWords();
            return false;
        }
        // Advances by what was really written, which also carries the loop across the 256 MiB
        // pieces.
        p += done;
        size -= done;
    }
    return true;
}

// Leaves the input's position alone, so the caller can read the same bytes and use write().
long long OutputFile::copyFrom(InputFile&, std::size_t, std::string&) { return -2; }

bool OutputFile::flush(std::string& why) {
    if (!FlushFileBuffers(h(handle_))) {
        why = systemWords();
        return false;
    }
    return true;
}

bool OutputFile::close(std::string& why) {
    HANDLE f = h(handle_);
    // Cleared before the handle is closed: once close() has been called, the destructor leaves the
    // file in place.
    handle_ = -1;
    path_.clear();
    if (!CloseHandle(f)) {
        why = systemWords();
        return false;
    }
    return true;
}

void OutputFile::discard() {
    if (handle_ == -1) return;
    // Closed before deleting: the handle was opened without delete sharing, so DeleteFileW would
    // fail while it is open.
    CloseHandle(h(handle_));
    DeleteFileW(text::toWide(path_).c_str());
    handle_ = -1;
    path_.clear();
}

void ShowProgress(const std::string& text) {
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    static bool shown = false;
    // GetConsoleMode fails when the error stream goes to a file or pipe, and nothing is written
    // then.
    if (!err || !GetConsoleMode(err, &mode) || (text.empty() && !shown)) return;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(err, &info);
    std::wstring line = L"\r" + text::toWide(text);
    // One column less than the buffer is wide, so the padding does not wrap to the next line.
    const std::size_t width = info.dwSize.X > 1 ? static_cast<std::size_t>(info.dwSize.X - 1) : 79;
    // The leading return takes no column, hence the + 1. With 80 columns and 10 characters of
    // text, the line grows from 11 to 80 with 69 spaces that cover older text.
    if (line.size() < width + 1) line.append(width + 1 - line.size(), L' ');
    // Writes the text a second time so the cursor ends right behind it, not after the padding.
    line += L"\r" + text::toWide(text);
    DWORD written = 0;
    WriteConsoleW(err, line.c_str(), static_cast<DWORD>(line.size()), &written, nullptr);
    shown = !text.empty();
}

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // Goes in as the buffer size with the terminator and comes back as the name's length without
    // it.
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &n)) return {};
    return text::fromWide(std::wstring(name, n));
}

}  // namespace dbtool::transfer
