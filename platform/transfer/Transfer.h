#pragma once
// Files read and written in large pieces for copies that leave the machine,
// with a SHA-256 of what passes: the system's own hash (OpenSSL's libcrypto on
// Linux, CNG on Windows), which uses the processor's SHA instructions.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace dbtool::transfer {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, std::size_t size);
    // Lower-case hex; the hash cannot be updated afterwards.
    std::string hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The SHA-256 of a whole file in lower-case hex; empty (and `why`) when it
// cannot be read.
std::string FileSha256(const std::string& path, std::string* why = nullptr);

// A file opened for reading; `why` says what failed, in the system's words.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    // `growing`: a file this process is writing (a copy read back as it grows).
    bool open(const std::string& path, std::string& why, bool growing = false);
    std::uint64_t size() const { return size_; }
    // Bytes read, 0 at the end, -1 on an error (then `why`).
    long long read(void* buffer, std::size_t size, std::string& why);
    void close();

private:
    friend class OutputFile;
    std::intptr_t handle_ = -1;
    std::uint64_t size_ = 0;
};

// A new file, never an existing one nor through a link: the copy's temporary
// name. flush() makes what was written durable; discard() closes and removes it.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // `likeFile` (POSIX): the new file gets its permission bits and group,
    // never more, and never writable by others; where the group cannot be
    // given, no group rights.
    bool create(const std::string& path, std::string& why, const std::string& likeFile = "");
    bool write(const void* data, std::size_t size, std::string& why);
    // Up to `size` bytes from `in`'s position, copied by the system without
    // passing through this process (Linux copy_file_range). Bytes copied, 0
    // at the end, -1 on an error (`why`), -2 where the system cannot (then
    // nothing was read: use write()).
    long long copyFrom(InputFile& in, std::size_t size, std::string& why);
    bool flush(std::string& why);
    bool close(std::string& why);
    void discard();

private:
    std::intptr_t handle_ = -1;
    std::string path_;
};

// A new folder readable by those who may read `likeFile`, no one else
// (POSIX: its read bits, with search where they read; never writable by
// others; Windows: the parent's rights). False and `why` when it cannot be
// made; an existing name is an error too.
bool CreateFolderLike(const std::string& path, const std::string& likeFile, std::string& why);

// A symbolic link that neither this run's user nor the administrator made
// (POSIX; false elsewhere): a folder below a place that others may write is
// not followed through one.
bool IsForeignLink(const std::string& path);

// This machine's name, as the network knows it ("" when the system says none).
std::string HostName();

// A line that replaces itself on the error stream when that is a terminal
// (a person watching a copy); "" clears it. Nothing when it is not a terminal.
void ShowProgress(const std::string& text);

// Seconds since 1970 (UTC), now.
std::int64_t NowSeconds();

}  // namespace dbtool::transfer
