/*
 * Judges a path by the kind of thing that stands at it and puts the verdict into words for the
 * window or the command line. The checks yield a BadPath, and the text functions take it together
 * with the path, which they append to the message. A verdict of None gives an empty text.
 */
#include "maintenance/PathCheck.h"

#include "platform/pathcheck/PathKind.h"

namespace dbtool::maintenance {

BadPath CheckBackupFile(const std::string& path) {
    switch (fs::kindOf(path)) {
        case fs::PathKind::RegularFile: return BadPath::None;
        case fs::PathKind::Missing: return BadPath::Missing;
        case fs::PathKind::Folder: return BadPath::Folder;
        case fs::PathKind::Fifo: return BadPath::Fifo;
        case fs::PathKind::Device: return BadPath::Device;
        case fs::PathKind::Socket: return BadPath::Socket;
        // A kind with no verdict of its own is still refused below, so nothing but a regular file
        // passes.
        case fs::PathKind::Other: break;
    }
    return BadPath::NotRegular;
}

BadPath CheckDatabaseFolder(const std::string& directory) {
    // Looked up once, so both comparisons judge the same answer. A FIFO, device or socket also
    // ends as DatabaseFolderIsFile, since only Folder and Missing pass.
    const fs::PathKind kind = fs::kindOf(directory);
    return kind == fs::PathKind::Folder || kind == fs::PathKind::Missing ? BadPath::None
                                                                        : BadPath::DatabaseFolderIsFile;
}

std::string WindowText(BadPath bad, const std::string& path) {
    switch (bad) {
        case BadPath::None: return {};
        case BadPath::Missing: return "Не найден файл бекапа: " + path;
        case BadPath::Folder: return "Файл бекапа указывает на папку, а не на файл: " + path;
        case BadPath::Fifo: return "Файл бекапа — канал (FIFO), а не обычный файл: " + path;
        case BadPath::Device: return "Файл бекапа — устройство, а не обычный файл: " + path;
        case BadPath::Socket: return "Файл бекапа — сокет, а не обычный файл: " + path;
        case BadPath::NotRegular: return "Файл бекапа — не обычный файл: " + path;
        case BadPath::DatabaseFolderIsFile: return "Каталог базы указывает на файл, а не на папку: " + path;
    }
    // Each enumerator has returned above; a value outside them gets the same empty text as None.
    return {};
}

// Has to cover the same verdicts as WindowText: one added to BadPath but not here would fall
// through to the empty text, as if the path were good.
std::string CommandLineText(BadPath bad, const std::string& path) {
    switch (bad) {
        case BadPath::None: return {};
        case BadPath::Missing: return "no such backup file: " + path;
        case BadPath::Folder: return "the backup file is a folder, not a file: " + path;
        case BadPath::Fifo: return "the backup file is a FIFO, not a regular file: " + path;
        case BadPath::Device: return "the backup file is a device, not a regular file: " + path;
        case BadPath::Socket: return "the backup file is a socket, not a regular file: " + path;
        case BadPath::NotRegular: return "the backup file is not a regular file: " + path;
        case BadPath::DatabaseFolderIsFile: return "the database folder is a file, not a folder: " + path;
    }
    return {};
}

}  // namespace dbtool::maintenance
