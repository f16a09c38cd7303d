#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <thread>
#include <utility>
#include <vector>

// Starts and reaps short-lived child processes on a thread of its own, so that the process
// table changes all the time. The children are copies of true and sleep under odd file names,
// run by their path, so their comm and cmdline hold those names. Only its own children are
// ever waited for or signalled.
class Churn {
public:
    // Odd program names and how the process list shows them.
    struct Name {
        std::string file;
        std::string shown;
    };
    static const std::vector<Name> &names();

    // At most `maxTotal` children in all and `maxLive` at a time.
    explicit Churn(std::size_t maxTotal = 50000, std::size_t maxLive = 64);
    ~Churn();
    Churn(const Churn &) = delete;
    Churn &operator=(const Churn &) = delete;

    // Copies the programs; false when that fails.
    bool prepare();
    // Starts a child that sleeps until stop() (at most a minute, should the caller die) under
    // names()[index]; its PID, or -1.
    pid_t startResident(std::size_t index);
    // The two names a renamer switches between; each as long as the kernel keeps a comm.
    static const std::array<std::string, 2> &renamerNames();
    // Starts a child that switches its name between renamerNames() every quarter of a second
    // until stop(); its PID, or -1.
    pid_t startRenamer();
    // True when the process with this PID and start time is one this object started.
    bool isOwn(int32_t pid, uint64_t startTime) const;
    // Starts the churn thread.
    void start();
    // Ends the churn thread and waits for its children; the residents keep running.
    void stopChurn();
    // Ends the churn and the residents and waits for all of them.
    void stop();

    std::size_t started() const { return started_.load(); }
    bool finished() const { return done_.load(); }

private:
    pid_t spawn(const std::string &path, const char *arg);
    // Notes a child just started as one of ours, while it cannot be reaped yet.
    void own(pid_t pid);
    void run();

    std::size_t maxTotal_;
    std::size_t maxLive_;
    std::string dir_; // removed by std::filesystem: QDir cannot name every byte
    std::string trueDir_, sleepDir_;
    std::vector<pid_t> residents_;
    mutable std::mutex ownMutex_;
    std::set<std::pair<int32_t, uint64_t>> own_; // PID and start time of every child
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<std::size_t> started_{0};
};
