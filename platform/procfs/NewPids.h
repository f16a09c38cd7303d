#pragma once

#include "Fd.h"
#include "ProcRead.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// Tells a snapshot whether it must read the table's directory to find new processes, from the
// PID handed out last (/proc/loadavg) and what the last snapshot found.
class NewPids {
public:
    // `dir` is the table's root, not owned. Only the live table of the caller's own PID
    // namespace may go by loadavg: any other tree says nothing about its own PIDs.
    NewPids(int dir, bool live) : dir_(dir), live_(live) {}

    // At the start of a snapshot that holds `held` stat files: true where it must read the
    // directory. No PID handed out since the last snapshot means no new process: where every
    // process of that snapshot is held, the held files alone tell what changed and what is
    // gone.
    bool needDirectory(std::size_t held);
    // The processes of the last snapshot, in its order.
    const std::vector<int32_t> &known() const { return known_; }
    // The snapshot found `pids` (taken, in its order), `held` of them with their stat file held.
    void found(std::vector<int32_t> &pids, std::size_t held);
    // The snapshot gave no answer: the next one reads the directory.
    void forget();

private:
    // The PID handed out last, from loadavg held open; nothing where it cannot be read.
    std::optional<int32_t> readLastPid();

    int dir_;
    bool live_;
    Fd loadavg_;
    ReadBuffer buf_;
    std::optional<int32_t> now_;  // handed out last, as read by the snapshot under way
    std::optional<int32_t> last_; // handed out last, as of the last snapshot
    std::vector<int32_t> known_;  // the processes of the last snapshot, in its order
    bool allHeld_ = false;        // each of them with its stat file held
};

} // namespace platform
