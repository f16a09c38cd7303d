#include "HeldStats.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace platform {

rlim_t softFileLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 0;
    return lim.rlim_cur == RLIM_INFINITY ? rlim_t(1) << 20 : lim.rlim_cur;
}

HeldStats::HeldStats(std::function<rlim_t()> softLimit) : softLimit_(std::move(softLimit)) {}

void HeldStats::begin(uint64_t generation) {
    generation_ = generation;
    const rlim_t soft = softLimit_();
    budget_ = soft > kSpareFiles ? static_cast<std::size_t>(soft - kSpareFiles) : 0;
    if (generation_ < capUntil_ && soft == capLimit_)
        budget_ = std::min(budget_, cap_);
    while (held_.size() > budget_)
        held_.erase(held_.begin());
}

int HeldStats::find(int32_t pid) {
    const auto it = held_.find(pid);
    if (it == held_.end())
        return -1;
    it->second.seen = generation_;
    return it->second.fd.get();
}

void HeldStats::drop(int32_t pid) {
    held_.erase(pid);
}

void HeldStats::keep(int32_t pid, Fd fd) {
    if (held_.size() < budget_)
        held_.insert_or_assign(pid, Held{std::move(fd), generation_});
}

bool HeldStats::giveWay() {
    if (held_.empty())
        return false;
    cap_ = held_.size() / 2;
    capLimit_ = softLimit_();
    capUntil_ = generation_ + kCapSnapshots;
    held_.clear();
    budget_ = 0; // none for the rest of this snapshot
    return true;
}

void HeldStats::prune() {
    std::erase_if(held_, [&](const auto &kv) { return kv.second.seen != generation_; });
}

} // namespace platform
