#include "HeldStats.h"

#include <algorithm>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>
#include <utility>

namespace platform {

rlim_t softFileLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 0;
    return lim.rlim_cur == RLIM_INFINITY ? rlim_t(1) << 20 : lim.rlim_cur;
}

std::size_t freeFileCount(int anyFd, std::size_t upTo) {
    std::size_t n = 0;
    // The kernel hands out the lowest free slot at or above the one asked for.
    for (int from = 0; n < upTo; ++n) {
        const int fd = ::fcntl(anyFd, F_DUPFD_CLOEXEC, from);
        if (fd < 0)
            break;
        ::close(fd);
        from = fd + 1;
    }
    return n;
}

HeldStats::HeldStats(std::function<rlim_t()> softLimit,
                     std::function<std::size_t(int, std::size_t)> countFree)
    : softLimit_(std::move(softLimit)), freeFileCount_(std::move(countFree)) {}

void HeldStats::begin(uint64_t generation) {
    generation_ = generation;
    const rlim_t soft = softLimit_();
    budget_ = soft > kSpareFiles ? static_cast<std::size_t>(soft - kSpareFiles) : 0;
    if (generation_ < capUntil_ && soft == capLimit_)
        budget_ = std::min(budget_, cap_);
    while (held_.size() > budget_)
        held_.erase(held_.begin());
    // Every snapshot looks, asked or not: the window's refresh then need not ask on its thread.
    makeRoom();
}

int HeldStats::find(int32_t pid) {
    roomIfAsked();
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
    roomIfAsked();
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
    roomIfAsked();
}

void HeldStats::releaseAll() {
    held_.clear();
    roomAsked_.store(false, std::memory_order_relaxed);
}

bool HeldStats::makeRoom() {
    roomAsked_.store(false, std::memory_order_relaxed);
    // Any held file will do to count with; with none there is nothing to let go.
    if (held_.empty() || freeFileCount_(held_.begin()->second.fd.get(), kRoomFiles) >= kRoomFiles)
        return false;
    return giveWay();
}

void HeldStats::roomIfAsked() {
    // A relaxed look first: this runs for every process of every snapshot.
    if (roomAsked_.load(std::memory_order_relaxed) &&
        roomAsked_.exchange(false, std::memory_order_acquire))
        makeRoom();
}

} // namespace platform
