#include "NewPids.h"

#include "ProcParse.h"

#include <utility>

namespace platform {

bool NewPids::needDirectory(std::size_t held) {
    now_ = live_ ? readLastPid() : std::nullopt;
    return !(now_ && now_ == last_ && allHeld_ && held == known_.size());
}

void NewPids::found(std::vector<int32_t> &pids, std::size_t held) {
    known_.swap(pids);
    last_ = now_;
    allHeld_ = held == known_.size();
}

void NewPids::forget() {
    last_.reset();
    allHeld_ = false;
}

std::optional<int32_t> NewPids::readLastPid() {
    if (!loadavg_.ok())
        loadavg_ = openAt(dir_, "loadavg");
    if (!loadavg_.ok())
        return std::nullopt;
    if (buf_.readFrom(loadavg_.get(), 256, true) != ReadResult::ok) {
        loadavg_.reset();
        return std::nullopt;
    }
    return parseLastPid(buf_.text());
}

} // namespace platform
