#pragma once

#include "Fd.h"
#include "ProcRead.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// Tells a snapshot whether it must read the table's directory to find new processes, or may
// look at the PIDs handed out since the last snapshot one by one: loadavg's last field names
// the PID handed out last, and PIDs are handed out in turn, wrapping at pid_max. What is
// found is confirmed; where it cannot be, or anything else is uncertain, the directory is read.
class NewPids {
public:
    // How a finding without the directory is confirmed.
    enum class Confirm {
        none,  // it never is: the directory is read every time (a tree that is not live)
        count, // by the count of processes in the root's link count, which in the initial PID
               // namespace holds every process there is
        forks, // by the count of tasks ever started, which must not have moved: in any other
               // namespace the link count holds processes the listing does not show, and a
               // PID may be handed out out of turn (clone3 set_tid, ns_last_pid)
    };

    // After a wrap the kernel hands out PIDs from here on.
    static constexpr int32_t kFirstAfterWrap = 300;

    // `dir` is the table's root, not owned. Only the live table of the caller's own PID
    // namespace may go by loadavg: any other tree says nothing about its own PIDs.
    NewPids(int dir, Confirm confirm) : dir_(dir), confirm_(confirm) {}

    // How the live table of the caller's own namespace at `dir` confirms a finding.
    static Confirm liveConfirm(int dir);

    // At most this many PIDs are looked at one by one in a table of `processes`: within it
    // that costs less than a directory read even were each of them a thread, the dearest
    // kind to look at (bench/newpids).
    static std::size_t lookLimit(std::size_t processes) { return 32 + processes / 8; }

    // At the start of a snapshot: true where it must read the directory. Otherwise `fresh`
    // holds, ascending, the PIDs to look at beside known(): those handed out since the last
    // snapshot and the one handed out last then (a PID namespace may hand that out again
    // once its process has ended), without those known().
    bool needDirectory(std::vector<int32_t> &fresh);
    // The processes of the last snapshot, in its order (ascending, in a live table).
    const std::vector<int32_t> &known() const { return known_; }
    // After known() and the fresh PIDs were read: whether `found` processes is as many as the
    // table counts, before the looks and now. Where not, some process was not looked at, or
    // one came or went meanwhile, and the directory tells.
    bool countAgrees(std::size_t found);
    // The snapshot found `pids` (taken, in its order); `fromDirectory` when it read it, and
    // then `otherDirectories` is how many entries it listed that are directories but not
    // processes, "." and ".." among them: what the root's link count holds beside processes.
    void found(std::vector<int32_t> &pids, bool fromDirectory, std::size_t otherDirectories);
    // The snapshot gave no answer: the next one reads the directory.
    void forget();

private:
    // The PID handed out last, from loadavg held open; nothing where it cannot be read.
    std::optional<int32_t> readLastPid();
    // Processes the root's link count holds, with the root's own entries and any process the
    // listing does not show (another namespace's).
    std::optional<uint64_t> readCount() const;
    std::optional<int32_t> readPidMax();
    // Tasks started since boot, all namespaces together (the processes line of stat).
    std::optional<uint64_t> readForks();
    // Adds the PIDs from `first` to `last` that are not known.
    void addFresh(int32_t first, int32_t last, std::vector<int32_t> &fresh) const;
    // `fresh`, the range looked at, with the PIDs pending from the last snapshot, ascending.
    void addPending(std::vector<int32_t> &fresh);

    int dir_;
    Confirm confirm_;
    Fd loadavg_;
    ReadBuffer buf_;
    std::optional<int32_t> now_;        // handed out last, as read by the snapshot under way
    std::optional<int32_t> last_;       // handed out last, as of the last snapshot
    std::optional<uint64_t> count_;     // the count as the snapshot under way read it
    std::optional<uint64_t> offset_;    // what the count holds beside processes
    std::optional<uint64_t> forks_;     // tasks started, as the snapshot under way read it
    std::optional<uint64_t> lastForks_; // as of the last snapshot
    std::vector<int32_t> known_;        // the processes of the last snapshot, in its order
    // A PID is handed out some microseconds before its process shows in the table, so one
    // looked at too early reads as gone; the next snapshot looks at such PIDs once more.
    std::vector<int32_t> looked_;  // the PIDs handed out that the snapshot under way looks at
    std::vector<int32_t> pending_; // those the last snapshot looked at and did not find
    bool ascending_ = false;       // known_ is, as procfs lists its processes
};

} // namespace platform
