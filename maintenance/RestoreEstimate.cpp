/*
 * Estimates how large a restored database will become, using the sizes of an earlier restore kept
 * as one line of text in the Arhiv folder. RememberRestoreSize writes that record, and
 * RestoreEstimate scales its ratio to the new backup, falling back on the present database file
 * when no record can be used. Neither reports a problem with the record: an estimate of 0 means
 * there is none.
 */
#include "maintenance/RestoreEstimate.h"

#include <cstdio>
#include <cstring>

#include "maintenance/Operations.h"
#include "platform/filesystem/FileSystem.h"
#include "platform/Text.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace dbtool::maintenance {

namespace {

std::FILE* openFile(const std::string& path, const char* mode) {
#ifdef _WIN32
    // Widening character by character is enough for the mode, which is plain ASCII; the path needs
    // a real conversion.
    std::wstring m(mode, mode + std::strlen(mode));
    return _wfopen(text::toWide(path).c_str(), m.c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

std::string recordPath(const std::string& databaseDirectory) {
    return databaseDirectory + fs::separator + "Arhiv" + fs::separator + kRestoreSizeFileName;
}

// Moves p past the digits it reads, and sets `out` only on success.
bool number(const char*& p, std::uint64_t& out) {
    if (*p < '0' || *p > '9') return false;
    std::uint64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Stops before v * 10 + 9 could overflow, which also turns away the six largest 64-bit
        // values.
        if (v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + static_cast<unsigned>(*p - '0');
    }
    out = v;
    return true;
}

bool word(const char*& p, const char* w) {
    const std::size_t n = std::strlen(w);
    if (std::strncmp(p, w, n) != 0) return false;
    p += n;
    return true;
}

}  // namespace

std::string FormatRestoreSize(std::uint64_t backupBytes, std::uint64_t restoredBytes) {
    return "backup " + std::to_string(backupBytes) + " restored " + std::to_string(restoredBytes) + "\n";
}

bool ParseRestoreSize(const std::string& text, std::uint64_t& backupBytes, std::uint64_t& restoredBytes) {
    const char* p = text.c_str();
    std::uint64_t b = 0, r = 0;
    if (!word(p, "backup ") || !number(p, b) || !word(p, " restored ") || !number(p, r)) return false;
    if (*p == '\r') ++p;
    // Only one line end may follow the second number, so a record with anything after it is
    // refused whole.
    if ((*p != '\n' && *p != '\0') || (*p == '\n' && p[1] != '\0')) return false;
    // A zero backup size would be the divisor in RestoreEstimate.
    if (b == 0 || r == 0) return false;
    backupBytes = b;
    restoredBytes = r;
    return true;
}

std::uint64_t RestoreEstimate(const std::string& databaseDirectory, std::uint64_t backupBytes) {
    if (backupBytes == 0) return 0;
    if (std::FILE* f = openFile(recordPath(databaseDirectory), "rb")) {
        // The longest record, with two 20-digit numbers, takes 58 bytes and fits.
        char buf[96] = {};
        const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        std::uint64_t b = 0, r = 0;
        // If 100 MB once restored to 250 MB, a backup of 120 MB is estimated at 300 MB. The
        // product is taken in double because two sizes multiplied can exceed 64 bits.
        if (ParseRestoreSize(std::string(buf, n), b, r))
            return static_cast<std::uint64_t>(static_cast<double>(backupBytes) * static_cast<double>(r) /
                                              static_cast<double>(b));
    }
    const std::uint64_t current = fs::size(DatabaseFile(databaseDirectory));
    // A database smaller than its backup is not used as a guide; with 0, DescribeProgress shows no
    // percentage.
    return current >= backupBytes ? current : 0;
}

void RememberRestoreSize(const std::string& databaseDirectory, std::uint64_t backupBytes,
                         std::uint64_t restoredBytes) {
    if (backupBytes == 0 || restoredBytes == 0) return;
    const std::string archive = databaseDirectory + fs::separator + "Arhiv";
    // The folder is not created here; without it nothing is remembered.
    if (!fs::isDirectory(archive)) return;
    const std::string path = recordPath(databaseDirectory);
#ifdef _WIN32
    const std::string temporary = fs::freeName(path + ".new");
    const char* mode = "wb";
#else
    // A name of this run's own, made new: nothing that stands there is followed.
    const std::string temporary = fs::freeName(path + "." + std::to_string(getpid()));
    // The x makes the open fail if the name was taken after freeName chose it.
    const char* mode = "wbx";
#endif
    if (temporary.empty()) return;
    std::FILE* f = openFile(temporary, mode);
    if (!f) return;
    const std::string line = FormatRestoreSize(backupBytes, restoredBytes);
    const bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    // Closing comes first, even after a short write, because buffered bytes may fail only then.
    // The rename follows a complete write, so a failed one leaves the earlier record in place and
    // only the temporary file is removed.
    if (std::fclose(f) != 0 || !written || !fs::renameFile(temporary, path)) fs::removeOnce(temporary);
}

}  // namespace dbtool::maintenance
