// Refresh cost of the real program against a naive reader and htop, each run as it is used.
//
// First the start-up: fork and exec to a shown, filled window, against a bare Qt Widgets list
// of 300 rows, on an X server and openbox of its own.
//
// At each load (+1,000 and +4,000 idle child processes of this benchmark, +4,000 with every
// program started with a soft open-files limit of 1,024, and +1,000 beside 50 short-lived
// processes a second) it runs, one after the other:
//   floor    wendrix_naive_reader: once a second opendir /proc, open/read/close every PID/stat
//   wendrix  the real program on the X server, refreshing once a second (its default)
//   htop     `htop -d 10` in a 160x50 tmux window (or on a pseudo-terminal of its own), fresh HOME
// and takes the CPU time of each, the run time of all its threads from schedstat, per second
// (one refresh), over a window after its start-up. Each figure is the median of a few such runs
// with their spread; the ratios are taken within each run. Of wendrix it also gives the main
// thread's share (the thread whose TID is the PID) and its resident memory.
//
// Then, in this process, a main window refreshing every 300 ms at +16,000: the gaps between the
// firings of a 1 ms timer on its thread; and the timer wake-ups of an idle main window.
// `--in-process` adds the older table of single steps timed in a tight loop.

#include "FirstPaint.h"
#include "NaiveRead.h"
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
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Set by SIGINT, SIGTERM and SIGHUP: every wait of the benchmark then ends by throwing
// Interrupted, so the destructors end and reap what was started.
volatile std::sig_atomic_t gInterrupted = 0;
struct Interrupted {};

void onSignal(int) {
    gInterrupted = 1;
}

void checkInterrupted() {
    if (gInterrupted)
        throw Interrupted{};
}

void sleepFor(double seconds) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        checkInterrupted();
        const Clock::duration left = end - Clock::now();
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), left));
    }
    checkInterrupted();
}

// Idle children of this process. Each dies with its parent (PR_SET_PDEATHSIG, which follows
// the forking thread, so they are only ever forked from the main thread); the ones still
// there are ended and reaped on every way out that unwinds.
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
            checkInterrupted();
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

    // Grows or shrinks to `n`.
    bool resize(std::size_t n) {
        if (pids_.size() > n) {
            std::vector<pid_t> gone(pids_.begin() + static_cast<std::ptrdiff_t>(n), pids_.end());
            pids_.resize(n);
            reap(gone);
            return true;
        }
        return start(n - pids_.size());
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

// Short-lived children at a steady rate, as a desktop hands out PIDs every second (shells,
// scripts, helpers): each sleeps `lifetime` and exits. A thread of its own forks them on an
// absolute deadline and reaps them; PR_SET_PDEATHSIG follows that thread, which reaps every one
// before it ends.
class Churn {
public:
    Churn() = default;
    Churn(const Churn &) = delete;
    Churn &operator=(const Churn &) = delete;
    ~Churn() { stop(); }

    void start(double perSecond, std::chrono::milliseconds lifetime) {
        stop();
        stop_ = false;
        started_ = 0;
        since_ = Clock::now();
        thread_ = std::thread([this, perSecond, lifetime] { loop(perSecond, lifetime); });
    }

    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    // Children started per second since `start`.
    double rate() const {
        const double s = std::chrono::duration<double>(Clock::now() - since_).count();
        return s > 0 ? static_cast<double>(started_.load()) / s : 0;
    }

private:
    void loop(double perSecond, std::chrono::milliseconds lifetime) {
        const pid_t parent = ::getpid();
        const timespec life{static_cast<time_t>(lifetime.count() / 1000),
                            static_cast<long>(lifetime.count() % 1000) * 1000000L};
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / perSecond));
        std::vector<pid_t> live;
        auto next = Clock::now();
        while (!stop_ && !gInterrupted) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                // Only async-signal-safe calls here: the parent has threads.
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent)
                    ::_exit(0);
                ::nanosleep(&life, nullptr);
                ::_exit(0);
            }
            if (pid > 0) {
                live.push_back(pid);
                ++started_;
            }
            live.erase(std::remove_if(live.begin(), live.end(),
                                      [](pid_t p) { return ::waitpid(p, nullptr, WNOHANG) != 0; }),
                       live.end());
            next += period;
            if (Clock::now() > next + period) // fell behind (a busy machine): no burst after it
                next = Clock::now();
            std::this_thread::sleep_until(next);
        }
        for (pid_t p : live)
            ::kill(p, SIGKILL);
        for (pid_t p : live)
            while (::waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
            }
    }

    std::thread thread_;
    std::atomic<bool> stop_{true};
    std::atomic<std::size_t> started_{0};
    Clock::time_point since_;
};

