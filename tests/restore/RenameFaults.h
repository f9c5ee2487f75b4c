#pragma once
// A fault at the file system's edge: this executable's own rename and
// renameat2 stand in front of the C library's, and fail the renames a test
// names with the error it names; every other rename goes through.
#include <functional>
#include <string>

namespace dbtool::testing::renames {

// Returns 0 to let a rename through, or the errno it fails with.
using Fault = std::function<int(const std::string& from, const std::string& to)>;
void failWhen(Fault fault);
void clear();

}  // namespace dbtool::testing::renames
