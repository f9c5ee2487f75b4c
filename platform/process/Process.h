#pragma once
// This process and others by their id: a run's own file names carry its id,
// so that a later run can tell a killed run's leftovers from a live run's work.
#include <cstdint>

namespace dbtool::process {

std::uint32_t currentId();

// True while a process of that id runs (also one this run may not signal);
// false when none does.
bool running(std::uint32_t id);

}  // namespace dbtool::process
