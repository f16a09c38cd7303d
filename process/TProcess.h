#pragma once

#include "platform/ProcessTable.h"

#include <cstdint>
#include <memory>
#include <string>

// One running process as the process list shows it, and the way to end it.
class TProcess {
public:
    TProcess() = default;
    // Looks up one PID on its own. A PID that is not (or no longer) there leaves the record
    // empty, PID 0 included.
    TProcess(int32_t pid, std::shared_ptr<platform::ProcessTable> table);
    // A record for an entry the caller has already read.
    TProcess(platform::ProcessEntry entry, std::shared_ptr<platform::ProcessTable> table);

    // Forcibly ends the process; false for any failure, among them a PID that now belongs
    // to another process.
    bool Terminate() const;

    std::string Name;
    int32_t PID = 0;
    int32_t Threads = 0;
    int32_t Priority = 0;

    uint64_t startTime() const { return startTime_; }
    platform::ProcessKey Key() const { return {PID, startTime_}; }

private:
    std::shared_ptr<platform::ProcessTable> table_;
    uint64_t startTime_ = 0;
};
