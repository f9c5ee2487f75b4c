// Saving a remembered field into a settings file that holds anything: the
// value reads back as written, every other key reads as before, and a value
// that could not read back (or that the file's encoding cannot hold) is refused
// with the file untouched.
//
// Input: the section (1 byte), the key (1 byte), the other key read before and
// after (1 byte, an index into kOthers), the value's length (2 bytes), the
// value, then the file's bytes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/ini/Profile.h"
#include "platform/ini/posix/FileEncoding.h"
#include "tests/fuzz/FuzzBytes.h"

using namespace dbtool;
using dbtool::fuzz::Bytes;

namespace {

const char* const kSections[] = {"frmMain", "setup", "FRMMAIN", " frmMain ", "Настройки"};
const char* const kKeys[] = {"DE", "FE", "password", "de", " FE ", "Ключ"};
const std::pair<const char*, const char*> kOthers[] = {
    {"setup", "password"}, {"setup", "user_name"}, {"frmMain", "DE"}, {"frmMain", "FE"}, {"other", "DE"}};
const char* const kMissing = "\x01missing";

// A directory of our own in memory where there is one, removed at exit.
const std::string& directory() {
    // Never destroyed: the removal at exit runs after the static destructors.
    static const std::string* dir = [] {
        std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        if (const char* t = std::getenv("DBTOOL_FUZZ_TMP")) base = t;
        auto* pattern = new std::string(base + "/dbtool-ini-fuzz-XXXXXX");
        FUZZ_CHECK(::mkdtemp(pattern->data()) != nullptr);
        std::atexit([] { std::filesystem::remove_all(directory()); });
        return pattern;
    }();
    return *dir;
}

void put(const std::string& path, const std::string& contents) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size()));
    ::close(fd);
}

std::string get(const std::string& path) {
    std::string s;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return s;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool sameName(const std::string& a, const std::string& b) { return lowerAscii(trimmed(a)) == lowerAscii(trimmed(b)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    const std::string section = kSections[in.u8() % std::size(kSections)];
    const std::string key = kKeys[in.u8() % std::size(kKeys)];
    const auto [otherSection, otherKey] = kOthers[in.u8() % std::size(kOthers)];
    const std::string value = in.take(in.u16());
    const std::string contents = in.rest();

    const std::string path = directory() + "/dbtool.ini";
    put(path, contents);
    const std::string before = profile::readString(path, otherSection, otherKey, kMissing);

    const bool written = profile::writeString(path, section, key, value);
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        FUZZ_CHECK(!written);
        FUZZ_CHECK(get(path) == contents);
        return 0;
    }
    if (!written) {
        // Only text that is no UTF-8, or a file that is not UTF-8 (whose encoding
        // may lack a letter), refuses a write.
        FUZZ_CHECK(get(path) == contents);
        FUZZ_CHECK(!profile::isValidUtf8(value) || !profile::isValidUtf8(contents));
        return 0;
    }

    // The reader drops the blanks around a value and one pair of quotes, and
    // cuts it at 2047 characters.
    std::string expected = trimmed(value);
    if (expected.size() >= 2 && (expected[0] == '"' || expected[0] == '\'') && expected.back() == expected[0])
        expected = expected.substr(1, expected.size() - 2);
    const std::string got = profile::readString(path, section, key, kMissing);
    if (expected.size() <= 2047)
        FUZZ_CHECK(got == expected);
    else
        FUZZ_CHECK(got.size() >= 2047 && expected.compare(0, got.size(), got) == 0);

    if (!(sameName(section, otherSection) && sameName(key, otherKey)))
        FUZZ_CHECK(profile::readString(path, otherSection, otherKey, kMissing) == before);
    return 0;
}
