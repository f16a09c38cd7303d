// Refresh cost of the process list against the cost of reading the process table once.
//
// At three levels (the machine as it is, +1,000 and +4,000 idle child processes of this
// benchmark) it prints the median of many repetitions of:
//   floor    a naive reader: opendir /proc, open/read/close every PID/stat
//   list     TProcessList creation on the real /proc table
//   update   TForm1::UpdateProcessView() on a shown (offscreen) main window, nothing changed
//   update5  the same with 5% of the processes replaced since the last refresh
// each as milliseconds and as a ratio to the floor of its level, then the ratio of the +4,000
// level to the +1,000 level, the resident memory at +4,000 and the timer wake-ups of an idle
// main window.

#include "process/TProcessList.h"
#include "platform/procfs/ProcFsTable.h"
#include "ui/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Idle children of this process. Each dies with its parent (PR_SET_PDEATHSIG, which follows
// the forking thread, so they are only ever forked from the main thread); the ones still
// there are ended and reaped on every ordinary way out.
class Children {
public:
    Children() = default;
    Children(const Children &) = delete;
    Children &operator=(const Children &) = delete;
    ~Children() { endAll(); }

    std::size_t size() const { return pids_.size(); }

    bool start(std::size_t n) {
        const pid_t parent = ::getpid();
        for (std::size_t i = 0; i < n; ++i) {
            const pid_t pid = ::fork();
            if (pid < 0) {
                std::fprintf(stderr, "fork: %s\n", std::strerror(errno));
                return false;
            }
            if (pid == 0) {
                // Only async-signal-safe calls here: the parent may have threads.
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent)
                    ::_exit(0);
                for (;;)
                    ::pause();
            }
            pids_.push_back(pid);
        }
        return true;
    }

    // Ends `n` children picked at random, so their rows are spread over the list.
    void endSome(std::size_t n, std::mt19937 &rng) {
        n = std::min(n, pids_.size());
        std::vector<pid_t> victims;
        for (std::size_t i = 0; i < n; ++i) {
            std::uniform_int_distribution<std::size_t> pick(0, pids_.size() - 1);
            const std::size_t k = pick(rng);
            victims.push_back(pids_[k]);
            pids_[k] = pids_.back();
            pids_.pop_back();
        }
        reap(victims);
    }

    void endAll() {
        reap(pids_);
        pids_.clear();
    }

private:
    static void reap(const std::vector<pid_t> &pids) {
        for (pid_t p : pids)
            ::kill(p, SIGKILL);
        for (pid_t p : pids)
            while (::waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
            }
    }

    std::vector<pid_t> pids_;
};

// The floor: what reading every process's stat once costs, with no parsing and no records.
std::size_t naiveRead() {
    std::size_t count = 0;
    DIR *d = ::opendir("/proc");
    if (!d)
        return 0;
    char path[300];
    char buf[1024];
    while (const dirent *de = ::readdir(d)) {
        if (de->d_name[0] < '0' || de->d_name[0] > '9')
            continue;
        std::snprintf(path, sizeof path, "/proc/%s/stat", de->d_name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::read(fd, buf, sizeof buf) > 0)
            ++count;
        ::close(fd);
    }
    ::closedir(d);
    return count;
}

std::size_t processCount() {
    return naiveRead();
}

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A "Name:  value kB" line of a status file, or -1.
long statusField(const std::string &file, const char *name) {
    std::ifstream in(file);
    std::string line;
    const std::size_t len = std::strlen(name);
    while (std::getline(in, line))
        if (line.compare(0, len, name) == 0 && line.size() > len && line[len] == ':')
            return std::strtol(line.c_str() + len + 1, nullptr, 10);
    return -1;
}

// Voluntary context switches of one thread (`task` a TID) or of all threads ("*").
long voluntarySwitches(const std::string &task) {
    if (task != "*")
        return statusField("/proc/self/task/" + task + "/status", "voluntary_ctxt_switches");
    long sum = 0;
    DIR *d = ::opendir("/proc/self/task");
    if (!d)
        return -1;
    while (const dirent *de = ::readdir(d))
        if (de->d_name[0] >= '0' && de->d_name[0] <= '9')
            sum += voluntarySwitches(de->d_name);
    ::closedir(d);
    return sum;
}

struct Figures {
    std::string level;
    std::size_t procs = 0;
    std::size_t procsChanged = 0;
    double floor = 0, list = 0, update = 0, update5 = 0;
};

// Measures one level. The timed steps of one repetition run back to back, so a drift of the
// machine's speed hits all of them alike.
Figures measure(const std::string &level, TForm1 &w, Children &children, int reps,
                std::mt19937 &rng) {
    Figures f;
    f.level = level;
    const auto table = platform::makeProcFsTable();
    std::vector<double> floor, list, update, update5;

    w.UpdateProcessView();            // take up whatever changed before this level
    for (int r = -2; r < reps; ++r) { // two warm-up rounds
        auto t0 = Clock::now();
        const std::size_t n = naiveRead();
        const double tFloor = msSince(t0);

        std::optional<TProcessList> l;
        t0 = Clock::now();
        l.emplace(table);
        const double tList = msSince(t0);
        l.reset();

        t0 = Clock::now();
        w.UpdateProcessView();
        const double tUpdate = msSince(t0);

        if (r >= 0) {
            floor.push_back(tFloor);
            list.push_back(tList);
            update.push_back(tUpdate);
            f.procs = n;
        }
    }

    // 5% of the processes replaced between refreshes. Only children can be replaced, so a
    // level with too few of them gets the missing ones first.
    const std::size_t k = std::max<std::size_t>(1, (f.procs + 10) / 20);
    if (children.size() < k)
        children.start(k - children.size());
    w.UpdateProcessView();
    for (int r = -2; r < reps; ++r) {
        children.endSome(k, rng);
        children.start(k);
        const auto t0 = Clock::now();
        w.UpdateProcessView();
        const double t = msSince(t0);
        if (r >= 0)
            update5.push_back(t);
    }
    f.procsChanged = processCount();
    f.floor = median(floor);
    f.list = median(list);
    f.update = median(update);
    f.update5 = median(update5);
    return f;
}

