#pragma once

#include <optional>
#include <string>
#include <sys/resource.h>

namespace platform {

// What this program changed of its own limits and gives back to every program it starts, by
// path and through the desktop alike. Made once by the program body and handed to what starts
// programs; empty: nothing was changed.
struct ChildLimits {
    // The open-files limit this program was started with; none: it was left as it was.
    std::optional<rlimit> openFiles;
};

// Raises this process's soft open-files limit towards its hard one, to at most `cap`, so that
// more stat files can stay open; never lowers it. Returns what started programs get back:
// those that use select() break past 1,024 descriptors.
ChildLimits raiseOpenFilesLimit(rlim_t cap = 65536);

// Gives a child between fork and exec the same clean start whoever forked it: a session of its
// own (a terminal this program was started from does not end it), every signal at its default
// and none blocked, no descriptor past 0-2 left for the program, and `limits` given back. What
// this program ignores, blocks or holds open is no business of the one started. Async-signal-safe
// calls only; descriptors are marked close-on-exec, so a pipe that reports a failed exec still
// works.
void setUpChild(const ChildLimits &limits) noexcept;

// Starts the executable at the absolute `path` with no arguments (argv[0] is the path) and no
// shell, in this process's environment and working folder, set up by setUpChild. The child
// outlives this program and leaves no zombie. True when the program was executed.
bool startDetached(const std::string &path, const ChildLimits &limits);

} // namespace platform
