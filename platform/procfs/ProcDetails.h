#pragma once

#include "platform/ProcessTable.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reading who a process is (ProcessDetails) from its /proc files.
namespace platform {

// The words of a cmdline file (NUL-separated) joined by single spaces, with control and
// invisible characters replaced like names. All of it: how much shows is the window's concern.
std::string commandLineText(std::string_view cmdline);

// The name of a user, or the number where the system knows none.
std::string userName(uint32_t uid);

} // namespace platform
