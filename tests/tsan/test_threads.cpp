// The real /proc table used from several threads at once: snapshots, look-ups, details, ends
// and asks for room of children of the test overlap, and every answer stays right. Plain C++, so
// that it runs under ThreadSanitizer, whose reports end it.
#include "platform/procfs/ProcFsTable.h"
#include "process/TProcess.h"
#include "process/TProcessList.h"
#include "support/ChildProcess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Counts checks from any thread; a failed one is told at once.
class Checks {
public:
    void operator()(bool ok, const char *what, int32_t pid = 0) {
        if (ok) {
            ++passed;
            return;
        }
        ++failed;
        const std::lock_guard lock(mutex_);
        std::fprintf(stderr, "FAILED: %s (PID %d)\n", what, static_cast<int>(pid));
    }

    std::atomic<int> passed{0}, failed{0};

private:
    std::mutex mutex_;
};

Checks check;

// A child of the test as the table should show it.
struct Child {
    ChildProcess process;
    std::string name;
    std::string commandLine;
    uint64_t startTime = 0;
    int32_t pid() const { return process.pid(); }
};

// A copy of sleep whose name is longer than a comm holds, so that its name is read from its
// cmdline and kept in the table's cache.
class LongNamedSleep {
public:
    LongNamedSleep() {
        char dir[] = "/tmp/wendrix-threads-XXXXXX";
        if (::mkdtemp(dir)) {
            dir_ = dir;
            path_ = dir_ + "/" + kName;
            std::error_code ec;
            if (!std::filesystem::copy_file("/bin/sleep", path_, ec))
                path_.clear();
        }
    }
    ~LongNamedSleep() {
        std::error_code ec;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ec);
    }
    const std::string &path() const { return path_; }

    static constexpr const char *kName = "wendrix-thread-sleeper";

private:
    std::string dir_, path_;
};