// A directory of its own under /tmp, removed with everything in it.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/wendrix-bench-XXXXXX";
        if (::mkdtemp(name))
            path_ = name;
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir() {
        if (path_.empty())
            return;
        const std::string rm = "rm -rf '" + path_ + "'";
        if (std::system(rm.c_str()) != 0)
            std::fprintf(stderr, "cannot remove %s\n", path_.c_str());
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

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

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

// The PID most recently handed out on the machine (threads included), from /proc/loadavg.
long lastPid() {
    const std::string s = readFile("/proc/loadavg");
    const std::size_t sp = s.rfind(' ');
    return sp == std::string::npos ? -1 : std::strtol(s.c_str() + sp + 1, nullptr, 10);
}

long readLong(const char *path) {
    return std::strtol(readFile(path).c_str(), nullptr, 10);
}

// Tasks (processes and threads) that exist now, from /proc/loadavg ("running/total").
long taskCount() {
    const std::string s = readFile("/proc/loadavg");
    const std::size_t slash = s.find('/');
    return slash == std::string::npos ? -1 : std::strtol(s.c_str() + slash + 1, nullptr, 10);
}

// --- Programs of the comparison ---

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

struct Launch {
    std::vector<std::string> argv;
    std::vector<std::string> env; // put into this process's environment
    bool terminal = false;        // a 160x50 pseudo-terminal of its own, drained by a thread
    long nofileSoft = -1;         // soft open-files limit set before exec; -1: inherited
    bool captureOutput = false;   // standard output to a pipe, for `Program::output()`
};

// A program started by this benchmark: it dies with it (PR_SET_PDEATHSIG, kept across exec),
// and is killed and reaped when this object goes.
class Program {
public:
    Program() = default;
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    ~Program() { stop(); }

    bool start(Launch l) {
        Environment environment(l.env);
        std::vector<char *> args;
        for (auto &a : l.argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        rlimit nofile{};
        ::getrlimit(RLIMIT_NOFILE, &nofile);
        if (l.nofileSoft >= 0)
            nofile.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(l.nofileSoft), nofile.rlim_max);
        int out[2] = {-1, -1};
        if (l.captureOutput && ::pipe2(out, O_CLOEXEC) != 0)
            return false;
        const pid_t parent = ::getpid();
        int master = -1;
        winsize size{};
        size.ws_row = 50;
        size.ws_col = 160;
        const pid_t pid = l.terminal ? ::forkpty(&master, nullptr, nullptr, &size) : ::fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            // Only async-signal-safe calls here: the parent has threads.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            ::setrlimit(RLIMIT_NOFILE, &nofile);
            if (!l.terminal) {
                const int devnull = ::open("/dev/null", O_RDWR);
                if (devnull >= 0) {
                    ::dup2(devnull, 0);
                    ::dup2(out[1] >= 0 ? out[1] : devnull, 1);
                    ::dup2(devnull, 2);
                }
            }
            ::execve(args[0], args.data(), environment.get());
            ::_exit(127);
        }
        pid_ = pid;
        if (out[1] >= 0) {
            ::close(out[1]);
            out_ = out[0];
        }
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

    // A line the running program (started with `captureOutput`) wrote, without its newline;
    // empty if none came within `timeout` seconds.
    std::string readLine(double timeout) {
        std::string line;
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(timeout));
        pollfd fd{out_, POLLIN, 0};
        while (out_ >= 0 && Clock::now() < end && !gInterrupted) {
            if (::poll(&fd, 1, 50) <= 0)
                continue;
            char ch;
            const ssize_t n = ::read(out_, &ch, 1);
            if (n == 0 || (n < 0 && errno != EINTR))
                break;
            if (n == 1 && ch == '\n')
                return line;
            if (n == 1)
                line += ch;
        }
        return {};
    }

    bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    // Waits for the end of a program started with `captureOutput` and gives what it wrote, or
    // nothing if it failed.
    std::optional<std::string> output() {
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) != 0;)
            if (n > 0)
                text.append(buf, static_cast<std::size_t>(n));
            else if (errno != EINTR)
                break;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return std::nullopt;
        return text;
    }

    // SIGTERM first, so that a server removes its lock and socket; SIGKILL after `patience`.
    void terminate(double patience) {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(patience));
            while (Clock::now() < end) {
                const pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
                if (r == pid_ || (r < 0 && errno != EINTR)) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        stop();
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        if (drain_.joinable())
            drain_.join(); // the terminal reads EIO once its program is gone
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
        if (out_ >= 0)
            ::close(out_);
        out_ = -1;
    }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    int out_ = -1;
    std::thread drain_;
};

// Runs a short command to its end; its output if it succeeded.
std::optional<std::string> runCommand(Launch l) {
    l.captureOutput = true;
    Program p;
    if (!p.start(std::move(l)))
        return std::nullopt;
    return p.output();
}

// User plus system time of all threads of a process, in ms, as the kernel samples it at its
// ticks; -1 once it is gone.
double statCpuMs(pid_t pid) {
    const std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // After the name: field 3 (state) on; utime and stime are fields 14 and 15.
    std::istringstream in(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && in >> field; ++i)
        if (i >= 14)
            ticks += std::strtod(field.c_str(), nullptr);
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The time one thread ran, in ms, to the nanosecond; -1 if it is gone.
double threadRunMs(const std::string &taskDir) {
    std::ifstream in(taskDir + "/schedstat");
    double run = 0;
    return in >> run ? run / 1e6 : -1;
}

// The time all threads of a process ran, in ms, to the nanosecond (the tick-sampled figures of
// the stat file can be several ms per refresh off for a thread that runs briefly once a second).
double cpuMs(pid_t pid) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = ::opendir(task.c_str());
    if (!d)
        return -1;
    double ms = 0;
    bool any = false;
    while (const dirent *de = ::readdir(d)) {
        if (de->d_name[0] < '0' || de->d_name[0] > '9')
            continue;
        const double run = threadRunMs(task + "/" + de->d_name);
        if (run >= 0) {
            ms += run;
            any = true;
        }
    }
    ::closedir(d);
    return any ? ms : statCpuMs(pid);
}

// The main thread of a process: the one whose TID is its PID.
double mainThreadMs(pid_t pid) {
    const std::string p = std::to_string(pid);
    return threadRunMs("/proc/" + p + "/task/" + p);
}

// What one program cost, per second of the window: at one refresh a second, per refresh.
struct Cost {
    double ms = -1;            // all threads
    double mainMs = -1;        // the thread whose TID is the PID
    double rssMiB = -1;        // at the end of the window
    double pidsPerSecond = -1; // PIDs handed out on the machine meanwhile (threads included)
    std::size_t procsLo = 0, procsHi = 0; // processes on the machine at its start and end
    bool ok() const { return ms >= 0; }
};

