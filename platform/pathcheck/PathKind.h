#pragma once
// What a path names, links followed: the server blocks for ever reading a
// FIFO or a device, so a file it is to read must be told apart before any
// request is sent.
#include <string>

namespace dbtool::fs {

enum class PathKind { Missing, RegularFile, Folder, Fifo, Device, Socket, Other };

// Looks without opening anything that could block (no read, no connect).
PathKind kindOf(const std::string& path);

}  // namespace dbtool::fs
