#pragma once

#include "Fd.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Opening and reading the files of a procfs tree, and what a failure of either means.
namespace platform {

// What came of opening or reading a process's file.
enum class ReadResult {
    ok,
    skip, // the process is gone or not ours to read: its entry is left out
    fail, // the table cannot be read now
};

// The one rule for open and read alike. A process may end, or exec a program we may not
// inspect, between an open and its read; either way it is that process's business, and a
// table that stopped answering for it would keep the whole list stale.
ReadResult resultOf(int err);

// Opens `path` relative to `dir` for reading, again after an interruption; errno tells why not.
Fd openAt(int dir, const char *path, int flags = 0);

// "PID/name" into `out`, which holds any PID and the longest name used here.
const char *entryPath(char (&out)[32], int32_t pid, std::string_view name);

inline constexpr std::size_t kStatLimit = 64 * 1024;   // a stat line is far shorter
inline constexpr std::size_t kStatusLimit = 64 * 1024; // so is a status file
inline constexpr std::size_t kNameLimit = 4096;        // what of cmdline a name may need

// A read buffer kept between reads, so a refresh allocates nothing for the files it reads.
class ReadBuffer {
public:
    std::string_view text() const { return {data_.data(), used_}; }

    // Reads at most `limit` bytes of the file at `path` relative to `dir`. With
    // `shortReadEnds` a read that does not fill the buffer is taken as the end of the file:
    // procfs hands out a stat file in one read, and the read that would only report the end
    // is saved.
    ReadResult readAt(int dir, const char *path, std::size_t limit, bool shortReadEnds);

    // Reads an open file from its start, whatever was read of it before. A procfs file held
    // open reads nothing once its process is gone (ESRCH).
    ReadResult readFrom(int fd, std::size_t limit, bool shortReadEnds);

private:
    std::vector<char> data_;
    std::size_t used_ = 0;
};

} // namespace platform
