/*
 * Hashes a file by streaming it through InputFile into Sha256, and reads the system clock.
 */
#include "platform/transfer/Transfer.h"

#include <chrono>
#include <vector>

namespace dbtool::transfer {

std::string FileSha256(const std::string& path, std::string* why) {
    InputFile in;
    std::string e;
    if (!in.open(path, e)) {
        if (why) *why = e;
        return {};
    }
    Sha256 hash;
    // One buffer of 1 MiB (1 << 20) serves each read, so memory use does not grow with the file.
    std::vector<char> buffer(1 << 20);
    for (long long n; (n = in.read(buffer.data(), buffer.size(), e)) != 0;) {
        if (n < 0) {
            if (why) *why = e;
            return {};
        }
        hash.update(buffer.data(), static_cast<std::size_t>(n));
    }
    return hash.hex();
}

std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace dbtool::transfer
