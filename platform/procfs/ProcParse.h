#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Pure parsers for the text of procfs files; no I/O here, so they can be fed any bytes.
namespace platform {

// The fields of /proc/PID/stat that Wendrix uses.
struct StatFields {
    int32_t pid = 0;              // field 1
    std::string_view comm;        // field 2, raw bytes between the first '(' and the last ')'
    char state = '?';             // field 3
    uint32_t flags = 0;           // field 9
    std::string_view minorFaults; // field 10, unparsed: few callers need it
    std::string_view majorFaults; // field 12, likewise
    int32_t priority = 0;         // field 18
    int32_t threads = 0;          // field 20, num_threads
    uint64_t startTime = 0;       // field 22, clock ticks after boot
    std::string_view tail;        // fields 23 onwards, unparsed: few callers need them
};

inline constexpr uint32_t kPfKthread = 0x00200000; // flag of a kernel thread in field 9
inline constexpr std::size_t kCommMax = 15;        // the kernel cuts comm at this many bytes

// A process that a kill would not end: it has died and waits to be reaped. A zombie leader
// whose other threads still run is alive, though, and a kill ends it.
inline bool isDead(const StatFields &f) {
    return f.state == 'X' || (f.state == 'Z' && f.threads <= 1);
}

// Parses one stat line; nothing when it is cut off, garbled or has too few fields.
// The returned comm points into `text`.
std::optional<StatFields> parseStat(std::string_view text);

// The base name of the program in a cmdline file (NUL-separated words) of a process whose comm
// is `comm`: where comm was cut at kCommMax bytes, of the first word whose base name begins with
// it (a script started through its #! line comes after its interpreter); otherwise of the first
// word. Nothing when there is no such word or its base name is empty.
std::optional<std::string_view> parseCmdline(std::string_view text, std::string_view comm = {});

// Valid UTF-8 that shows as it is: each invalid sequence and each invisible code point (see
// platform::sanitizeText) becomes one U+FFFD.
std::string sanitizeName(std::string_view raw);

// The name to show: comm, or the program's base name from cmdline where comm was cut off or
// is empty.
std::string processName(std::string_view comm, std::optional<std::string_view> cmdlineName);

// The name a row shows for the process `pid` named `name` (sanitized): never nothing to see.
// An empty name is "[PID]"; a name that shows nothing (see platform::showsNothing) is followed
// by " [PID]".
std::string rowName(std::string name, int32_t pid);

// What follows "key" on its line of a status file ("Uid:\t0\t0..."), without the blanks
// before it; nothing where no line starts with the key.
std::optional<std::string_view> statusValue(std::string_view status, std::string_view key);

// The real UID from the text of a status file ("Uid:" line, first of its four numbers).
std::optional<uint32_t> parseStatusUid(std::string_view status);

// The PID on the NSpid line of a status file when that line has exactly one entry, which is
// when the file was read from the PID namespace the process lives in; nothing otherwise.
std::optional<int32_t> parseSoleNsPid(std::string_view status);

// The last field of loadavg: the PID handed out last in the reader's PID namespace.
std::optional<int32_t> parseLastPid(std::string_view loadavg);

// The tasks started since boot, from the processes line of /proc/stat.
std::optional<uint64_t> parseForks(std::string_view procStat);

// What a new program changes in stat: the addresses of its code, stack, data and arguments
// (fields 26-28 and 45-51), laid out afresh by each exec, as one hash. They read 0 or 1 where
// the process may not be inspected; then it does not change. `tail` holds fields 23 onwards.
uint64_t execSign(std::string_view tail);

// Whether a stat file read by its number under /proc belongs to a thread, not a process: a
// thread's ID opens there too, but is not listed. A thread's exit signal (field 38) is -1, a
// process's never. False where the field is missing. `tail` holds fields 23 onwards.
bool isThreadStat(std::string_view tail);

// The page faults of a process (fields 10 and 12), shown to anyone, as one hash: no exec
// happens without some, so where they stand still, the process runs what it ran.
uint64_t faultSign(const StatFields &f);

} // namespace platform
