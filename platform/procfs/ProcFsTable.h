#pragma once

#include "platform/ProcessTable.h"

#include <memory>
#include <string>

namespace platform {

// The table of the running system, read from a procfs tree. Only the real /proc of the caller's
// own PID namespace ends processes; any other root (a fixture, another namespace's /proc) is
// read-only.
std::shared_ptr<ProcessTable> makeProcFsTable(std::string root = "/proc");

} // namespace platform
