#pragma once

#include "ProcDetails.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What one entry of the process table tells about a process.
struct ProcessEntry {
    int32_t pid = 0;
    int32_t threads = 0;
    int32_t priority = 0;
    std::string name;       // valid UTF-8 without control or invisible format characters
    uint64_t startTime = 0; // clock ticks after boot; tells a reused PID apart
    bool kernelThread = false;
    bool zombie = false; // dead, waiting to be reaped: a kill would end nothing
};

// The process table of the system, or a stand-in for it.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;

    // All processes in table order. The first entry is always the pseudo-entry of the idle
    // task (PID 0), which callers skip.
    virtual std::vector<ProcessEntry> snapshot() = 0;

    // The entry of one PID, read directly; nothing when it does not exist (any more).
    virtual std::optional<ProcessEntry> lookup(int32_t pid) = 0;

    // Forcibly ends process `pid` if it is still the one that started at `startTime`.
    // True only when the kill signal was delivered to a process it ends: never for PID 1,
    // a kernel thread or a zombie.
    virtual bool terminate(int32_t pid, uint64_t startTime) = 0;

    // Who process `pid` is, read now; nothing when it is gone or the PID now belongs to
    // another process than the one that started at `startTime`.
    virtual std::optional<ProcessDetails> details(int32_t pid, uint64_t startTime) = 0;
};

// The pseudo-entry every snapshot starts with.
ProcessEntry idleEntry();

} // namespace platform
