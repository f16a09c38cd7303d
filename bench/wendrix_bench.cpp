// Refresh cost of the process list against the cost of reading the process table once.
//
// At three levels (the machine as it is, +1,000 and +4,000 idle child processes of this
// benchmark) it prints the median of many repetitions of:
//   floor    a naive reader: opendir /proc, open/read/close every PID/stat
//   list     TProcessList creation on the real /proc table
//   update   TForm1::UpdateProcessView() on a shown (offscreen) main window, nothing changed
//   update5  the same with 5% of the processes replaced since the last refresh
//   layout5  what the window's event loop then does with those changes: lay out and paint
// each as milliseconds and as a ratio to the floor of its level, then the ratio of the +4,000
// level to the +1,000 level, the resident memory at +4,000 and the timer wake-ups of an idle
// main window.
//
// With an X server (DISPLAY set), at +1,000 and +4,000 it also measures the real program as a
// system monitor would see it: the CPU time (run time of all threads) of `wendrix` and of
// htop, each refreshing once a second for 20 s, per refresh, against the CPU time of one naive
// read. At +4,000 it measures the main thread of a main window refreshing every 300 ms: the gaps
// between the firings of a 1 ms timer, with reads on the window's thread and in the background.

#include "platform/procfs/ProcFsTable.h"
#include "process/TProcessList.h"
#include "ui/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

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
#include <pty.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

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
    double floor = 0, list = 0, update = 0, update5 = 0, layout5 = 0;
};

// Measures one level. The timed steps of one repetition run back to back, so a drift of the
// machine's speed hits all of them alike.
Figures measure(const std::string &level, TForm1 &w, Children &children, int reps,
                std::mt19937 &rng) {
    Figures f;
    f.level = level;
    const auto table = platform::makeProcFsTable();
    std::vector<double> floor, list, update, update5, layout5;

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
        auto t0 = Clock::now();
        w.UpdateProcessView();
        const double t = msSince(t0);
        t0 = Clock::now();
        QCoreApplication::processEvents();
        w.ProcessView->viewport()->repaint();
        const double tLayout = msSince(t0);
        if (r >= 0) {
            update5.push_back(t);
            layout5.push_back(tLayout);
        }
    }
    f.procsChanged = processCount();
    f.floor = median(floor);
    f.list = median(list);
    f.update = median(update);
    f.update5 = median(update5);
    f.layout5 = median(layout5);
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

// The environment of this process with `overrides` ("NAME=value") put in, ready for execve.
class Environment {
public:
    explicit Environment(const std::vector<std::string> &overrides) : strings_(overrides) {
        for (char **e = environ; *e; ++e) {
            const std::string var = *e;
            const std::string name = var.substr(0, var.find('=') + 1);
            bool replaced = false;
            for (const auto &o : overrides)
                replaced = replaced || o.compare(0, name.size(), name) == 0;
            if (!replaced)
                strings_.push_back(var);
        }
        for (auto &v : strings_)
            pointers_.push_back(v.data());
        pointers_.push_back(nullptr);
    }
    char **get() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char *> pointers_;
};

// A program of the comparison, started by this benchmark and ended with it.
class Program {
public:
    Program() = default;
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    ~Program() { stop(); }

    // Starts `argv` with its output thrown away; `terminal`: on a pseudo-terminal of its own
    // (160 x 50), whose output a thread of this benchmark reads and drops.
    bool start(std::vector<std::string> argv, const std::vector<std::string> &env, bool terminal) {
        Environment environment(env);
        std::vector<char *> args;
        for (auto &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        const pid_t parent = ::getpid();
        int master = -1;
        winsize size{};
        size.ws_row = 50;
        size.ws_col = 160;
        const pid_t pid = terminal ? ::forkpty(&master, nullptr, nullptr, &size) : ::fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            // Only async-signal-safe calls here: the parent has threads.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            if (!terminal) {
                const int devnull = ::open("/dev/null", O_RDWR);
                if (devnull >= 0) {
                    ::dup2(devnull, 0);
                    ::dup2(devnull, 1);
                    ::dup2(devnull, 2);
                }
            }
            ::execve(args[0], args.data(), environment.get());
            ::_exit(127);
        }
        pid_ = pid;
        if (master >= 0) {
            master_ = master;
            drain_ = std::thread([master] {
                char buf[65536];
                while (::read(master, buf, sizeof buf) > 0 || errno == EINTR) {
                }
            });
        }
        return true;
    }

    pid_t pid() const { return pid_; }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (drain_.joinable())
            drain_.join(); // the terminal reads EIO once its program is gone
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    std::thread drain_;
};

