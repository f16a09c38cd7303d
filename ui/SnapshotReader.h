#pragma once

#include "platform/ProcessTable.h"
#include "process/TProcessChanges.h"

#include <QObject>
#include <condition_variable>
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
//   every read runs on the window's thread, and details come from there later, by a posted call.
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

    // Reads who a process is; the answer comes by `detailsRead`.
    void requestDetails(platform::ProcessKey process);

    // Lets the table's held files go where the window's thread is short of descriptors.
    void makeRoom() { table_->makeRoom(); }

signals:
    // A finding waits for `take`.
    void changesRead();
    // Nothing when the process is gone or its PID holds another process now.
    void detailsRead(platform::ProcessKey process, std::optional<platform::ProcessDetails> details);

private:
    // The records of a snapshot by PID: what a later one is compared with.
    using Shown = std::shared_ptr<const TProcessesByPid>;
    struct Finding {
        Shown next;
        TProcessChanges changes;
    };

    void run();
    // One read, with `running_` set and `mutex_` not held. `handOver`: the finding waits for
    // `take` (compared again if the window took an earlier one meanwhile); otherwise it is
    // returned, and what the window shows from now on.
    std::optional<TProcessChanges> readOnce(bool handOver);
    // Posts `changesRead` to the window's thread unless it is posted already.
    void announce();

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
    std::deque<platform::ProcessKey> details_;
    std::vector<Shown> retired_; // left for the reader's thread to release
};
