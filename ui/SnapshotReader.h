#pragma once

#include "process/TProcessList.h"

#include <QObject>
#include <memory>
#include <mutex>
#include <optional>

// Reads snapshots of the process table. It is moved to a thread of its own so that the window's
// thread never waits for /proc; a read on the calling thread waits for one running there, since
// the table is read by one thread at a time.
class SnapshotReader : public QObject {
    Q_OBJECT
public:
    explicit SnapshotReader(std::shared_ptr<platform::ProcessTable> table);

    // Reads now, on the calling thread.
    std::shared_ptr<const TProcessList> read();

    // Reads on the reader's thread; the result comes by `snapshotRead`. Callable from any thread.
    void requestRead();

    // Reads who a process is on the reader's thread; the answer comes by `detailsRead`.
    void requestDetails(platform::ProcessKey process);

signals:
    // A finished snapshot, handed over whole: nothing in it is touched by the reader again.
    void snapshotRead(std::shared_ptr<const TProcessList> list);
    // Nothing when the process is gone or its PID holds another process now.
    void detailsRead(platform::ProcessKey process, std::optional<platform::ProcessDetails> details);

private:
    std::shared_ptr<platform::ProcessTable> table_;
    std::mutex reading_;
};
