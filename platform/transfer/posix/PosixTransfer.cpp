/*
 * Implements the transfer types with POSIX descriptors and OpenSSL's EVP digest. A copy goes
 * through create(), then write() or copyFrom(), then flush() and close(); an OutputFile destroyed
 * before close() removes its file, because the destructor calls discard(). Folders, and files made
 * after a model, start private and get their final rights from narrowLike(), which works on the
 * open descriptor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>

#include "platform/transfer/Transfer.h"

namespace dbtool::transfer {

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(new State) {
    state_->ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(state_->ctx, data, size); }

// Each byte gives two digits, high half first: 0xA7 becomes "a7", so the 32 bytes of SHA-256 make
// 64 characters.
std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(state_->ctx, digest, &n);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

namespace {
// Must run right after the failing call, before another one changes errno.
std::string systemWords() { return std::strerror(errno); }
}  // namespace

InputFile::~InputFile() { close(); }

// The growing flag has no use here, since a POSIX open does not shut out a writer.
bool InputFile::open(const std::string& path, std::string& why, bool) {
    close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = systemWords();
        return false;
    }
    struct stat st {};
    // Asked of the descriptor rather than the path, so the answer is about the very file that was
    // opened.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = S_ISREG(st.st_mode) ? systemWords() : "not a regular file";
        ::close(fd);
        return false;
    }
    // Only a hint for read-ahead over the whole file (length 0 means to the end), so its result
    // does not matter.
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    handle_ = fd;
    // The size at opening; a file that grows later does not change it.
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

long long InputFile::read(void* buffer, std::size_t size, std::string& why) {
    for (;;) {
        // May return fewer bytes than asked for; only 0 means the end. A read interrupted by a
        // signal is repeated.
        const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        why = systemWords();
        return -1;
    }
}

void InputFile::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

OutputFile::~OutputFile() { discard(); }

namespace {

// The bits of `like` for a new file or folder that starts with none for
// others: its group's rights only where the group can be given as well.
bool narrowLike(int fd, const std::string& likeFile, bool folder, std::string& why) {
    struct stat like {}, st {};
    if (::stat(likeFile.c_str(), &like) != 0 || ::fstat(fd, &st) != 0) {
        why = likeFile + ": " + systemWords();
        return false;
    }
    // Keeps read and write bits only, without write for others: 0755 becomes 0644 and 0666 becomes
    // 0664.
    mode_t mode = like.st_mode & 0666 & ~static_cast<mode_t>(S_IWOTH);
    // An owner of -1 leaves the owner alone. If the group cannot be set, 0664 shrinks to 0604,
    // since those rights would go to the wrong group.
    if (st.st_gid != like.st_gid && ::fchown(fd, static_cast<uid_t>(-1), like.st_gid) != 0) mode &= ~static_cast<mode_t>(070);
    // Shifting a read bit by two gives the search bit: 0664 becomes 0775, and 0604 becomes 0705.
    if (folder) mode |= 0700 | ((mode & 0044) >> 2);  // search where reading is allowed
    if (::fchmod(fd, mode) != 0) {
        why = systemWords();
        return false;
    }
    return true;
}

}  // namespace

bool IsForeignLink(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, not its target. A path that does not exist gives false.
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != 0 && st.st_uid != ::geteuid();
}

bool CreateFolderLike(const std::string& path, const std::string& likeFile, std::string& why) {
    // Closed to others until narrowLike() has run; if that step fails, the folder stays usable by
    // its owner.
    if (::mkdir(path.c_str(), 0700) != 0) {
        why = systemWords();
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A file system without owners and rights (a FAT stick) keeps what it has.
    if (fd >= 0) {
        std::string ignored;
        (void)narrowLike(fd, likeFile, true, ignored);
        ::close(fd);
    }
    return true;
}

bool OutputFile::create(const std::string& path, std::string& why, const std::string& likeFile) {
    discard();
    // O_EXCL refuses an existing name, links included. With a model the file starts at 0600, so
    // nobody else can open it before its rights are set.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, likeFile.empty() ? 0644 : 0600);
    if (fd < 0) {
        why = systemWords();
        return false;
    }
    if (!likeFile.empty()) {
        std::string ignored;  // a file system without rights: the copy keeps what it was given
        (void)narrowLike(fd, likeFile, false, ignored);
    }
    handle_ = fd;
    path_ = path;
    return true;
}

bool OutputFile::write(const void* data, std::size_t size, std::string& why) {
    const char* p = static_cast<const char*>(data);
    // The system may take only part of the data, so the loop goes on from where it stopped.
    while (size > 0) {
        const ssize_t n = ::write(static_cast<int>(handle_), p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            why = systemWords();
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

long long OutputFile::copyFrom(InputFile& in, std::size_t size, std::string& why) {
    for (;;) {
        // Null offsets use and advance both files' own positions, so a later write() continues at
        // the right place.
        const ssize_t n = copy_file_range(static_cast<int>(in.handle_), nullptr, static_cast<int>(handle_), nullptr,
                                          size, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        // Across file systems on older kernels, or a file system without it.
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) return -2;
        why = systemWords();
        return -1;
    }
}

bool OutputFile::flush(std::string& why) {
    if (fsync(static_cast<int>(handle_)) != 0) {
        why = systemWords();
        return false;
    }
    return true;
}

bool OutputFile::close(std::string& why) {
    const int fd = static_cast<int>(handle_);
    // Forgotten before the close, so the destructor neither closes the descriptor again nor
    // deletes the finished file, even when closing reports an error.
    handle_ = -1;
    path_.clear();
    if (::close(fd) != 0) {
        why = systemWords();
        return false;
    }
    return true;
}

void OutputFile::discard() {
    // Does nothing after close(), which makes it fit for the destructor and for create().
    if (handle_ < 0) return;
    ::close(static_cast<int>(handle_));
    ::unlink(path_.c_str());
    handle_ = -1;
    path_.clear();
}

void ShowProgress(const std::string& text) {
    static const bool terminal = isatty(2) == 1;
    static bool shown = false;
    // Clearing is skipped when nothing is on display.
    if (!terminal || (text.empty() && !shown)) return;
    // Returns to the line's start, and the escape sequence erases what a longer earlier text left
    // behind.
    const std::string line = "\r" + text + "\033[K";
    if (::write(2, line.data(), line.size()) < 0) return;
    shown = !text.empty();
}

std::string HostName() {
    char name[256] = {};
    // The last byte stays zero, because a name that is cut short may come without a terminator.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace dbtool::transfer
