#include "NameCache.h"

#include <iterator>

namespace platform {
namespace {

// How long a name read from cmdline is trusted once the process has faulted pages since:
// each PID at its own pace between 6 and 9 s, so that a snapshot reads only a few again.
NameCache::Clock::duration rereadAfter(int32_t pid) {
    const uint32_t spread = static_cast<uint32_t>(pid) * 2654435761u;
    return std::chrono::milliseconds(6000 + spread % 3000);
}

} // namespace

ReadResult NameCache::name(int32_t pid, const StatFields &f, CmdlineSource &source,
                           std::string &out) {
    // Kernel threads have no cmdline and keep their comm.
    if ((f.comm.size() != kCommMax && !f.comm.empty()) || (f.flags & kPfKthread)) {
        out = sanitizeName(f.comm);
        return ReadResult::ok;
    }
    // A cut-off or empty comm: the name lives in cmdline. It changes when the process runs
    // a new program: comm or (for a new process) the start time may tell, the layout of
    // its memory does for a process we may inspect; otherwise a process that has faulted
    // pages since is read again after a few seconds, and an idle one never.
    const uint64_t sign = execSign(f.tail);
    const uint64_t faults = faultSign(f);
    Known *known = nullptr;
    if (const auto it = names_.find(pid);
        it != names_.end() && it->second.startTime == f.startTime && it->second.comm == f.comm)
        known = &it->second;
    // A dead process runs no new program, and its memory, layout included, is gone.
    if (known && (isDead(f) || (known->sign == sign && (known->faults == faults ||
                                                        now_ - known->read < rereadAfter(pid))))) {
        known->seen = generation_;
        out = known->name;
        return ReadResult::ok;
    }
    std::string_view text;
    const ReadResult read = source.readCmdline(pid, kNameLimit, text);
    if (read == ReadResult::fail)
        return read;
    if (read != ReadResult::ok)
        text = {};
    // Empty: a process caught in the middle of exec, or one that is gone. The name known so
    // far, if any, stands until the next read asks again (its sign is left as it was).
    if (text.empty()) {
        if (known) {
            known->seen = generation_;
            out = known->name;
            return ReadResult::ok;
        }
        names_.erase(pid);
        out = processName(f.comm, std::nullopt);
        return ReadResult::ok;
    }
    // A last word that does not end within the limit may be cut: no name to show.
    const std::string_view words =
        text.size() < kNameLimit ? text : text.substr(0, text.rfind('\0') + 1);
    out = processName(f.comm, parseCmdline(words, f.comm));
    names_[pid] = {f.startTime, std::string(f.comm), out, generation_, sign, faults, now_};
    return ReadResult::ok;
}

void NameCache::prune() {
    std::erase_if(names_, [&](const auto &kv) { return kv.second.seen != generation_; });
}

} // namespace platform
