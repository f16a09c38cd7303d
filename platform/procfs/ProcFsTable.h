#pragma once

#include "ProcessTable.h"

#include <memory>
#include <string>

namespace platform {

// The table of the running system, read from a procfs tree. Only the real /proc ends processes;
// any other root (a fixture) is read-only.
std::shared_ptr<ProcessTable> makeProcFsTable(std::string root = "/proc");

} // namespace platform
