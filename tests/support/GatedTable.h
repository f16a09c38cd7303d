#pragma once

#include "FakeProcessTable.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <semaphore>
#include <thread>

// A table whose snapshot, while the gate is closed, takes its copy of the entries and then waits
// until the test lets it go: a read of /proc that takes as long as the test wants.
// Thread-safe for the test and the reader's thread alike.
class GatedTable : public FakeProcessTable {
public:
    std::atomic<bool> gated{false};

    std::vector<platform::ProcessEntry> snapshot() override {
        std::vector<platform::ProcessEntry> out;
        {
            const std::lock_guard lock(mutex_);
            out = FakeProcessTable::snapshot();
            lastReader_ = std::this_thread::get_id();
        }
        if (gated) {
            entered_.release();
            gate_.acquire();
        }
        return out;
    }
    std::optional<platform::ProcessEntry> lookup(int32_t pid) override {
        const std::lock_guard lock(mutex_);
        return FakeProcessTable::lookup(pid);
    }
    bool terminate(platform::ProcessKey process) override {
        const std::lock_guard lock(mutex_);
        return FakeProcessTable::terminate(process);
    }

    template <class F> void edit(F f) {
        const std::lock_guard lock(mutex_);
        f(*this);
    }
    int count() {
        const std::lock_guard lock(mutex_);
        return snapshots;
    }
    std::thread::id lastReader() {
        const std::lock_guard lock(mutex_);
        return lastReader_;
    }
    // True once a gated snapshot has taken its copy and waits.
    bool waitEntered() { return entered_.try_acquire_for(std::chrono::seconds(5)); }
    void release(int n = 1) { gate_.release(n); }
    void open() {
        gated = false;
        release(8);
    }

private:
    std::mutex mutex_;
    std::thread::id lastReader_;
    std::counting_semaphore<64> gate_{0};
    std::counting_semaphore<64> entered_{0};
};
