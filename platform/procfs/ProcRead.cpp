/*
 * Reads procfs files by paths relative to an open directory and sorts each failure into one
 * entry's or the whole table's. entryPath builds the path, readAt opens it and hands the
 * descriptor to readFrom, and resultOf judges the errno of either step.
 */
#include "ProcRead.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>

namespace platform {

ReadResult resultOf(int err) {
    switch (err) {
    case ENOENT:  // gone
    case ESRCH:   // gone since the open
    case ENOTDIR: // not a process directory
    case EACCES:  // not ours to read
    case EPERM:
        return ReadResult::skip;
    // Running out of descriptors lands here too, and a snapshot that gets this result gives up as
    // a whole.
    default:
        return ReadResult::fail;
    }
}

Fd openAt(int dir, const char *path, int flags) {
    for (;;) {
        const int fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | flags);
        if (fd >= 0 || errno != EINTR)
            return Fd(fd);
    }
}

const char *entryPath(char (&out)[32], int32_t pid, std::string_view name) {
    const auto [end, ec] = std::to_chars(out, out + 12, pid);
    char *p = end;
    *p++ = '/';
    // The length is not checked: after up to 11 characters of PID, the slash and the NUL, 19
    // remain for the name.
    p = std::copy(name.begin(), name.end(), p);
    *p = '\0';
    return out;
}

ReadResult ReadBuffer::readAt(int dir, const char *path, std::size_t limit, bool shortReadEnds) {
    const Fd fd = openAt(dir, path);
    if (!fd.ok())
        return resultOf(errno);
    return readFrom(fd.get(), limit, shortReadEnds);
}

ReadResult ReadBuffer::readFrom(int fd, std::size_t limit, bool shortReadEnds) {
    if (data_.empty())
        data_.resize(4096);
    used_ = 0;
    while (used_ < limit) {
        if (used_ == data_.size())
            data_.resize(std::min(data_.size() * 2, limit));
        // The buffer never shrinks and may exceed this call's limit after an earlier, larger read,
        // so both bound the room.
        const std::size_t room = std::min(data_.size(), limit) - used_;
        // pread leaves the descriptor's offset alone, which lets a held file be read from its
        // start again.
        const ssize_t got = ::pread(fd, data_.data() + used_, room, static_cast<off_t>(used_));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Drops what earlier rounds read, so text() is empty after a failure.
            used_ = 0;
            return resultOf(errno);
        }
        if (got == 0)
            break;
        used_ += static_cast<std::size_t>(got);
        if (shortReadEnds && static_cast<std::size_t>(got) < room)
            break;
    }
    return ReadResult::ok;
}

} // namespace platform
