#include "SnapshotReader.h"

#include <QMetaObject>
#include <QMetaType>

SnapshotReader::SnapshotReader(std::shared_ptr<platform::ProcessTable> table)
    : table_(std::move(table)) {
    qRegisterMetaType<std::shared_ptr<const TProcessList>>();
    qRegisterMetaType<std::optional<platform::ProcessDetails>>();
}

std::shared_ptr<const TProcessList> SnapshotReader::read() {
    const std::lock_guard lock(reading_);
    return std::make_shared<const TProcessList>(table_);
}

void SnapshotReader::requestDetails(int32_t pid, uint64_t startTime) {
    // No lock: reading details shares nothing with a snapshot.
    QMetaObject::invokeMethod(
        this,
        [this, pid, startTime] {
            emit detailsRead(pid, startTime, table_->details(pid, startTime));
        },
        Qt::QueuedConnection);
}

void SnapshotReader::requestRead() {
    QMetaObject::invokeMethod(
        this, [this] { emit snapshotRead(read()); }, Qt::QueuedConnection);
}
