#pragma once

#include "Fd.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <sys/resource.h>
#include <unordered_map>

namespace platform {

// The soft limit of open files as it is now; 0 where it cannot be told.
rlim_t softFileLimit();

// How many descriptors could be opened now, counted up to `upTo` at most, by duplicating the
// open `anyFd` into each free slot below the soft limit in turn (one at a time, closed at once).
std::size_t freeFileCount(int anyFd, std::size_t upTo);

// The stat files held open between snapshots, and how many may be: the soft limit of open
// files less what the rest of the program may need, and fewer for a while after descriptors
// ran short. The table never changes the limit itself: the program body raises it, and gives
// programs it starts the original back.
class HeldStats {
public:
    // Open files left for the rest of the program.
    static constexpr rlim_t kSpareFiles = 256;
    // After the held files had to give way, fewer are held for this many snapshots.
    static constexpr uint64_t kCapSnapshots = 64;

    // Descriptors the rest of the program may need at once between snapshots: a box or a
    // dialog of the window, a file it opens.
    static constexpr std::size_t kRoomFiles = 32;

    explicit HeldStats(std::function<rlim_t()> softLimit = softFileLimit,
                       std::function<std::size_t(int, std::size_t)> countFree = freeFileCount);

    // At the start of snapshot `generation`. The limit may have changed since the last one:
    // a lower one shrinks the held set before anything else is opened; then room is made as
    // by makeRoom.
    void begin(uint64_t generation);
    // The file held for `pid`, marked as found by this snapshot; -1 for none.
    int find(int32_t pid);
    // Lets go of the file held for `pid`: it read nothing.
    void drop(int32_t pid);
    // Holds `fd` for `pid` where the budget has room; otherwise it is closed.
    void keep(int32_t pid, Fd fd);
    // Descriptors ran short: every held file goes, and for a while fewer are held, so the
    // rest of the program keeps its descriptors. False when nothing was held.
    bool giveWay();
    // Lets go of the files this snapshot did not find.
    void prune();
    void releaseAll();

    // Where fewer than kRoomFiles descriptors are free, every held file goes, as when they ran
    // short (giveWay); the limit may have been lowered from outside. True when any went.
    bool makeRoom();
    // The same from any thread, done at the next step of the snapshot under way (or at the
    // start of the next one): the thread that asks never waits for a snapshot.
    void askRoom() { roomAsked_.store(true, std::memory_order_release); }

    std::size_t size() const { return held_.size(); }
    std::size_t budget() const { return budget_; }

private:
    // Makes room if it was asked for.
    void roomIfAsked();

    struct Held {
        Fd fd;
        uint64_t seen = 0;
    };

    std::function<rlim_t()> softLimit_;
    std::function<std::size_t(int, std::size_t)> freeFileCount_;
    std::atomic<bool> roomAsked_{false};
    std::unordered_map<int32_t, Held> held_;
    uint64_t generation_ = 0;
    std::size_t budget_ = 0; // files the snapshot under way may hold
    // After a shortage of descriptors: at most cap_ held under the soft limit capLimit_,
    // until generation capUntil_.
    std::size_t cap_ = 0;
    rlim_t capLimit_ = 0;
    uint64_t capUntil_ = 0;
};

} // namespace platform
