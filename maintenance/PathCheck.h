#pragma once
// The paths an operation is given, checked before any server work: a backup
// to be read must be a regular file (the server waits for ever on a FIFO or
// a device), and "Каталог базы" must be a folder. One place for the window's
// restore and the command line's verify; the window speaks Russian, the
// command line English.
#include <string>

namespace dbtool::maintenance {

enum class BadPath { None, Missing, Folder, Fifo, Device, Socket, NotRegular, DatabaseFolderIsFile };

// A backup file that a restore or a verification is to read.
BadPath CheckBackupFile(const std::string& path);
// The database folder: a file in its place is bad; a missing folder is left
// to the operation (its own notice or the server's words).
BadPath CheckDatabaseFolder(const std::string& directory);

// The notice the window shows, and the command line's error line.
std::string WindowText(BadPath bad, const std::string& path);
std::string CommandLineText(BadPath bad, const std::string& path);

}  // namespace dbtool::maintenance
