#pragma once

#include "platform/ProcessTable.h"

#include <atomic>
#include <map>
#include <set>
#include <vector>

// An in-memory process table: tests set its entries and see which ends were asked for.
class FakeProcessTable : public platform::ProcessTable {
public:
    // Entries in table order, without the idle pseudo-entry (added by snapshot()).
    std::vector<platform::ProcessEntry> entries;
    // While true, snapshot() fails as if the table could not be read.
    bool failing = false;
    // PIDs whose end is refused.
    std::set<int32_t> refuse;
    // PIDs that terminate() was called for and succeeded, in order.
    std::vector<int32_t> ended;
    int snapshots = 0;

    std::vector<platform::ProcessEntry> snapshot() override;
    std::optional<platform::ProcessEntry> lookup(int32_t pid) override;
    bool terminate(platform::ProcessKey process) override;
    // What details() answers for a process; nothing for the others.
    std::map<platform::ProcessKey, platform::ProcessDetails> known;
    // Counted on whichever thread reads details, the reader's among them.
    std::atomic<int> detailReads = 0;
    std::optional<platform::ProcessDetails> details(platform::ProcessKey process) override;
    // How often the window asked for room, on whichever thread.
    std::atomic<int> roomAsks = 0;
    void makeRoom() override { ++roomAsks; }

    // Convenience: appends an entry and returns it.
    platform::ProcessEntry &add(int32_t pid, std::string name, int32_t threads = 1,
                                int32_t priority = 20, uint64_t startTime = 100);
    void remove(int32_t pid);
    platform::ProcessEntry *find(int32_t pid);
};