// Measures a running program over `seconds` after `settle` seconds.
Cost measureRunning(Program &p, pid_t pid, double settle, double seconds) {
    Cost cost;
    sleepFor(settle);
    const std::size_t n0 = processCount();
    const double c0 = cpuMs(pid), m0 = mainThreadMs(pid);
    const long pid0 = lastPid();
    const auto t0 = Clock::now();
    sleepFor(seconds);
    const double c1 = cpuMs(pid), m1 = mainThreadMs(pid);
    const long pid1 = lastPid();
    const double s = msSince(t0) / 1000.0;
    const std::size_t n1 = processCount();
    const long rss = statusField("/proc/" + std::to_string(pid) + "/status", "VmRSS");
    if (c0 < 0 || c1 < 0 || !p.alive())
        return cost;
    cost.ms = (c1 - c0) / s;
    if (m0 >= 0 && m1 >= 0)
        cost.mainMs = (m1 - m0) / s;
    cost.rssMiB = rss / 1024.0;
    cost.procsLo = std::min(n0, n1);
    cost.procsHi = std::max(n0, n1);
    const long pidMax = readLong("/proc/sys/kernel/pid_max");
    if (pid0 > 0 && pid1 > 0 && pidMax > 0)
        cost.pidsPerSecond = static_cast<double>((pid1 - pid0 + pidMax) % pidMax) / s;
    return cost;
}

constexpr double kProgramSettle = 3.5; // start-up and first fill, not counted
constexpr double kFloorSettle = 2.5;   // between two reads

Cost measureProgram(Launch l, double seconds, double settle = kProgramSettle) {
    if (::access(l.argv[0].c_str(), X_OK) != 0)
        return {};
    Program p;
    if (!p.start(std::move(l)))
        return {};
    return measureRunning(p, p.pid(), settle, seconds);
}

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

// htop with a configuration of its own (its defaults, whatever the user set), as a person runs
// it: in a 160x50 tmux window, the tmux server of this run being a child of this benchmark
// (`-D`, not a daemon), its socket in the fresh HOME. `pty`: on a pseudo-terminal of its own
// instead, whose output is read and dropped.
Cost measureHtop(bool pty, long nofileSoft, double seconds) {
    const std::string htop = onPath("htop");
    const std::string tmux = onPath("tmux");
    if (htop.empty() || (!pty && tmux.empty()))
        return {};
    TempDir home;
    if (home.path().empty())
        return {};
    std::vector<std::string> env = {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path()};
    if (pty) {
        env.push_back("TERM=xterm");
        return measureProgram({{htop, "-d", "10"}, env, true, nofileSoft}, seconds);
    }
    const std::string socket = home.path() + "/tmux";
    Program server;
    if (!server.start({{tmux, "-S", socket, "-f", "/dev/null", "-D"}, env, false, nofileSoft}))
        return {};
    struct stat st {};
    for (int i = 0; i < 100 && ::stat(socket.c_str(), &st) != 0; ++i)
        sleepFor(0.05);
    const auto tmuxCommand = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {tmux, "-S", socket});
        return runCommand({args, env});
    };
    if (!tmuxCommand(
            {"new-session", "-d", "-x", "160", "-y", "50", "-s", "bench", "--", htop, "-d", "10"}))
        return {};
    const auto pane = tmuxCommand({"display-message", "-p", "-t", "bench", "#{pane_pid}"});
    const pid_t pid = pane ? static_cast<pid_t>(std::strtol(pane->c_str(), nullptr, 10)) : 0;
    Cost cost;
    if (pid > 0 && readFile("/proc/" + std::to_string(pid) + "/comm") == "htop\n") {
        cost = measureRunning(server, pid, kProgramSettle, seconds);
        ::kill(pid, SIGKILL); // a grandchild: this process is its subreaper once tmux is gone
    }
    tmuxCommand({"kill-server"});
    server.stop();
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
    return cost;
}

// How many of the rows on the main window's first screen change per second on the machine as it
// is: once a second, the first `rows` processes by PID, and which of them are new or have
// another name, thread count or priority than a second before. The list shows these fields and
// is sorted by PID, so this is what its main thread has to repaint. Reads only; starts nothing.
class TopRowsWatch {
public:
    explicit TopRowsWatch(std::size_t rows) : rows_(rows) {
        thread_ = std::thread([this] { loop(); });
    }
    TopRowsWatch(const TopRowsWatch &) = delete;
    TopRowsWatch &operator=(const TopRowsWatch &) = delete;
    ~TopRowsWatch() { finish(); }

    // Rows changed per second since the start; -1 before two samples.
    double finish() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return samples_ > 1 ? static_cast<double>(changed_) / static_cast<double>(samples_ - 1)
                            : -1;
    }

