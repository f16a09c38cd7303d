#include "SnapshotReader.h"

#include <QMetaObject>
#include <QMetaType>

SnapshotReader::SnapshotReader(std::shared_ptr<platform::ProcessTable> table)
    : table_(std::move(table)) {
    qRegisterMetaType<std::shared_ptr<const TProcessList>>();
}

std::shared_ptr<const TProcessList> SnapshotReader::read() {
    const std::lock_guard lock(reading_);
    return std::make_shared<const TProcessList>(table_);
}

void SnapshotReader::requestRead() {
    QMetaObject::invokeMethod(
        this, [this] { emit snapshotRead(read()); }, Qt::QueuedConnection);
}
