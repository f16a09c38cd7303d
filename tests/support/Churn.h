#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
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
    void run();

    std::size_t maxTotal_;
    std::size_t maxLive_;
    std::string dir_; // removed by std::filesystem: QDir cannot name every byte
    std::string trueDir_, sleepDir_;
    std::vector<pid_t> residents_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::atomic<std::size_t> started_{0};
};
