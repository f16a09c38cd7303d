#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The process table as the layers above see it: plain types and one interface, whatever reads
// the table underneath.
namespace platform {

// One process: its PID together with its start time, so that a reused PID names another one.
struct ProcessKey {
    int32_t pid = 0;
    uint64_t startTime = 0; // clock ticks after boot

    friend bool operator==(const ProcessKey &, const ProcessKey &) = default;
    // By PID, then start time. (No <=>: moc cannot read <compare>.)
    friend bool operator<(const ProcessKey &a, const ProcessKey &b) {
        return a.pid != b.pid ? a.pid < b.pid : a.startTime < b.startTime;
    }
};

// What one entry of the process table tells about a process.
struct ProcessEntry {
    int32_t pid = 0;
    int32_t threads = 0;
    int32_t priority = 0;
    std::string name;       // valid UTF-8 without control or invisible format characters
    uint64_t startTime = 0; // clock ticks after boot; tells a reused PID apart
    bool kernelThread = false;
    bool zombie = false; // dead, waiting to be reaped: a kill would end nothing

    ProcessKey key() const { return {pid, startTime}; }
};

// Who a process is, beyond what the list shows: read only when asked for, never by a refresh.
struct ProcessDetails {
    // Words joined by single spaces, sanitized, as much as is read of it (the first 4 KiB);
    // empty for none.
    std::string commandLine;
    uint32_t uid = 0; // real user ID
    std::string user; // its user name, or the number where no name is known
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

    // Forcibly ends the process if its PID still belongs to it. True only when the kill signal
    // was delivered to a process it ends: never for PID 1, a kernel thread or a zombie.
    virtual bool terminate(ProcessKey process) = 0;

    // Who the process is, read now; nothing when it is gone or its PID now belongs to another.
    virtual std::optional<ProcessDetails> details(ProcessKey process) = 0;

    // Lets go of what the table keeps open between snapshots where the rest of the program is
    // short of room for its own files (a box or a dialog needs descriptors). Never waits: a
    // snapshot under way on another thread does it at its next step instead. Nothing by default.
    virtual void makeRoom() {}
};

// The pseudo-entry every snapshot starts with.
inline ProcessEntry idleEntry() {
    ProcessEntry e;
    e.name = "[System Process]";
    e.kernelThread = true;
    return e;
}

} // namespace platform
