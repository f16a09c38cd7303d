#include "NewPids.h"

#include "ProcParse.h"

#include <algorithm>
#include <charconv>
#include <sys/stat.h>
#include <utility>

namespace platform {

bool NewPids::needDirectory(std::vector<int32_t> &fresh) {
    fresh.clear();
    if (!live_)
        return true;
    now_ = readLastPid();
    count_ = readCount();
    if (!now_ || !count_ || !last_ || !offset_ || !ascending_)
        return true;
    const int32_t from = *last_, to = *now_;
    const std::size_t limit = lookLimit(known_.size());
    if (to >= from) {
        if (static_cast<std::size_t>(to - from) + 1 > limit)
            return true;
        addFresh(from, to, fresh);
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
    return false;
}

void NewPids::addFresh(int32_t first, int32_t last, std::vector<int32_t> &fresh) const {
    for (int32_t pid = first; pid <= last && pid > 0; ++pid)
        if (!std::binary_search(known_.begin(), known_.end(), pid))
            fresh.push_back(pid);
}

bool NewPids::countAgrees(std::size_t found) const {
    return count_ && offset_ && *count_ >= *offset_ && *count_ - *offset_ == found;
}

void NewPids::found(std::vector<int32_t> &pids, bool fromDirectory) {
    known_.swap(pids);
    last_ = now_;
    ascending_ = std::is_sorted(known_.begin(), known_.end());
    if (fromDirectory)
        offset_ = count_ && *count_ >= known_.size() ? std::optional(*count_ - known_.size())
                                                     : std::nullopt;
}

void NewPids::forget() {
    last_.reset();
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
