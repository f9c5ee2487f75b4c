/*
 * Sorts a path by the file type stat reports, without opening it.
 */
#include <sys/stat.h>

#include "platform/pathcheck/PathKind.h"

namespace dbtool::fs {

PathKind kindOf(const std::string& path) {
    struct stat st {};
    // Every stat failure counts as Missing, a dangling link or a folder we may not search
    // included.
    if (path.empty() || stat(path.c_str(), &st) != 0) return PathKind::Missing;
    if (S_ISREG(st.st_mode)) return PathKind::RegularFile;
    if (S_ISDIR(st.st_mode)) return PathKind::Folder;
    if (S_ISFIFO(st.st_mode)) return PathKind::Fifo;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return PathKind::Device;
    if (S_ISSOCK(st.st_mode)) return PathKind::Socket;
    return PathKind::Other;
}

}  // namespace dbtool::fs