// Runs the event loop for `seconds` without a timer of its own: another thread asks it to quit.
void runIdle(double seconds) {
    QEventLoop loop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    stopper.join();
}

// Resident memory of the real program started at the current level, after a few refreshes.
long programRss(const char *binary, double settleSeconds) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // kept across exec
        if (::getppid() != parent)
            ::_exit(127);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execl(binary, binary, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));
    const long rss = statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return rss;
}

void printRow(const Figures &f) {
    std::printf("%-8s %6zu %6zu %9.2f %9.2f %5.2fx %9.2f %5.2fx %9.2f %5.2fx\n", f.level.c_str(),
                f.procs, f.procsChanged, f.floor, f.list, f.list / f.floor, f.update,
                f.update / f.floor, f.update5, f.update5 / f.floor);
}

// The table of figures at the three levels, then the resident memory at the last one.
bool measureLevels(TForm1 &w, Children &children, int reps, const char *program) {
    std::mt19937 rng(7);
    std::printf("%d repetitions per figure, median; ms and ratio to the floor of the level\n",
                reps);
    std::printf("%-8s %6s %6s %9s %9s %6s %9s %6s %9s %6s\n", "level", "procs", "procs5", "floor",
                "list", "", "update", "", "update5%", "");
    std::vector<Figures> all;
    for (const auto &[name, target] :
         {std::pair<const char *, std::size_t>{"machine", 0}, {"+1000", 1000}, {"+4000", 4000}}) {
        if (children.size() < target && !children.start(target - children.size()))
            return false;
        all.push_back(measure(name, w, children, reps, rng));
        printRow(all.back());
        std::fflush(stdout);
    }
    const Figures &a = all[1], &b = all[2];
    std::printf("%-8s %6s %6s %9.2fx %8.2fx %6s %8.2fx %6s %8.2fx\n", "4000/1000", "", "",
                b.floor / a.floor, b.list / a.list, "", b.update / a.update, "",
                b.update5 / a.update5);

    QCoreApplication::processEvents();
    const long selfRss = statusField("/proc/self/status", "VmRSS");
    std::printf("\nresident memory at +4000 (%zu processes):\n", processCount());
    std::printf("  this benchmark, shown offscreen main window after a refresh: %.1f MiB\n",
                selfRss / 1024.0);
    if (program && *program && ::access(program, X_OK) == 0) {
        const long rss = programRss(program, 3.5);
        std::printf("  %s (offscreen, 3.5 s after start): %.1f MiB\n", program, rss / 1024.0);
    }
    std::fflush(stdout);
    children.endAll();
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    int reps = 31;
    bool wakeups = true;
    bool levels = true;
    const char *program = WENDRIX_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--reps" && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (a == "--no-wakeups")
            wakeups = false;
        else if (a == "--wakeups-only")
            levels = false;
        else if (a == "--program" && i + 1 < argc)
            program = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: %s [--reps N] [--no-wakeups | --wakeups-only] [--program PATH]\n",
                         argv[0]);
            return 2;
        }
    }

    QApplication app(argc, argv);
    Children children;

    TForm1 w(platform::makeProcFsTable());
    w.UpdateTime->stop(); // refreshes here are the benchmark's own
    w.show();
    QCoreApplication::processEvents();

    if (levels && !measureLevels(w, children, reps, program))
        return 1;

    if (wakeups) {
        // Wake-ups of the idle window: every time the main thread sleeps and wakes is one
        // voluntary context switch, so the count is an upper bound of the event loop's
        // wake-ups (it also counts waits for Qt's painting threads after a refresh changed a
        // row). Leaving the loop is one wake-up of the measurement's own.
        constexpr double kSeconds = 10;
        int ticks = 0;
        QObject::connect(w.UpdateTime, &QTimer::timeout, [&] { ++ticks; });
        std::printf("\nidle main window at %zu processes, %.0f s in the event loop:\n",
                    processCount(), kSeconds);
        const std::string mainThread = std::to_string(::gettid());
        for (QAction *entry : {w.ViewUpdateTimeStoppedItem, w.ViewUpdateTimeNormalItem}) {
            entry->trigger();
            runIdle(1); // what the levels before left pending (paints, ended children)
            ticks = 0;
            const long m0 = voluntarySwitches(mainThread), p0 = voluntarySwitches("*");
            runIdle(kSeconds);
            const long m1 = voluntarySwitches(mainThread), p1 = voluntarySwitches("*");
            std::printf("  %-12s (%4d ms): %3d timer ticks, %3ld voluntary context switches of "
                        "the main thread, %3ld of all threads\n",
                        entry->text().toStdString().c_str(), w.UpdateTime->Interval(), ticks,
                        m1 - m0, p1 - p0);
        }
    }
    return 0;
}
