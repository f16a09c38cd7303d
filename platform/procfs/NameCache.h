#pragma once

#include "ProcParse.h"
#include "ProcRead.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform {

// Where the name cache reads a process's cmdline from.
class CmdlineSource {
public:
    // The first `limit` bytes of PID's cmdline at most (all of it when it is shorter), in
    // `text` until the next call.
    virtual ReadResult readCmdline(int32_t pid, std::size_t limit, std::string_view &text) = 0;

protected:
    ~CmdlineSource() = default;
};

// The names of processes whose comm does not tell their program, remembered per PID, start
// time and comm, so that cmdline is read again only where the process may run a new program.
class NameCache {
public:
    using Clock = std::chrono::steady_clock;

    // At the start of snapshot `generation`, begun at `now`.
    void begin(uint64_t generation, Clock::time_point now) {
        generation_ = generation;
        now_ = now;
    }

    // The name of the process of stat `f` (empty where nothing names it); fail where its
    // cmdline could not be read for another reason than a process gone.
    ReadResult name(int32_t pid, const StatFields &f, CmdlineSource &source, std::string &out);

    // Forgets the processes this snapshot did not find.
    void prune();

    std::size_t size() const { return names_.size(); }

private:
    struct Known {
        uint64_t startTime = 0;
        std::string comm;
        std::string name;
        uint64_t seen = 0;
        uint64_t sign = 0;      // execSign() when cmdline was read
        uint64_t faults = 0;    // faultSign() then
        Clock::time_point read; // when it was read
    };

    std::unordered_map<int32_t, Known> names_;
    uint64_t generation_ = 0;
    Clock::time_point now_; // when the snapshot under way began
};

} // namespace platform
