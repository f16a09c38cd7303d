#pragma once

#include "TProcessList.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

// The records of one snapshot by PID, one each: where a snapshot names a PID twice, the first
// one counts.
using TProcessesByPid = std::unordered_map<int32_t, std::shared_ptr<TProcess>>;

// What changed from one snapshot of the process table to the next, process by process (PID
// and start time). A list that does not change makes no changes at all.
struct TProcessChanges {
    // Processes the earlier snapshot did not have, in the order of the later one; a process
    // that got the PID of one that ended is among them, and the ended one among `Gone`.
    std::vector<std::shared_ptr<TProcess>> Added;
    // The newest records of processes whose name, thread count or priority changed, in
    // snapshot order.
    std::vector<std::shared_ptr<TProcess>> Changed;
    std::vector<platform::ProcessKey> Gone;

    bool Empty() const { return Added.empty() && Changed.empty() && Gone.empty(); }

    // From `before` to `after` (which must not have failed). `next`, when given, receives
    // `after` by PID, with the records of `before` for processes that did not change, so that
    // the records a list shows stay the ones compared against.
    static TProcessChanges Between(const TProcessesByPid &before, const TProcessList &after,
                                   TProcessesByPid *next = nullptr);
};

// Whether two records of one process show the same.
bool SameShown(const TProcess &a, const TProcess &b);
