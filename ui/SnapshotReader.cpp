#include "SnapshotReader.h"

#include <QMetaObject>
#include <QMetaType>

SnapshotReader::SnapshotReader(std::shared_ptr<platform::ProcessTable> table)
    : table_(std::move(table)) {
    qRegisterMetaType<std::shared_ptr<const TProcessList>>();
    qRegisterMetaType<platform::ProcessKey>();
    qRegisterMetaType<std::optional<platform::ProcessDetails>>();
}

std::shared_ptr<const TProcessList> SnapshotReader::read() {
    const std::lock_guard lock(reading_);
    return std::make_shared<const TProcessList>(table_);
}

void SnapshotReader::requestDetails(platform::ProcessKey process) {
    // No lock: reading details shares nothing with a snapshot.
    QMetaObject::invokeMethod(
        this, [this, process] { emit detailsRead(process, table_->details(process)); },
        Qt::QueuedConnection);
}

void SnapshotReader::requestRead() {
    QMetaObject::invokeMethod(
        this, [this] { emit snapshotRead(read()); }, Qt::QueuedConnection);
}