// User plus system time of all threads of a process, in ms, as the kernel samples it at its
// ticks; -1 once it is gone.
double statCpuMs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // After the name: field 3 (state) on; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    std::size_t i = close + 2;
    while (i < text.size()) {
        const std::size_t j = text.find(' ', i);
        fields.push_back(text.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos)
            break;
        i = j + 1;
    }
    if (fields.size() < 13)
        return -1;
    const double ticks =
        std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr);
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The time all threads of a process ran, in ms, to the nanosecond (the tick-sampled figures of
// the stat file can be several ms per refresh off for a thread that runs briefly once a second).
double cpuMs(pid_t pid) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = ::opendir(task.c_str());
    if (!d)
        return -1;
    double ns = 0;
    bool any = false;
    while (const dirent *de = ::readdir(d)) {
        if (de->d_name[0] < '0' || de->d_name[0] > '9')
            continue;
        std::ifstream in(task + "/" + de->d_name + "/schedstat");
        double run = 0;
        if (in >> run) {
            ns += run;
            any = true;
        }
    }
    ::closedir(d);
    return any ? ns / 1e6 : statCpuMs(pid);
}

double threadCpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// CPU time of one naive read, median.
double floorCpuMs(int reps) {
    std::vector<double> v;
    for (int r = -2; r < reps; ++r) {
        const double t0 = threadCpuMs();
        naiveRead();
        if (r >= 0)
            v.push_back(threadCpuMs() - t0);
    }
    return median(v);
}

struct ProgramCost {
    double msPerRefresh = -1;
    double rssMiB = -1;
};

constexpr double kProgramSettle = 4;   // start-up and first fill, not counted
constexpr double kProgramSeconds = 20; // at one refresh a second

// CPU per refresh of a program that refreshes once a second, and its resident memory at the end.
ProgramCost measureProgram(std::vector<std::string> argv, const std::vector<std::string> &env,
                           bool terminal, double seconds = kProgramSeconds) {
    ProgramCost cost;
    if (::access(argv[0].c_str(), X_OK) != 0)
        return cost;
    Program p;
    if (!p.start(std::move(argv), env, terminal))
        return cost;
    std::this_thread::sleep_for(std::chrono::duration<double>(kProgramSettle));
    const double c0 = cpuMs(p.pid());
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double c1 = cpuMs(p.pid());
    seconds = msSince(t0) / 1000.0;
    const long rss = statusField("/proc/" + std::to_string(p.pid()) + "/status", "VmRSS");
    if (c0 < 0 || c1 < 0)
        return cost;
    cost.msPerRefresh = (c1 - c0) / seconds;
    cost.rssMiB = rss / 1024.0;
    return cost;
}

struct ProgramFigures {
    std::string level;
    std::size_t procs = 0;
    double floorCpu = 0;
    ProgramCost wendrix, baseline, htop;
};

// Finds a program on PATH.
std::string onPath(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t i = 0;
    while (i <= dirs.size()) {
        const std::size_t j = std::min(dirs.find(':', i), dirs.size());
        const std::string candidate = dirs.substr(i, j - i) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        i = j + 1;
    }
    return {};
}