private:
    // The first `rows_` processes by PID, each with its name, priority and thread count.
    std::map<long, std::string> sample() const {
        std::vector<long> pids;
        if (DIR *d = ::opendir("/proc")) {
            while (const dirent *de = ::readdir(d))
                if (de->d_name[0] >= '1' && de->d_name[0] <= '9')
                    pids.push_back(std::strtol(de->d_name, nullptr, 10));
            ::closedir(d);
        }
        const std::size_t n = std::min(rows_, pids.size());
        std::partial_sort(pids.begin(), pids.begin() + static_cast<std::ptrdiff_t>(n), pids.end());
        std::map<long, std::string> rows;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string stat = readFile("/proc/" + std::to_string(pids[i]) + "/stat");
            const std::size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos)
                continue;
            // Fields 3 to 20 after the name: priority is 18, num_threads 20.
            std::istringstream in(stat.substr(close + 2));
            std::string field, shown = stat.substr(open, close - open + 1);
            for (int f = 3; f <= 20 && in >> field; ++f)
                if (f == 18 || f == 20)
                    shown += " " + field;
            rows[pids[i]] = shown;
        }
        return rows;
    }

    void loop() {
        std::map<long, std::string> last;
        auto next = Clock::now();
        while (!stop_ && !gInterrupted) {
            std::map<long, std::string> now = sample();
            if (samples_ > 0)
                for (const auto &[pid, shown] : now) {
                    const auto it = last.find(pid);
                    changed_ += it == last.end() || it->second != shown;
                }
            ++samples_;
            last = std::move(now);
            next += std::chrono::seconds(1);
            while (!stop_ && !gInterrupted && Clock::now() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::size_t rows_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::size_t samples_ = 0, changed_ = 0;
};

// The rows the main window shows at its first size (doc/wendrix.png).
constexpr std::size_t kTopRows = 27;

// --- Figures ---

// Median and spread of a few runs; runs that failed (negative) are left out.
struct Spread {
    double med = NAN, lo = NAN, hi = NAN;
    explicit Spread(std::vector<double> v) {
        v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !(x >= 0); }), v.end());
        if (v.empty())
            return;
        med = median(v);
        lo = *std::min_element(v.begin(), v.end());
        hi = *std::max_element(v.begin(), v.end());
    }
    std::string text(const char *format = "%.2f", const char *unit = "") const {
        if (std::isnan(med))
            return "-";
        char a[32], b[32], c[32];
        std::snprintf(a, sizeof a, format, med);
        std::snprintf(b, sizeof b, format, lo);
        std::snprintf(c, sizeof c, format, hi);
        return std::string(a) + unit + " (" + b + "-" + c + ")";
    }
};

double ratio(double a, double b) {
    return a >= 0 && b > 0 ? a / b : -1;
}

struct Load {
    const char *name;
    std::size_t children;
    long nofileSoft;       // for every program of the row; -1: this benchmark's own
    double churnPerSecond; // short-lived children started per second beside the idle ones
};

// How long each child of the churn lives: about one is there at any time, so a refresh finds a
// new one and misses most, as with the short commands of a desktop.
constexpr std::chrono::milliseconds kChurnLifetime{20};
constexpr double kChurnPerSecond = 50;

struct RunFigures {
    std::size_t procsLo = SIZE_MAX, procsHi = 0; // over all windows of the run
    void saw(const Cost &c) {
        if (c.procsHi == 0)
            return;
        procsLo = std::min(procsLo, c.procsLo);
        procsHi = std::max(procsHi, c.procsHi);
    }
    double floor = -1;
    Cost wendrix, baseline;
    double htop = -1, htopPty = -1;
    double topRowsChanged = -1; // per second, while wendrix (and the baseline) ran
};

struct Options {
    int runs = 3;
    int startRuns = 7;
    bool startup = true;
    double seconds = 15;
    std::string program = WENDRIX_PROGRAM;
    std::string baseline;
    bool htopTmux = true, htopPty = false;
    std::vector<Load> loads;
    std::size_t gapsChildren = 16000;
    bool gaps = true, wakeups = true, inProcess = false;
    int reps = 31;
};

void printRun(int run, const RunFigures &r, const Options &o) {
    std::printf("  run %d, %zu-%zu processes: floor %6.2f  wendrix %6.2f (main thread %5.2f, %5.1f "
                "MiB)",
                run, r.procsLo, r.procsHi, r.floor, r.wendrix.ms, r.wendrix.mainMs,
                r.wendrix.rssMiB);
    if (!o.baseline.empty())
        std::printf("  baseline %6.2f (main thread %5.2f, %5.1f MiB)", r.baseline.ms,
                    r.baseline.mainMs, r.baseline.rssMiB);
    if (o.htopTmux)
        std::printf("  htop %7.2f", r.htop);
    if (o.htopPty)
        std::printf("  htop on a pty %7.2f", r.htopPty);
    std::printf("  [%.0f new PIDs/s on the machine; of its first %zu processes by PID %.1f changed "
                "per s]\n",
                r.wendrix.pidsPerSecond, kTopRows, r.topRowsChanged);
    std::fflush(stdout);
}

struct LoadSummary {
    std::string name;
    std::size_t procsLo = SIZE_MAX, procsHi = 0;
    std::vector<RunFigures> runs;
};

std::vector<double> pick(const std::vector<RunFigures> &runs, double (*f)(const RunFigures &)) {
    std::vector<double> v;
    for (const auto &r : runs)
        v.push_back(f(r));
    return v;
}

