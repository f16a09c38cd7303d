#include "SnapshotReader.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMetaType>

#include <algorithm>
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
        detailsPosted_ = false;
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
        // The finding is announced here, once: no posted signal besides.
        readOnce(Hand::Wait);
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
        // Releasing a whole snapshot's records is the reader's work, not the window's. It does
        // that when it wakes next, for the next read at the latest: waking it now would cost
        // the window's thread a wake-up of another thread at every refresh.
        if (inBackground())
            retired_.push_back(std::move(old));
    }
    return std::move(found->changes);
}

TProcessChanges SnapshotReader::readNow() {
    {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !running_; });
        running_ = true;
    }
    std::optional<TProcessChanges> changes = readOnce(Hand::Return);
    {
        const std::lock_guard lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
    return changes ? std::move(*changes) : TProcessChanges{};
}

std::optional<TProcessChanges> SnapshotReader::readOnce(Hand hand) {
    Shown base;
    {
        const std::lock_guard lock(mutex_);
        base = shown_;
    }
    std::optional<Finding> dropped; // released once the lock is let go
    try {
        const TProcessList list(table_);
        // No answer: the window keeps what it shows, and the next read is compared with that.
        if (list.Failed())
            return std::nullopt;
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
            if (hand == Hand::Return) {
                shown_ = std::move(next);
                return changes;
            }
            // Nothing new (or a list back to what the window shows) leaves nothing to take.
            if (!changes.Empty() && !stopping_) {
                ready_ = Finding{std::move(next), std::move(changes)};
                if (hand == Hand::Announce)
                    announce();
            }
            return std::nullopt;
        }
    } catch (...) {
        // A read that throws (no memory, a parse) is a failed read, like a table that gives no
        // answer; the next read compares with what the window shows.
        return std::nullopt;
    }
}

void SnapshotReader::announce() {
    if (announced_)
        return;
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
    // Only once posted: should posting throw, the next finding tries again.
    announced_ = true;
}

SnapshotReader::DetailsAsk SnapshotReader::requestDetails(platform::ProcessKey process) {
    DetailsAsk ask;
    bool post = false;
    {
        const std::lock_guard lock(mutex_);
        if (stopping_)
            return ask;
        ask.number = ++detailAsks_;
        // Asked again, it is the newest ask: the last to be dropped.
        const auto waiting = std::find(details_.begin(), details_.end(), process);
        if (waiting != details_.end())
            details_.erase(waiting);
        details_.push_back(process);
        if (details_.size() > kDetailsWaiting) {
            ask.dropped = details_.front();
            details_.pop_front();
        }
        if (!inBackground() && !detailsPosted_)
            post = detailsPosted_ = true;
    }
    if (post)
        QMetaObject::invokeMethod(this, &SnapshotReader::serveDetails, Qt::QueuedConnection);
    else
        wake_.notify_all();
    return ask;
}

std::optional<SnapshotReader::DetailsRead>
SnapshotReader::readDetails(std::unique_lock<std::mutex> &lock) {
    if (details_.empty())
        return std::nullopt;
    DetailsRead read{details_.front(), std::nullopt, detailAsks_};
    details_.pop_front();
    lock.unlock();
    try {
        read.details = table_->details(read.process);
    } catch (...) {
        // A read that throws answers nothing; the next ask reads again.
        read.details.reset();
    }
    lock.lock();
    return read;
}

void SnapshotReader::serveDetails() {
    std::optional<DetailsRead> read;
    bool more = false;
    {
        std::unique_lock lock(mutex_);
        detailsPosted_ = false;
        if (stopping_)
            return;
        read = readDetails(lock);
        more = !details_.empty() && !stopping_;
        detailsPosted_ = more;
    }
    if (more)
        QMetaObject::invokeMethod(this, &SnapshotReader::serveDetails, Qt::QueuedConnection);
    if (read)
        emit detailsRead(read->process, read->details, read->servedUpTo);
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
        // A snapshot that is due goes first: it waits for no more than the detail read that
        // ran when it was asked for.
        if (requested_ && !running_) {
            requested_ = false;
            running_ = true;
            lock.unlock();
            readOnce(Hand::Announce);
            lock.lock();
            running_ = false;
            // One more read for the fresh requests that came meanwhile, however many there were.
            if (again_) {
                again_ = false;
                requested_ = true;
            }
            wake_.notify_all();
            continue;
        }
        std::optional<DetailsRead> read = readDetails(lock);
        if (!read)
            continue;
        lock.unlock();
        try {
            QMetaObject::invokeMethod(
                this,
                [this, answer = std::move(*read)] {
                    emit detailsRead(answer.process, answer.details, answer.servedUpTo);
                },
                Qt::QueuedConnection);
        } catch (...) {
            // Not posted (no memory): the answer is lost, and the next ask reads again.
        }
        lock.lock();
    }
}