ProgramFigures measurePrograms(const std::string &level, const char *program,
                               const char *baseline) {
    ProgramFigures f;
    f.level = level;
    f.procs = processCount();
    f.floorCpu = floorCpuMs(31);
    // The program on the X server; this benchmark's own window stays offscreen.
    const std::vector<std::string> xcb = {"QT_QPA_PLATFORM=xcb"};
    if (baseline && *baseline) {
        // Half the time each, in the order A B B A, so a drift of the machine hits both alike.
        const double half = kProgramSeconds / 2;
        const ProgramCost a1 = measureProgram({program}, xcb, false, half);
        const ProgramCost b1 = measureProgram({baseline}, xcb, false, half);
        const ProgramCost b2 = measureProgram({baseline}, xcb, false, half);
        const ProgramCost a2 = measureProgram({program}, xcb, false, half);
        f.wendrix = {(a1.msPerRefresh + a2.msPerRefresh) / 2, a2.rssMiB};
        f.baseline = {(b1.msPerRefresh + b2.msPerRefresh) / 2, b2.rssMiB};
    } else {
        f.wendrix = measureProgram({program}, xcb, false);
    }
    const std::string htop = onPath("htop");
    if (!htop.empty()) {
        // A configuration of its own: htop's defaults, whatever the user set.
        char home[] = "/tmp/wendrix-bench-htop-XXXXXX";
        if (::mkdtemp(home)) {
            f.htop = measureProgram(
                {htop, "-d", "10"},
                {"TERM=xterm", std::string("HOME=") + home, std::string("XDG_CONFIG_HOME=") + home},
                true);
            std::string rm = std::string("rm -rf ") + home;
            if (std::system(rm.c_str()) != 0)
                std::fprintf(stderr, "cannot remove %s\n", home);
        }
    }
    f.procs = std::max(f.procs, processCount());
    return f;
}

void printProgramTable(const std::vector<ProgramFigures> &all, bool baseline) {
    std::printf("\nwhole program, refreshing every 1 s, CPU time (run time of all threads, "
                "schedstat) per refresh over %.0f s, ms;\nfloor: CPU time of one naive read; "
                "ratios to the floor, and wendrix to htop\n",
                kProgramSeconds);
    std::printf("%-8s %6s %8s %16s", "level", "procs", "floor", "wendrix");
    if (baseline)
        std::printf(" %16s", "baseline");
    std::printf(" %16s %13s\n", "htop", "wendrix/htop");
    for (const auto &f : all) {
        std::printf("%-8s %6zu %8.2f %8.2f (%4.2fx)", f.level.c_str(), f.procs, f.floorCpu,
                    f.wendrix.msPerRefresh, f.wendrix.msPerRefresh / f.floorCpu);
        if (baseline)
            std::printf(" %8.2f (%4.2fx)", f.baseline.msPerRefresh,
                        f.baseline.msPerRefresh / f.floorCpu);
        std::printf(" %8.2f (%4.2fx) %13.2f\n", f.htop.msPerRefresh,
                    f.htop.msPerRefresh / f.floorCpu, f.wendrix.msPerRefresh / f.htop.msPerRefresh);
    }
    if (all.size() == 2) {
        std::printf("%-8s %6s %7.2fx %7.2fx", "4000/1000", "", all[1].floorCpu / all[0].floorCpu,
                    all[1].wendrix.msPerRefresh / all[0].wendrix.msPerRefresh);
        if (baseline)
            std::printf(" %16.2fx", all[1].baseline.msPerRefresh / all[0].baseline.msPerRefresh);
        std::printf(" %8.2fx\n", all[1].htop.msPerRefresh / all[0].htop.msPerRefresh);
        const auto &b = all[1];
        std::printf("resident memory at +4000 at the end of a run on the X server: wendrix "
                    "%.1f MiB",
                    b.wendrix.rssMiB);
        if (baseline)
            std::printf(", baseline %.1f MiB", b.baseline.rssMiB);
        std::printf(", htop %.1f MiB\n", b.htop.rssMiB);
    }
    std::fflush(stdout);
}