void printSummary(const std::vector<LoadSummary> &all, const Options &o) {
    const bool b = !o.baseline.empty();
    std::printf("\nwhole program at a refresh a second: CPU ms per refresh (run time of all "
                "threads, schedstat), median (min-max) of %d runs; ratios taken within each run\n",
                o.runs);
    for (const auto &l : all) {
        const auto &r = l.runs;
        std::printf("%s (%zu-%zu processes on the machine)\n", l.name.c_str(), l.procsLo,
                    l.procsHi);
        std::printf("  floor, 1 read/s       %s\n",
                    Spread(pick(r, [](const RunFigures &x) { return x.floor; })).text().c_str());
        std::printf(
            "  wendrix               %s\n",
            Spread(pick(r, [](const RunFigures &x) { return x.wendrix.ms; })).text().c_str());
        std::printf(
            "    its main thread     %s\n",
            Spread(pick(r, [](const RunFigures &x) { return x.wendrix.mainMs; })).text().c_str());
        if (b) {
            std::printf(
                "  baseline              %s\n",
                Spread(pick(r, [](const RunFigures &x) { return x.baseline.ms; })).text().c_str());
            std::printf("    its main thread     %s\n",
                        Spread(pick(r, [](const RunFigures &x) { return x.baseline.mainMs; }))
                            .text()
                            .c_str());
        }
        if (o.htopTmux)
            std::printf("  htop in tmux          %s\n",
                        Spread(pick(r, [](const RunFigures &x) { return x.htop; })).text().c_str());
        if (o.htopPty)
            std::printf(
                "  htop on a pty         %s\n",
                Spread(pick(r, [](const RunFigures &x) { return x.htopPty; })).text().c_str());
        std::printf(
            "  wendrix/floor         %s\n",
            Spread(pick(r, [](const RunFigures &x) { return ratio(x.wendrix.ms, x.floor); }))
                .text("%.2f", "x")
                .c_str());
        if (b)
            std::printf(
                "  baseline/floor        %s\n",
                Spread(pick(r, [](const RunFigures &x) { return ratio(x.baseline.ms, x.floor); }))
                    .text("%.2f", "x")
                    .c_str());
        const bool pty = !o.htopTmux;
        double (*toHtop)(const RunFigures &) = [](const RunFigures &x) {
            return ratio(x.wendrix.ms, x.htop);
        };
        if (pty)
            toHtop = [](const RunFigures &x) { return ratio(x.wendrix.ms, x.htopPty); };
        std::printf("  wendrix/htop%s      %s\n", pty ? " (pty)" : "      ",
                    Spread(pick(r, toHtop)).text().c_str());
        if (o.htopTmux && o.htopPty)
            std::printf(
                "  htop pty/tmux         %s\n",
                Spread(pick(r, [](const RunFigures &x) { return ratio(x.htopPty, x.htop); }))
                    .text("%.2f", "x")
                    .c_str());
        std::printf("  wendrix VmRSS         %s\n",
                    Spread(pick(r, [](const RunFigures &x) { return x.wendrix.rssMiB; }))
                        .text("%.1f", " MiB")
                        .c_str());
        if (b)
            std::printf("  baseline VmRSS        %s\n",
                        Spread(pick(r, [](const RunFigures &x) { return x.baseline.rssMiB; }))
                            .text("%.1f", " MiB")
                            .c_str());
        std::printf("  top %zu rows changed/s %s\n", kTopRows,
                    Spread(pick(r, [](const RunFigures &x) { return x.topRowsChanged; }))
                        .text("%.1f")
                        .c_str());
        std::printf("  new PIDs/s, machine   %s\n",
                    Spread(pick(r, [](const RunFigures &x) { return x.wendrix.pidsPerSecond; }))
                        .text("%.0f")
                        .c_str());
    }
    std::fflush(stdout);
}

// The real program, the floor and htop at each load, `runs` times in turns.
bool measurePrograms(Children &children, const Options &o) {
    if (!std::getenv("DISPLAY")) {
        std::printf("\nno X server (DISPLAY): the whole program is not measured\n");
        return true;
    }
    rlimit nofile{};
    ::getrlimit(RLIMIT_NOFILE, &nofile);
    std::printf("\nwhole program: %d runs of %.0f s per figure (after %.1f s of start-up), soft "
                "open-files limit %ld unless the load says otherwise; htop %s\n",
                o.runs, o.seconds, kProgramSettle, static_cast<long>(nofile.rlim_cur),
                o.htopTmux && o.htopPty ? "in a 160x50 tmux window and on a 160x50 pty"
                : o.htopTmux            ? "in a 160x50 tmux window"
                                        : "on a 160x50 pty");
    std::fflush(stdout);
    // On the X server; this benchmark's own windows stay offscreen.
    const std::vector<std::string> xcb = {"QT_QPA_PLATFORM=xcb"};
    std::vector<LoadSummary> all;
    for (const Load &load : o.loads) {
        if (!children.resize(load.children))
            return false;
        Churn churn;
        if (load.churnPerSecond > 0)
            churn.start(load.churnPerSecond, kChurnLifetime);
        LoadSummary s;
        s.name = load.name;
        std::printf("%s\n", load.name);
        for (int run = 1; run <= o.runs; ++run) {
            RunFigures r;
            r.floor = measureProgram({{WENDRIX_NAIVE_READER, "1000"}, {}, false, load.nofileSoft},
                                     o.seconds, kFloorSettle)
                          .ms;
            const Launch a{{o.program}, xcb, false, load.nofileSoft};
            TopRowsWatch top(kTopRows);
            if (!o.baseline.empty()) {
                // Half the time each, in the order A B B A, so a drift of the machine hits both
                // alike.
                const Launch b{{o.baseline}, xcb, false, load.nofileSoft};
                const double half = o.seconds / 2;
                const Cost a1 = measureProgram(a, half), b1 = measureProgram(b, half),
                           b2 = measureProgram(b, half), a2 = measureProgram(a, half);
                for (const Cost *c : {&a1, &b1, &b2, &a2})
                    r.saw(*c);
                const auto mean = [](const Cost &x, const Cost &y) {
                    Cost c = y;
                    if (!x.ok() || !y.ok())
                        return Cost{};
                    c.ms = (x.ms + y.ms) / 2;
                    c.mainMs = (x.mainMs + y.mainMs) / 2;
                    c.pidsPerSecond = (x.pidsPerSecond + y.pidsPerSecond) / 2;
                    return c;
                };
                r.wendrix = mean(a1, a2);
                r.baseline = mean(b1, b2);
            } else {
                r.wendrix = measureProgram(a, o.seconds);
                r.saw(r.wendrix);
            }
            r.topRowsChanged = top.finish();
            if (o.htopTmux) {
                const Cost h = measureHtop(false, load.nofileSoft, o.seconds);
                r.htop = h.ms;
                r.saw(h);
            }
            if (o.htopPty) {
                const Cost h = measureHtop(true, load.nofileSoft, o.seconds);
                r.htopPty = h.ms;
                r.saw(h);
            }
            s.procsLo = std::min(s.procsLo, r.procsLo);
            s.procsHi = std::max(s.procsHi, r.procsHi);
            printRun(run, r, o);
            s.runs.push_back(r);
        }
        if (load.churnPerSecond > 0)
            std::printf("  (churn: %.1f short-lived children started per second)\n", churn.rate());
        all.push_back(std::move(s));
    }
    if (!all.empty())
        printSummary(all, o);
    return true;
}

