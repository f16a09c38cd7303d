#pragma once

#include <optional>
#include <string>
#include <sys/resource.h>

namespace platform {

// What this program changed of its own limits and gives back to every program it starts.
// Made once by the program body and handed down with the desktop's registry.
struct ChildLimits {
    // The open-files limit this program was started with; none: it was left as it was.
    std::optional<rlimit> openFiles;
};

// Raises this process's soft open-files limit towards its hard one, to at most `cap`, so that
// more stat files can stay open; never lowers it. Returns what started programs get back:
// those that use select() break past 1,024 descriptors.
ChildLimits raiseOpenFilesLimit(rlim_t cap = 65536);

// Gives `limits` back in a child between fork and exec: async-signal-safe calls only.
void restoreInChild(const ChildLimits &limits) noexcept;

// Starts the executable at the absolute `path` with no arguments (argv[0] is the path) and no
// shell, in this process's environment and working folder, with every descriptor not marked
// close-on-exec, in a session of its own and with `limits` given back. The child outlives this
// program and leaves no zombie. True when the program was executed.
bool startDetached(const std::string &path, const ChildLimits &limits);

} // namespace platform
