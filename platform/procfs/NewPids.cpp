#include "NewPids.h"

#include "ProcParse.h"

#include <algorithm>
#include <charconv>
#include <sys/stat.h>
#include <utility>

namespace platform {

NewPids::Confirm NewPids::liveConfirm(int dir) {
    // The initial PID namespace has this inode number, whatever the system.
    constexpr ino_t kInitialPidNamespace = 0xEFFFFFFCu;
    struct stat st {};
    return ::fstatat(dir, "self/ns/pid", &st, 0) == 0 && st.st_ino == kInitialPidNamespace
               ? Confirm::count
               : Confirm::forks;
}

bool NewPids::needDirectory(std::vector<int32_t> &fresh) {
    fresh.clear();
    if (confirm_ == Confirm::none)
        return true;
    now_ = readLastPid();
    if (confirm_ == Confirm::count)
        count_ = readCount();
    else
        forks_ = readForks();
    if (!now_ || !last_ || !ascending_)
        return true;
    if (confirm_ == Confirm::count ? !count_ || !offset_ : !forks_ || forks_ != lastForks_)
        return true;
    const int32_t from = *last_, to = *now_;
    const std::size_t limit = lookLimit(known_.size());
    if (to >= from) {
        if (static_cast<std::size_t>(to - from) + 1 > limit)
            return true;
        addFresh(from, to, fresh);
        addPending(fresh);
        return false;
    }
    // Wrapped at pid_max: the rest of the range, then anew from the start after a wrap.
    const auto pidMax = readPidMax();
    if (!pidMax || from >= *pidMax || to < kFirstAfterWrap ||
        static_cast<std::size_t>(*pidMax - from) + static_cast<std::size_t>(to - kFirstAfterWrap) +
                1 >
            limit)
        return true;
    addFresh(kFirstAfterWrap, to, fresh);
    addFresh(from, *pidMax - 1, fresh);
    addPending(fresh);
    return false;
}

void NewPids::addPending(std::vector<int32_t> &fresh) {
    looked_ = fresh;
    for (const int32_t pid : pending_)
        if (!std::binary_search(known_.begin(), known_.end(), pid))
            fresh.push_back(pid);
    std::sort(fresh.begin(), fresh.end());
    fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
}

void NewPids::addFresh(int32_t first, int32_t last, std::vector<int32_t> &fresh) const {
    for (int32_t pid = first; pid <= last && pid > 0; ++pid)
        if (!std::binary_search(known_.begin(), known_.end(), pid))
            fresh.push_back(pid);
}

bool NewPids::countAgrees(std::size_t found) {
    // No task started since the last snapshot: nothing new to count.
    if (confirm_ == Confirm::forks)
        return true;
    // Counted before and after the looks: a process that showed in between is found and
    // not in the first count, one found and ended since is not in the second, and either
    // would make up for one that is missing.
    const auto agrees = [&](std::optional<uint64_t> count) {
        return count && offset_ && *count >= *offset_ && *count - *offset_ == found;
    };
    return agrees(count_) && agrees(readCount());
}

void NewPids::found(std::vector<int32_t> &pids, bool fromDirectory, std::size_t otherDirectories) {
    known_.swap(pids);
    // What was looked at too early shows at the next snapshot, which looks again: a
    // directory read right after the looks may well be too early for it too.
    pending_.clear();
    const bool sorted = std::is_sorted(known_.begin(), known_.end());
    for (const int32_t pid : looked_)
        if (sorted ? !std::binary_search(known_.begin(), known_.end(), pid)
                   : std::find(known_.begin(), known_.end(), pid) == known_.end())
            pending_.push_back(pid);
    looked_.clear();
    last_ = now_;
    lastForks_ = forks_;
    ascending_ = std::is_sorted(known_.begin(), known_.end());
    // A directory's link count is its subdirectories with "." and "..", and the root's
    // holds its processes beside. Not calibrated against the count: a process that starts
    // or ends while the directory is read would skew that for every snapshot after.
    if (fromDirectory)
        offset_ = otherDirectories;
}

void NewPids::forget() {
    pending_.clear();
    looked_.clear();
    last_.reset();
    lastForks_.reset();
    offset_.reset();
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

std::optional<uint64_t> NewPids::readCount() const {
    struct stat st {};
    if (::fstat(dir_, &st) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(st.st_nlink);
}

std::optional<uint64_t> NewPids::readForks() {
    if (buf_.readAt(dir_, "stat", 256 * 1024, false) != ReadResult::ok)
        return std::nullopt;
    return parseForks(buf_.text());
}

std::optional<int32_t> NewPids::readPidMax() {
    if (buf_.readAt(dir_, "sys/kernel/pid_max", 64, true) != ReadResult::ok)
        return std::nullopt;
    std::string_view text = buf_.text();
    while (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    int32_t pidMax = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pidMax);
    if (ec != std::errc() || end != text.data() + text.size() || pidMax <= kFirstAfterWrap)
        return std::nullopt;
    return pidMax;
}

} // namespace platform