// --- Start-up ---

struct StartSubject {
    const char *name;
    std::string path;
    std::vector<double> mapped, painted;
};

// Time from the start of a program (just before its fork and exec) until all of its mapped
// top-level window has been drawn (FirstPaint.h), for wendrix and the bare list (and the baseline)
// in turns, on an X server and a window manager of this benchmark's own (Xvfb, openbox), with a
// fresh HOME shared by all. Both fill their list before they show the window, so the first paint
// shows it filled. One start of each first, not counted (disk caches, the fontconfig cache of the
// fresh HOME).
void measureStartup(const Options &o) {
    const std::string xvfb = onPath("Xvfb"), openbox = onPath("openbox");
    if (xvfb.empty() || openbox.empty()) {
        std::printf("\nstart-up: needs Xvfb and openbox; not measured\n");
        return;
    }
    TempDir home;
    Program server;
    // On every way out, early ones included.
    struct Ender {
        Program &p;
        ~Ender() { p.terminate(2); }
    } endServer{server};
    Launch x{{xvfb, "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, {}};
    x.captureOutput = true;
    const std::string number = server.start(x) ? server.readLine(20) : std::string();
    checkInterrupted();
    if (number.empty() || home.path().empty()) {
        std::printf("\nstart-up: Xvfb did not start; not measured\n");
        return;
    }
    const std::string display = ":" + number;
    FirstPaintWatch watch(display);
    if (!watch.ok()) {
        std::printf("\nstart-up: no connection to %s or no DAMAGE extension; not measured\n",
                    display.c_str());
        return;
    }
    const std::vector<std::string> env = {"DISPLAY=" + display,
                                          "QT_QPA_PLATFORM=xcb",
                                          "HOME=" + home.path(),
                                          "XDG_CONFIG_HOME=" + home.path() + "/config",
                                          "XDG_CACHE_HOME=" + home.path() + "/cache",
                                          "XDG_DATA_HOME=" + home.path() + "/data"};
    Program wm;
    if (!wm.start({{openbox, "--sm-disable"}, env}))
        return;
    for (int i = 0; i < 200 && !watch.windowManagerRunning(); ++i)
        sleepFor(0.05);
    if (!watch.windowManagerRunning()) {
        std::printf("\nstart-up: openbox did not start; not measured\n");
        return;
    }
    sleepFor(0.5);

    std::vector<StartSubject> subjects = {{"wendrix", o.program, {}, {}}};
    if (!o.baseline.empty())
        subjects.push_back({"baseline", o.baseline, {}, {}});
    subjects.push_back({"bare list", WENDRIX_BARE_LIST, {}, {}});
    std::printf("\nstart to a shown, filled window (Xvfb %s and openbox, %zu processes): ms "
                "from fork and exec until every pixel of the mapped window has been drawn, "
                "%d starts each in turns after one not counted:\n",
                display.c_str(), processCount(), o.startRuns);
    std::fflush(stdout);
    for (int round = 0; round <= o.startRuns; ++round) {
        for (StartSubject &s : subjects) {
            watch.forget();
            Program p;
            const auto t0 = Clock::now();
            if (!p.start({{s.path}, env}))
                continue;
            const FirstPaintWatch::Times t =
                watch.wait(p.pid(), t0, 10, [] { return gInterrupted != 0; });
            p.stop();
            checkInterrupted();
            if (round > 0) {
                s.mapped.push_back(t.mapped >= 0 ? t.mapped * 1000 : -1);
                s.painted.push_back(t.painted >= 0 ? t.painted * 1000 : -1);
            }
            sleepFor(0.5); // the server forgets the program's windows
        }
    }
    for (const StartSubject &s : subjects) {
        std::printf("  %-10s painted %s  (mapped %s)  each:", s.name,
                    Spread(s.painted).text("%.1f").c_str(), Spread(s.mapped).text("%.1f").c_str());
        for (double v : s.painted)
            std::printf(" %.1f", v);
        std::printf("\n");
    }
    const StartSubject &bare = subjects.back();
    for (std::size_t i = 0; i + 1 < subjects.size(); ++i) {
        const StartSubject &s = subjects[i];
        std::vector<double> perRound;
        for (std::size_t k = 0; k < s.painted.size() && k < bare.painted.size(); ++k)
            perRound.push_back(ratio(s.painted[k], bare.painted[k]));
        std::printf("  %s/bare list: %.2fx (medians); per round %s\n", s.name,
                    ratio(Spread(s.painted).med, Spread(bare.painted).med),
                    Spread(perRound).text("%.2f", "x").c_str());
    }
    wm.terminate(2);
    std::fflush(stdout);
}

// --- In this process ---

// Runs the event loop for `seconds` without a timer of its own: another thread asks it to quit.
void runIdle(double seconds) {
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end && !gInterrupted && !done)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    done = true;
    stopper.join();
    checkInterrupted();
}

// Gaps between the firings of a 1 ms timer on the main thread while `w` refreshes every 300 ms.
void measureGaps(TForm1 &w, const char *what) {
    constexpr double kSeconds = 10;
    w.ViewUpdateTimeHighItem->trigger();
    runIdle(3); // the first refreshes fill the list
    std::vector<double> gaps;
    gaps.reserve(20000);
    QElapsedTimer clock;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        gaps.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        clock.restart();
    });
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
    std::printf("  %-28s median %6.2f  p99 %7.2f  longest %7.2f ms (%zu gaps)\n", what,
                median(gaps), p99, gaps.back(), gaps.size());
    std::fflush(stdout);
}

