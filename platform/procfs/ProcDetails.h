#pragma once

#include "platform/ProcessTable.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reading who a process is (ProcessDetails) from its /proc files.
namespace platform {

// At most this many characters of a command line are shown; a longer one ends in "…".
inline constexpr std::size_t kCommandLineShown = 300;

// The words of a cmdline file (NUL-separated) joined by single spaces, with control and
// invisible characters replaced like names, cut to `maxChars` characters with an ellipsis.
std::string commandLineText(std::string_view cmdline, std::size_t maxChars = kCommandLineShown);

// The name of a user, or the number where the system knows none.
std::string userName(uint32_t uid);

} // namespace platform