// Gaps between the firings of a 1 ms timer on the main thread while `w` refreshes every 300 ms.
void measureGaps(TForm1 &w, const char *what) {
    constexpr double kSeconds = 10;
    w.ViewUpdateTimeHighItem->trigger();
    std::vector<double> gaps;
    gaps.reserve(20000);
    QElapsedTimer clock;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        gaps.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        clock.restart();
    });
    runIdle(1);
    clock.start();
    probe.start(1);
    runIdle(kSeconds);
    probe.stop();
    w.ViewUpdateTimeStoppedItem->trigger();
    if (gaps.size() < 2)
        return;
    gaps.erase(gaps.begin()); // from the start of the probe
    std::sort(gaps.begin(), gaps.end());
    const double p99 = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
    std::printf("  %-36s median %6.2f  p99 %7.2f  longest %7.2f ms (%zu gaps)\n", what,
                median(gaps), p99, gaps.back(), gaps.size());
    std::fflush(stdout);
}

void printRow(const Figures &f) {
    std::printf("%-8s %6zu %6zu %9.2f %9.2f %5.2fx %9.2f %5.2fx %9.2f %5.2fx %9.2f %5.2fx\n",
                f.level.c_str(), f.procs, f.procsChanged, f.floor, f.list, f.list / f.floor,
                f.update, f.update / f.floor, f.update5, f.update5 / f.floor, f.layout5,
                f.layout5 / f.floor);
}

// The table of figures at the three levels, then the resident memory at the last one.
bool measureLevels(TForm1 &w, Children &children, int reps, const char *program,
                   const char *baseline) {
    const bool x11 = std::getenv("DISPLAY") && program && *program;
    std::vector<ProgramFigures> programs;
    std::mt19937 rng(7);
    std::printf("%d repetitions per figure, median; ms and ratio to the floor of the level\n",
                reps);
    std::printf("%-8s %6s %6s %9s %9s %6s %9s %6s %9s %6s %9s %6s\n", "level", "procs", "procs5",
                "floor", "list", "", "update", "", "update5%", "", "layout5%", "");
    std::vector<Figures> all;
    for (const auto &[name, target] :
         {std::pair<const char *, std::size_t>{"machine", 0}, {"+1000", 1000}, {"+4000", 4000}}) {
        if (children.size() < target && !children.start(target - children.size()))
            return false;
        all.push_back(measure(name, w, children, reps, rng));
        printRow(all.back());
        std::fflush(stdout);
        if (x11 && target > 0)
            programs.push_back(measurePrograms(name, program, baseline));
    }
    const Figures &a = all[1], &b = all[2];
    std::printf("%-8s %6s %6s %9.2fx %8.2fx %6s %8.2fx %6s %8.2fx %6s %8.2fx\n", "4000/1000", "",
                "", b.floor / a.floor, b.list / a.list, "", b.update / a.update, "",
                b.update5 / a.update5, "", b.layout5 / a.layout5);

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

    if (x11)
        printProgramTable(programs, baseline && *baseline);
    else
        std::printf("\nno X server (DISPLAY): the whole program and htop are not measured\n");

    std::printf("\nmain thread at %zu processes, refreshing every 300 ms, gaps between the "
                "firings of a 1 ms timer over 10 s:\n",
                processCount());
    {
        TForm1 here(platform::makeProcFsTable());
        here.show();
        QCoreApplication::processEvents();
        measureGaps(here, "reads on the window's thread:");
    }
    measureGaps(w, "reads in the background:");
    children.endAll();
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    int reps = 31;
    bool wakeups = true;
    bool levels = true;
    const char *program = WENDRIX_PROGRAM;
    const char *baseline = nullptr;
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
        else if (a == "--baseline" && i + 1 < argc)
            baseline = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: %s [--reps N] [--no-wakeups | --wakeups-only] [--program PATH] "
                         "[--baseline PATH]\n",
                         argv[0]);
            return 2;
        }
    }

    QApplication app(argc, argv);
    Children children;

    TForm1 w(platform::makeProcFsTable(), TForm1::Reads::InBackground);
    w.UpdateTime->stop(); // refreshes here are the benchmark's own
    w.show();
    QCoreApplication::processEvents();

    if (levels && !measureLevels(w, children, reps, program, baseline))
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