// Starts a child and waits until the table shows it with its whole name: right after exec
// the cmdline may not be there yet.
Child start(platform::ProcessTable &table, const LongNamedSleep *longName) {
    Child c;
    if (longName) {
        c.process = ChildProcess::sleeper(longName->path());
        c.name = LongNamedSleep::kName;
        c.commandLine = longName->path() + " 600";
    } else {
        c.process = ChildProcess::sleeper();
        c.name = "sleep";
        c.commandLine = "sleep 600";
    }
    check(c.process.valid(), "a child starts");
    for (int i = 0; i < 200 && c.process.valid(); ++i) {
        if (const auto e = table.lookup(c.pid()); e && e->name == c.name) {
            c.startTime = e->startTime;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    check(c.startTime != 0, "a new child is found by its name", c.pid());
    return c;
}

// Snapshots that the children that live on are in, once each, as they are.
void snapshots(platform::ProcessTable &table, const std::vector<Child> &kept,
               const std::vector<const Child *> &ending, int iterations) {
    for (int i = 0; i < iterations; ++i) {
        const auto snap = table.snapshot();
        check(!snap.empty() && snap.front().pid == 0, "a snapshot starts with the idle entry");
        for (const Child &c : kept) {
            int found = 0;
            for (const auto &e : snap)
                if (e.pid == c.pid()) {
                    ++found;
                    check(e.name == c.name && e.threads == 1 && e.startTime == c.startTime &&
                              !e.zombie && !e.kernelThread,
                          "a snapshot shows a live child as it is", c.pid());
                }
            check(found == 1, "a snapshot has a live child once", c.pid());
        }
        // An ended child may be there still, as itself or as a zombie.
        for (const Child *c : ending)
            for (const auto &e : snap)
                if (e.pid == c->pid())
                    check(e.name == c->name && e.startTime == c->startTime,
                          "a snapshot shows an ending child as itself", c->pid());
        bool self = false;
        for (const auto &e : snap)
            self = self || e.pid == ::getpid();
        check(self, "a snapshot has the test itself");
    }
}

// The same through the process list's records.
void lists(const std::shared_ptr<platform::ProcessTable> &table, const std::vector<Child> &kept,
           int iterations) {
    for (int i = 0; i < iterations; ++i) {
        const TProcessList list(table);
        for (const Child &c : kept) {
            int found = 0;
            for (int k = 0; k < list.Count(); ++k)
                if (const auto &r = list.Items(k); r->PID == c.pid()) {
                    ++found;
                    check(r->Name == c.name && r->Threads == 1 && r->startTime() == c.startTime,
                          "the list shows a live child as it is", c.pid());
                }
            check(found == 1, "the list has a live child once", c.pid());
        }
    }
}

void lookups(const std::shared_ptr<platform::ProcessTable> &table, const std::vector<Child> &kept,
             uint64_t ownStart, int iterations) {
    for (int i = 0; i < iterations; ++i) {
        for (const Child &c : kept) {
            const auto e = table->lookup(c.pid());
            check(e && e->pid == c.pid() && e->name == c.name && e->threads == 1 &&
                      e->startTime == c.startTime && !e->zombie && !e->kernelThread,
                  "a look-up finds a live child as it is", c.pid());
            const TProcess record(c.pid(), table);
            check(record.PID == c.pid() && record.Name == c.name && record.Threads == 1,
                  "a record of a live child is filled", c.pid());
        }
        // This thread and the one that waits for it run at least.
        const auto self = table->lookup(::getpid());
        check(self && self->startTime == ownStart && self->threads >= 2,
              "a look-up finds the test with its threads");
    }
}

void details(platform::ProcessTable &table, const std::vector<Child> &kept, uint64_t ownStart,
             int iterations) {
    for (int i = 0; i < iterations; ++i) {
        for (const Child &c : kept) {
            const auto d = table.details({c.pid(), c.startTime});
            check(d && d->commandLine == c.commandLine && d->uid == ::getuid() && !d->user.empty(),
                  "details of a live child come back", c.pid());
            check(!table.details({c.pid(), c.startTime + 1}), "no details for another start time",
                  c.pid());
        }
        const auto self = table.details({::getpid(), ownStart});
        check(self && !self->commandLine.empty() && self->uid == ::getuid(),
              "details of the test itself come back");
    }
}

// Ends its children one by one, each once: the wrong start time ends nothing, the right one
// ends it, and the zombie it leaves is not ended again.
void ends(const std::shared_ptr<platform::ProcessTable> &table, const std::vector<Child> &mine,
          bool throughRecords) {
    for (const Child &c : mine) {
        check(!table->terminate({c.pid(), c.startTime + 1}),
              "an end with another start time ends nothing", c.pid());
        bool ended = false;
        if (throughRecords) {
            const TProcess record(c.pid(), table);
            check(record.startTime() == c.startTime, "a record has the child's start time",
                  c.pid());
            ended = record.Terminate();
        } else {
            ended = table->terminate({c.pid(), c.startTime});
        }
        check(ended, "an end of a live child reports true", c.pid());
        check(c.process.awaitEnd(), "the ended child ends", c.pid());
        check(!table->terminate({c.pid(), c.startTime}), "an ended child is not ended again",
              c.pid());
        const auto e = table->lookup(c.pid());
        check(e && e->zombie, "an ended child that is not reaped is a zombie", c.pid());
    }
}

// One round on new children: `iterations` look-ups and details of each, and a tenth as many
// snapshots, which read all of /proc, from each thread.
void round(const std::shared_ptr<platform::ProcessTable> &table, const LongNamedSleep &longName,
           uint64_t ownStart, int iterations) {
    // Children start before any thread does: a fork in a process with threads is what TSan
    // watches least.
    std::vector<Child> kept, ending[2];
    for (int i = 0; i < 2; ++i) {
        kept.push_back(start(*table, nullptr));
        kept.push_back(start(*table, &longName));
        ending[i].push_back(start(*table, nullptr));
        ending[i].push_back(start(*table, &longName));
    }
    std::vector<const Child *> endingAll;
    for (const auto &list : ending)
        for (const Child &c : list)
            endingAll.push_back(&c);

    std::vector<std::thread> threads;
    const int snapshotIterations = std::max(1, iterations / 10);
    threads.emplace_back([&] { snapshots(*table, kept, endingAll, snapshotIterations); });
    threads.emplace_back([&] { lists(table, kept, snapshotIterations); });
    threads.emplace_back([&] { lookups(table, kept, ownStart, iterations); });
    threads.emplace_back([&] { lookups(table, kept, ownStart, iterations); });
    threads.emplace_back([&] { details(*table, kept, ownStart, iterations); });
    threads.emplace_back([&] { details(*table, kept, ownStart, iterations); });
    threads.emplace_back([&] { ends(table, ending[0], false); });
    threads.emplace_back([&] { ends(table, ending[1], true); });
    // As the window's thread asks for room, whatever the snapshots do meanwhile.
    threads.emplace_back([&] {
        for (int i = 0; i < iterations; ++i)
            table->makeRoom();
    });
    for (auto &t : threads)
        t.join();

    for (auto &list : ending)
        for (Child &c : list) {
            const int32_t pid = c.pid();
            check(ChildProcess::killedBySigkill(c.process.reap()), "an ended child was killed",
                  pid);
            check(!table->terminate({pid, c.startTime}), "a reaped child is not ended", pid);
            check(!table->details({pid, c.startTime}), "a reaped child has no details", pid);
        }
    for (const Child &c : kept)
        check(c.process.running(), "a child nobody ended lives on", c.pid());
}

} // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    const auto table = platform::makeProcFsTable();
    const LongNamedSleep longName;
    check(!longName.path().empty(), "a copy of sleep is made");
    const auto self = table->lookup(::getpid());
    check(self.has_value(), "the test finds itself");
    if (self && !longName.path().empty())
        for (int r = 0; r < rounds; ++r)
            round(table, longName, self->startTime, 40);
    std::printf("%d passed, %d failed\n", check.passed.load(), check.failed.load());
    return check.failed == 0 && check.passed > 0 ? 0 : 1;
}