// Whether `extra` more processes fit on this machine, and why not.
std::string roomFor(std::size_t extra) {
    const long pidMax = readLong("/proc/sys/kernel/pid_max");
    const long threadsMax = readLong("/proc/sys/kernel/threads-max");
    const long tasks = taskCount();
    const long want = static_cast<long>(extra) + 2000; // room for the machine's own churn
    if (pidMax - tasks < want)
        return "pid_max " + std::to_string(pidMax) + " leaves room for " +
               std::to_string(pidMax - tasks) + " tasks";
    if (threadsMax - tasks < want)
        return "threads-max " + std::to_string(threadsMax) + " too small";
    rlimit nproc{};
    ::getrlimit(RLIMIT_NPROC, &nproc);
    if (::geteuid() != 0 && nproc.rlim_cur != RLIM_INFINITY &&
        static_cast<long>(nproc.rlim_cur) < want)
        return "ulimit -u " + std::to_string(nproc.rlim_cur) + " too small";
    return {};
}

struct Figures {
    std::string level;
    std::size_t procs = 0;
    std::size_t procsChanged = 0;
    double floor = 0, list = 0, update = 0, update5 = 0, layout5 = 0;
};

// One level of single steps timed in a tight loop, so their ratios to one another hold, but not
// to a program that reads once a second. The timed steps of one repetition run back to back, so
// a drift of the machine's speed hits all of them alike.
Figures measureSteps(const std::string &level, TForm1 &w, Children &children, int reps,
                     std::mt19937 &rng) {
    Figures f;
    f.level = level;
    const auto table = platform::makeProcFsTable();
    std::vector<double> floor, list, update, update5, layout5;

    w.UpdateProcessView();            // take up whatever changed before this level
    for (int r = -2; r < reps; ++r) { // two warm-up rounds
        checkInterrupted();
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
        checkInterrupted();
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

void printRow(const Figures &f) {
    std::printf("%-8s %6zu %6zu %9.2f %9.2f %5.2fx %9.2f %5.2fx %9.2f %5.2fx %9.2f %5.2fx\n",
                f.level.c_str(), f.procs, f.procsChanged, f.floor, f.list, f.list / f.floor,
                f.update, f.update / f.floor, f.update5, f.update5 / f.floor, f.layout5,
                f.layout5 / f.floor);
}

bool measureInProcess(TForm1 &w, Children &children, int reps) {
    std::mt19937 rng(7);
    std::printf("\nsingle steps in this process, timed in a tight loop (hot caches): %d "
                "repetitions, median; ms and ratio to a hot naive read\n",
                reps);
    std::printf("%-8s %6s %6s %9s %9s %6s %9s %6s %9s %6s %9s %6s\n", "level", "procs", "procs5",
                "floor", "list", "", "update", "", "update5%", "", "layout5%", "");
    for (const auto &[name, target] :
         {std::pair<const char *, std::size_t>{"machine", 0}, {"+1000", 1000}, {"+4000", 4000}}) {
        if (!children.resize(target))
            return false;
        printRow(measureSteps(name, w, children, reps, rng));
        std::fflush(stdout);
    }
    return true;
}

void measureWakeups(TForm1 &w) {
    // Every time the main thread sleeps and wakes is one voluntary context switch, so the count
    // is an upper bound of the event loop's wake-ups (it also counts waits for Qt's painting
    // threads after a refresh changed a row). Leaving the loop is one wake-up of the
    // measurement's own.
    constexpr double kSeconds = 10;
    int ticks = 0;
    const auto counter = QObject::connect(w.UpdateTime, &QTimer::timeout, [&] { ++ticks; });
    std::printf("\nidle main window in this process at %zu processes, %.0f s in the event loop:\n",
                processCount(), kSeconds);
    const std::string mainThread = std::to_string(::gettid());
    for (QAction *entry : {w.ViewUpdateTimeStoppedItem, w.ViewUpdateTimeNormalItem}) {
        entry->trigger();
        runIdle(2); // what came before left pending (paints, ended children)
        ticks = 0;
        const long m0 = voluntarySwitches(mainThread), p0 = voluntarySwitches("*");
        runIdle(kSeconds);
        const long m1 = voluntarySwitches(mainThread), p1 = voluntarySwitches("*");
        std::printf("  %-12s (%4d ms): %3d timer ticks, %3ld voluntary context switches of "
                    "the main thread, %3ld of all threads\n",
                    entry->text().toStdString().c_str(), w.UpdateTime->Interval(), ticks, m1 - m0,
                    p1 - p0);
    }
    QObject::disconnect(counter);
    std::fflush(stdout);
}

// Children of this process still there (or waiting to be reaped), from every thread's list.
std::vector<pid_t> childrenLeft() {
    std::vector<pid_t> left;
    DIR *d = ::opendir("/proc/self/task");
    if (!d)
        return left;
    while (const dirent *de = ::readdir(d)) {
        if (de->d_name[0] < '0' || de->d_name[0] > '9')
            continue;
        std::istringstream in(readFile(std::string("/proc/self/task/") + de->d_name + "/children"));
        for (pid_t pid; in >> pid;)
            left.push_back(pid);
    }
    ::closedir(d);
    return left;
}

// The last sweep on every way out: whatever is still a child of this process (htop handed over
// by a tmux server that went first, say) is one it started; it is ended and reaped. Gives how
// many there were.
std::size_t reapLeftovers() {
    const std::vector<pid_t> left = childrenLeft();
    for (pid_t p : left)
        ::kill(p, SIGKILL);
    for (pid_t p : left)
        while (::waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
        }
    return left.size();
}

void printMachine() {
    const std::string cpuinfo = readFile("/proc/cpuinfo");
    std::string model;
    const std::size_t m = cpuinfo.find("model name");
    if (m != std::string::npos) {
        const std::size_t colon = cpuinfo.find(':', m);
        model = cpuinfo.substr(colon + 2, cpuinfo.find('\n', colon) - colon - 2);
    }
    utsname u{};
    ::uname(&u);
    std::printf("machine: %s, %ld CPUs online, Linux %s; load average %s", model.c_str(),
                ::sysconf(_SC_NPROCESSORS_ONLN), u.release, readFile("/proc/loadavg").c_str());
    std::fflush(stdout);
}

int run(int argc, char *argv[], const Options &o) {
    QApplication app(argc, argv);
    Children children;
    std::optional<TForm1> w;
    const auto window = [&]() -> TForm1 & {
        if (!w) {
            // As the program makes it; refreshes here are the benchmark's own until a
            // measurement picks an interval.
            w.emplace(platform::makeProcFsTable(), TForm1::Reads::InBackground);
            w->UpdateTime->stop();
            w->show();
            QCoreApplication::processEvents();
        }
        return *w;
    };
    printMachine();
    const auto t0 = Clock::now();

    if (o.startup)
        measureStartup(o);

    if (o.inProcess && !measureInProcess(window(), children, o.reps))
        return 1;
    if (!o.loads.empty() && !measurePrograms(children, o))
        return 1;

    if (o.gaps) {
        const std::size_t extra =
            o.gapsChildren > children.size() ? o.gapsChildren - children.size() : 0;
        const std::string why = roomFor(extra);
        if (!why.empty()) {
            std::printf("\n+%zu children do not fit: %s\n", o.gapsChildren, why.c_str());
        } else {
            const auto s0 = Clock::now();
            if (!children.resize(o.gapsChildren))
                return 1;
            std::printf("\nmain thread of a main window in this process at %zu processes "
                        "(+%zu, started in %.1f s), refreshing every 300 ms, gaps between the "
                        "firings of a 1 ms timer over 10 s:\n",
                        processCount(), children.size(), msSince(s0) / 1000);
            measureGaps(window(), "reads in the background:");
        }
    }
    children.endAll();
    if (o.wakeups)
        measureWakeups(window());
    w.reset();
    std::printf("\n%.0f s in all\n", msSince(t0) / 1000);
    return 0;
}

constexpr const char *kDefaultLoads = "1000,4000,4000-1024,1000-churn";

bool parseLoads(const std::string &list, std::vector<Load> &loads) {
    loads.clear();
    if (list == "none")
        return true;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
        if (item == "1000")
            loads.push_back({"+1000", 1000, -1, 0});
        else if (item == "4000")
            loads.push_back({"+4000", 4000, -1, 0});
        else if (item == "4000-1024")
            loads.push_back({"+4000, soft open-files limit 1024", 4000, 1024, 0});
        else if (item == "1000-churn")
            loads.push_back({"+1000 and 50 short-lived processes/s", 1000, -1, kChurnPerSecond});
        else if (item == "4000-churn")
            loads.push_back({"+4000 and 50 short-lived processes/s", 4000, -1, kChurnPerSecond});
        else
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[]) {
    Options o;
    parseLoads(kDefaultLoads, o.loads);
    bool ok = true;
    for (int i = 1; i < argc && ok; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--quick") {
            o.runs = 1;
            o.seconds = 6;
            o.startRuns = 3;
        } else if (a == "--runs" && more) {
            o.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--seconds" && more) {
            o.seconds = std::max(2.0, std::atof(argv[++i]));
        } else if (a == "--loads" && more) {
            ok = parseLoads(argv[++i], o.loads);
        } else if (a == "--htop" && more) {
            const std::string m = argv[++i];
            o.htopTmux = m == "tmux" || m == "both";
            o.htopPty = m == "pty" || m == "both";
            ok = o.htopTmux || o.htopPty;
        } else if (a == "--program" && more) {
            o.program = argv[++i];
        } else if (a == "--baseline" && more) {
            o.baseline = argv[++i];
        } else if (a == "--gaps-children" && more) {
            o.gapsChildren = static_cast<std::size_t>(std::max(0, std::atoi(argv[++i])));
        } else if (a == "--start-runs" && more) {
            o.startRuns = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--no-start") {
            o.startup = false;
        } else if (a == "--no-gaps") {
            o.gaps = false;
        } else if (a == "--no-wakeups") {
            o.wakeups = false;
        } else if (a == "--in-process") {
            o.inProcess = true;
        } else if (a == "--reps" && more) {
            o.reps = std::max(1, std::atoi(argv[++i]));
        } else {
            ok = false;
        }
    }
    if (!ok) {
        std::fprintf(stderr,
                     "usage: %s [--quick] [--runs N] [--seconds S] [--loads LIST|none]\n"
                     "          [--htop tmux|pty|both] [--program PATH] [--baseline PATH]\n"
                     "          [--start-runs N] [--no-start]\n"
                     "          [--gaps-children N] [--no-gaps] [--no-wakeups]\n"
                     "          [--in-process [--reps N]]\n"
                     "LIST: comma-separated of 1000, 4000, 4000-1024, 1000-churn, 4000-churn\n"
                     "      (default %s)\n",
                     argv[0], kDefaultLoads);
        return 2;
    }

    // The plain loads run with the soft open-files limit raised to the hard one, so that they
    // do not depend on the shell the benchmark was started from.
    rlimit nofile{};
    if (::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur < nofile.rlim_max) {
        nofile.rlim_cur = nofile.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &nofile);
    }
    // htop's parent is the tmux server; when that goes first, htop is handed to this process.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &sa, nullptr);

    int status = 0;
    try {
        status = run(argc, argv, o);
    } catch (const Interrupted &) {
        std::fprintf(stderr, "interrupted\n");
        status = 130;
    }
    const std::size_t left = reapLeftovers();
    std::printf("children left at the end: %zu (ended and reaped)\n", left);
    return status;
}
