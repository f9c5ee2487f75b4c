#pragma once
// A fault at the file system's edge: this executable's own rename,
// renameat2, link, unlink and fsync stand in front of the C library's. They
// fail the renames a test names with the error it names, and can record the
// steps made in one folder and stop the system there: from the Nth step on,
// every step in that folder fails, as after a power cut at that instant.
#include <functional>
#include <string>
#include <vector>

namespace dbtool::testing::renames {

// Returns 0 to let a rename through, or the errno it fails with.
using Fault = std::function<int(const std::string& from, const std::string& to)>;
void failWhen(Fault fault);
void clear();

// One step in the watched folder: "rename", "exchange", "noreplace", "link",
// "unlink" or "fsync", and the file names (without the folder).
struct Step {
    std::string kind, from, to;
};
// Records the steps made in `folder` (none: stops recording), and stops at
// step `stopAt` (1 the first; 0 never). A renameat2 exchange fails with
// EINVAL, as on a file system without it, when `noExchange`.
void watch(const std::string& folder, int stopAt = 0, bool noExchange = false);
std::vector<Step> steps();

}  // namespace dbtool::testing::renames
