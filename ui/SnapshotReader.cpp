#include "SnapshotReader.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMetaType>

#include <pthread.h>
#include <utility>

SnapshotReader::SnapshotReader(std::shared_ptr<platform::ProcessTable> table)
    : table_(std::move(table)), shown_(std::make_shared<const TProcessesByPid>()) {
    qRegisterMetaType<platform::ProcessKey>();
    qRegisterMetaType<std::optional<platform::ProcessDetails>>();
}

SnapshotReader::~SnapshotReader() {
    stop();
}

void SnapshotReader::start() {
    if (thread_.joinable())
        return;
    thread_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "SnapshotReader");
        run();
    });
}

void SnapshotReader::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    // Findings and details posted before the end go nowhere.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    std::optional<Finding> ready;
    std::vector<Shown> retired;
    {
        const std::lock_guard lock(mutex_);
        ready = std::exchange(ready_, std::nullopt);
        retired.swap(retired_);
        details_.clear();
        announced_ = false;
    }
}

void SnapshotReader::refresh(Refresh kind) {
    if (!inBackground()) {
        {
            const std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            running_ = true;
        }
        readOnce(true);
        bool found;
        {
            const std::lock_guard lock(mutex_);
            running_ = false;
            found = ready_.has_value();
        }
        if (found)
            emit changesRead();
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        // A read that has not begun yet begins after this request anyway.
        if (running_ || requested_) {
            if (running_ && kind == Refresh::Fresh)
                again_ = true;
            return;
        }
        requested_ = true;
    }
    wake_.notify_all();
}

std::optional<TProcessChanges> SnapshotReader::take() {
    std::optional<Finding> found;
    Shown old;
    {
        const std::lock_guard lock(mutex_);
        if (!ready_)
            return std::nullopt;
        found = std::exchange(ready_, std::nullopt);
        old = std::exchange(shown_, found->next);
        if (inBackground()) {
            // Releasing a whole snapshot's records is the reader's work, not the window's.
            retired_.push_back(std::move(old));
            wake_.notify_all();
        }
    }
    return std::move(found->changes);
}

TProcessChanges SnapshotReader::readNow() {
    {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !running_; });
        running_ = true;
    }
    std::optional<TProcessChanges> changes = readOnce(false);
    {
        const std::lock_guard lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    return changes ? std::move(*changes) : TProcessChanges{};
}

std::optional<TProcessChanges> SnapshotReader::readOnce(bool handOver) {
    Shown base;
    {
        const std::lock_guard lock(mutex_);
        base = shown_;
    }
    const TProcessList list(table_);
    // No answer: the window keeps what it shows, and the next read is compared with that.
    if (list.Failed())
        return std::nullopt;
    std::optional<Finding> dropped; // released once the lock is let go
    for (;;) {
        auto next = std::make_shared<TProcessesByPid>();
        TProcessChanges changes = TProcessChanges::Between(*base, list, next.get());
        const std::lock_guard lock(mutex_);
        if (shown_ != base) {
            // The window took an earlier finding while this one was read: compare again.
            base = shown_;
            continue;
        }
        dropped = std::exchange(ready_, std::nullopt);
        if (!handOver) {
            shown_ = std::move(next);
            return changes;
        }
        // Nothing new (or a list back to what the window shows) leaves nothing to take.
        if (!changes.Empty() && !stopping_) {
            ready_ = Finding{std::move(next), std::move(changes)};
            announce();
        }
        return std::nullopt;
    }
}

void SnapshotReader::announce() {
    if (announced_)
        return;
    announced_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            {
                const std::lock_guard lock(mutex_);
                announced_ = false;
            }
            emit changesRead();
        },
        Qt::QueuedConnection);
}

void SnapshotReader::requestDetails(platform::ProcessKey process) {
    if (!inBackground()) {
        QMetaObject::invokeMethod(
            this, [this, process] { emit detailsRead(process, table_->details(process)); },
            Qt::QueuedConnection);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        details_.push_back(process);
    }
    wake_.notify_all();
}

void SnapshotReader::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] {
            return stopping_ || !retired_.empty() || !details_.empty() || (requested_ && !running_);
        });
        if (stopping_)
            return;
        if (!retired_.empty()) {
            std::vector<Shown> retired;
            retired.swap(retired_);
            lock.unlock();
            retired.clear();
            lock.lock();
            continue;
        }
        if (!details_.empty()) {
            const platform::ProcessKey process = details_.front();
            details_.pop_front();
            lock.unlock();
            auto details = table_->details(process);
            QMetaObject::invokeMethod(
                this, [this, process, details] { emit detailsRead(process, details); },
                Qt::QueuedConnection);
            lock.lock();
            continue;
        }
        requested_ = false;
        running_ = true;
        lock.unlock();
        readOnce(true);
        lock.lock();
        running_ = false;
        // One more read for the fresh requests that came meanwhile, however many there were.
        if (again_) {
            again_ = false;
            requested_ = true;
        }
        wake_.notify_all();
    }
}
