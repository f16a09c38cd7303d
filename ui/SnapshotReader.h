#pragma once

#include "platform/ProcessTable.h"
#include "process/TProcessChanges.h"

#include <QObject>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Reads the process table and tells the window what changed since the list it shows.
//
// Threads:
// - The window's thread creates it, calls every public member, receives every signal and
//   destroys it. The reader's own thread, once `start` made it, runs only `run`: snapshots,
//   details, and the comparison of a snapshot with the list the window shows. Without `start`
//   every read runs on the window's thread, and details come from there later, one per posted
//   call.
// - A snapshot that is due goes before the detail reads that wait: it waits for the one that
//   runs, never for more.
// - One lock, `mutex_`, guards every member declared after it. It is never held while the
//   table is read or two snapshots are compared, so the window's thread never waits for /proc
//   on it; only `readNow` (a read on the window's thread) and `stop` (which lets a running read
//   end) wait for a read, by `running_`.
// - Reads never overlap: each runs with `running_` set. The table keeps its own lock for what
//   others call on it meanwhile (look-ups, ends, details on another thread).
// - `makeRoom` goes to the table at once, on the window's thread, whatever runs: the table's
//   own makeRoom never waits for a read.
// - One finding waits for the window at a time, the newest, always compared with what the
//   window shows: a read that ends after the window took an earlier finding is compared again,
//   and `readNow` drops a finding not yet taken.
// - A read that throws is a failed read: no exception leaves a read, on either thread.
// - A record, once read, is never written again; the window's rows share them.
class SnapshotReader : public QObject {
    Q_OBJECT
public:
    // A tick is skipped while a read runs; a fresh request gets a read begun after it.
    enum class Refresh { Tick, Fresh };

    explicit SnapshotReader(std::shared_ptr<platform::ProcessTable> table);
    ~SnapshotReader() override;

    // Reads run on a thread of the reader's own from now on.
    void start();
    // Lets a running read end and ends the thread; nothing is handed over afterwards.
    void stop();
    bool inBackground() const { return thread_.joinable(); }

    // Asks for a read. What it finds comes by `changesRead` once it differs from what the
    // window was handed last; a read that finds nothing new, or fails, says nothing.
    void refresh(Refresh kind);
    // What changed since the list the window has, the last read's finding; nothing when it
    // was handed over already, a newer read merged meanwhile, or nothing changed.
    std::optional<TProcessChanges> take();
    // Reads on the calling thread, after a read that runs elsewhere has ended. The window
    // merges what it returns at once; an older finding not yet taken is dropped.
    TProcessChanges readNow();

    // The asks for details that wait at most: a person looks at a few rows, a screen reader
    // at many; only the newest are worth reading.
    static constexpr std::size_t kDetailsWaiting = 64;
    struct DetailsAsk {
        uint64_t number = 0; // asks are numbered from 1 on; 0: not taken (stopped)
        // The oldest ask that waited, dropped to keep the bound; it is never answered.
        std::optional<platform::ProcessKey> dropped;
    };
    // Asks to read who a process is; the answer comes by `detailsRead`, from a read begun
    // after the ask. An ask for a process whose read waits to begin joins that read.
    DetailsAsk requestDetails(platform::ProcessKey process);

    // Lets the table's held files go where the window's thread is short of descriptors.
    void makeRoom() { table_->makeRoom(); }

signals:
    // A finding waits for `take`.
    void changesRead();
    // Nothing when the process is gone, its PID holds another process now, or the read failed.
    // `servedUpTo`: the read began after every ask numbered up to it.
    void detailsRead(platform::ProcessKey process, std::optional<platform::ProcessDetails> details,
                     quint64 servedUpTo);

private:
    // The records of a snapshot by PID: what a later one is compared with.
    using Shown = std::shared_ptr<const TProcessesByPid>;
    struct Finding {
        Shown next;
        TProcessChanges changes;
    };

    // What becomes of a read's finding: returned, and what the window shows from now on; or
    // it waits for `take` (compared again if the window took an earlier one meanwhile), with
    // `changesRead` posted or left to the caller.
    enum class Hand { Return, Wait, Announce };
    struct DetailsRead {
        platform::ProcessKey process;
        std::optional<platform::ProcessDetails> details;
        uint64_t servedUpTo = 0;
    };

    void run();
    // One read, with `running_` set and `mutex_` not held.
    std::optional<TProcessChanges> readOnce(Hand hand);
    // Posts `changesRead` to the window's thread unless it is posted already.
    void announce();
    // Reads the details asked for longest ago, with `lock` let go meanwhile; nothing when none
    // wait.
    std::optional<DetailsRead> readDetails(std::unique_lock<std::mutex> &lock);
    // Without the reader's thread: one detail read per posted call, so the window's events go
    // on between them.
    void serveDetails();

    std::shared_ptr<platform::ProcessTable> table_;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool requested_ = false; // a read waits to begin
    bool running_ = false;   // a read has begun and not ended
    bool again_ = false;     // a fresh request came while it ran
    bool announced_ = false; // `changesRead` is posted and not yet emitted
    Shown shown_;            // what the window shows
    std::optional<Finding> ready_;
    std::deque<platform::ProcessKey> details_; // oldest ask first, one per process
    uint64_t detailAsks_ = 0;                  // the number of the last ask
    bool detailsPosted_ = false;               // a posted call will serve details_
    std::vector<Shown> retired_;               // left for the reader's thread to release
};
