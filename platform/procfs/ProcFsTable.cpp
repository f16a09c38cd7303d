#include "ProcFsTable.h"
#include "ProcDetails.h"
#include "ProcParse.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#ifndef PROC_SUPER_MAGIC
#define PROC_SUPER_MAGIC 0x9fa0
#endif

namespace platform {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// A read buffer kept between reads, so a refresh allocates nothing for the files it reads.
class ReadBuffer {
public:
    std::string_view text() const { return {data_.data(), used_}; }

    // Reads at most `limit` bytes of the file at `path` relative to `dir`; false when it
    // cannot be opened or read. With `shortReadEnds` a read that does not fill the buffer is
    // taken as the end of the file: procfs hands out a stat file in one read, and the read
    // that would only report the end is saved.
    bool readAt(int dir, const char *path, std::size_t limit, bool shortReadEnds) {
        Fd fd(openAt(dir, path));
        return fd.ok() && readFrom(fd.get(), limit, shortReadEnds);
    }

    static int openAt(int dir, const char *path) {
        return ::openat(dir, path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    }

    // Reads an open file from its start, whatever was read of it before. False when nothing
    // can be read: a procfs file held open reads nothing once its process is gone.
    bool readFrom(int fd, std::size_t limit, bool shortReadEnds) {
        if (data_.empty())
            data_.resize(4096);
        used_ = 0;
        while (used_ < limit) {
            if (used_ == data_.size())
                data_.resize(std::min(data_.size() * 2, limit));
            const std::size_t room = std::min(data_.size(), limit) - used_;
            const ssize_t got = ::pread(fd, data_.data() + used_, room, static_cast<off_t>(used_));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (got == 0)
                break;
            used_ += static_cast<std::size_t>(got);
            if (shortReadEnds && static_cast<std::size_t>(got) < room)
                break;
        }
        return true;
    }

private:
    std::vector<char> data_;
    std::size_t used_ = 0;
};

// "PID/name" into `out`, which holds any PID and the longest name used here.
const char *entryPath(char (&out)[32], int32_t pid, std::string_view name) {
    const auto [end, ec] = std::to_chars(out, out + 12, pid);
    char *p = end;
    *p++ = '/';
    p = std::copy(name.begin(), name.end(), p);
    *p = '\0';
    return out;
}

constexpr std::size_t kStatLimit = 64 * 1024;   // a stat line is far shorter
constexpr std::size_t kStatusLimit = 64 * 1024; // so is a status file
constexpr std::size_t kNameLimit = 4096;        // what of cmdline a name may need
// Open files left for the rest of the program when stat files are held open.
constexpr rlim_t kSpareFiles = 256;
// After the held files had to give way, fewer are held for this many snapshots.
constexpr uint64_t kCapSnapshots = 64;

using Clock = std::chrono::steady_clock;

// The soft limit of open files as it is now; 0 where it cannot be told.
rlim_t softFileLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 0;
    return lim.rlim_cur == RLIM_INFINITY ? rlim_t(1) << 20 : lim.rlim_cur;
}

// How many stat files may stay open under the soft limit `soft`: less what the rest of the
// program may need. The table never changes the limit itself: the program body raises it, and
// gives programs it starts the original back.
std::size_t heldBudget(rlim_t soft) {
    return soft > kSpareFiles ? static_cast<std::size_t>(soft - kSpareFiles) : 0;
}

// An open that fails this way finds a process gone, or one not ours to read: the entry is
// left out. Any other failure means the table cannot be read now.
bool skippable(int err) {
    return err == ENOENT || err == ESRCH || err == ENOTDIR || err == EACCES || err == EPERM;
}

constexpr uint64_t kFnvBasis = 14695981039346656037ull;

uint64_t fnv(uint64_t h, std::string_view bytes) {
    for (const char c : bytes)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return (h ^ ' ') * 1099511628211ull;
}

// What a new program changes in stat: the addresses of its code, stack, data and arguments
// (fields 26-28 and 45-51), laid out afresh by each exec. They read 0 or 1 where the
// process may not be inspected; then nothing here changes. `tail` holds fields 23 onwards.
uint64_t execSign(std::string_view tail) {
    uint64_t h = kFnvBasis;
    int field = 22;
    std::size_t i = 0;
    while (field < 51) {
        while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\n'))
            ++i;
        if (i >= tail.size())
            break;
        ++field;
        const std::size_t start = i;
        while (i < tail.size() && tail[i] != ' ' && tail[i] != '\n')
            ++i;
        if ((field >= 26 && field <= 28) || field >= 45)
            h = fnv(h, tail.substr(start, i - start));
    }
    return h;
}

// The last field of loadavg: the PID handed out last in the reader's PID namespace.
std::optional<int32_t> parseLastPid(std::string_view loadavg) {
    while (!loadavg.empty() && (loadavg.back() == '\n' || loadavg.back() == ' '))
        loadavg.remove_suffix(1);
    const auto space = loadavg.rfind(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const std::string_view last = loadavg.substr(space + 1);
    int32_t pid = 0;
    const auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), pid);
    if (ec != std::errc() || end != last.data() + last.size())
        return std::nullopt;
    return pid;
}

// The page faults of a process, shown to anyone: no exec happens without some, so where they
// stand still, the process runs what it ran.
uint64_t faultSign(const StatFields &f) {
    return fnv(fnv(kFnvBasis, f.minorFaults), f.majorFaults);
}

// How long a name read from cmdline is trusted once the process has faulted pages since:
// each PID at its own pace between 6 and 9 s, so that a snapshot reads only a few again.
Clock::duration rereadAfter(int32_t pid) {
    const uint32_t spread = static_cast<uint32_t>(pid) * 2654435761u;
    return std::chrono::milliseconds(6000 + spread % 3000);
}

class ProcFsTable final : public ProcessTable {
public:
    explicit ProcFsTable(const std::string &root) {
        dir_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct statfs fs {};
        char *real = ::realpath(root.c_str(), nullptr);
        live_ = dir_ >= 0 && real && std::string_view(real) == "/proc" &&
                ::fstatfs(dir_, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC && ownNamespace();
        std::free(real);
    }
    ~ProcFsTable() override {
        releaseHeld();
        if (loadavg_ >= 0)
            ::close(loadavg_);
        if (dir_ >= 0)
            ::close(dir_);
    }

    // Empty when the table cannot be read now: a list with rows missing would be a wrong
    // answer, so one failed open fails the whole read.
    std::vector<ProcessEntry> snapshot() override {
        if (dir_ < 0)
            return {};
        const std::lock_guard lock(mutex_);
        ++generation_;
        now_ = Clock::now();
        failed_ = false;
        // The limit may have changed since the last read: a lower one shrinks the held set
        // before anything else is opened.
        budget_ = heldBudgetNow();
        while (held_.size() > budget_) {
            ::close(held_.begin()->second.fd);
            held_.erase(held_.begin());
        }
        // No PID handed out since the last read means no new process: where every process
        // of that read is held, the held files alone tell what changed and what is gone.
        const auto lastPid = live_ ? readLastPid() : std::nullopt;
        const bool skipDirectory =
            lastPid && lastPid == lastPid_ && allHeld_ && held_.size() == order_.size();
        std::vector<ProcessEntry> out;
        out.reserve(order_.size() + 16);
        out.push_back(idleEntry());
        const bool read = skipDirectory ? readHeld(out) : readDirectory(out);
        if (!read || failed_) {
            // No answer; what is held may be let go, and the next read starts afresh.
            releaseHeld();
            lastPid_.reset();
            allHeld_ = false;
            return {};
        }
        prune();
        lastPid_ = lastPid;
        allHeld_ = held_.size() == out.size() - 1;
        return out;
    }

    std::optional<ProcessEntry> lookup(int32_t pid) override {
        if (dir_ < 0 || pid <= 0)
            return std::nullopt;
        const std::lock_guard lock(mutex_);
        return entry(pid, readStat(pid, statBuf_));
    }

    bool terminate(ProcessKey process) override {
        const int32_t pid = process.pid;
        // PID 1 is the init of this namespace, which the kernel keeps from a kill.
        if (!live_ || pid <= 1)
            return false;
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0)
            return false;
        Fd guard(pidfd);
        // The pidfd pins whatever process has the PID now; make sure it is ours. A buffer of
        // its own: a snapshot may be read on another thread meanwhile.
        ReadBuffer buf;
        const auto f = readStat(pid, buf);
        if (!f || f->startTime != process.startTime)
            return false;
        // A kill would be reported as delivered while nothing ends.
        if ((f->flags & kPfKthread) || isDead(*f))
            return false;
        return ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
    }

    std::optional<ProcessDetails> details(ProcessKey process) override {
        const int32_t pid = process.pid;
        if (dir_ < 0 || pid <= 0)
            return std::nullopt;
        // Buffers of its own, like an end: this shares nothing with a snapshot.
        ReadBuffer stat, text;
        const auto same = [&] {
            const auto f = readStat(pid, stat);
            return f && f->startTime == process.startTime;
        };
        if (!same())
            return std::nullopt;
        ProcessDetails d;
        // Kernel threads have none; the caller shows their name instead.
        if (const auto cmdline = readCmdline(pid, kNameLimit, text))
            d.commandLine = commandLineText(*cmdline);
        char path[32];
        if (!text.readAt(dir_, entryPath(path, pid, "status"), kStatusLimit, false))
            return std::nullopt;
        const auto uid = parseStatusUid(text.text());
        // Read again: what was read may belong to a process that took the PID meanwhile.
        if (!uid || !same())
            return std::nullopt;
        d.uid = *uid;
        d.user = userName(*uid);
        return d;
    }

private:
    struct NameCache {
        uint64_t startTime = 0;
        std::string comm;
        std::string name;
        uint64_t seen = 0;
        uint64_t sign = 0;      // execSign() when cmdline was read
        uint64_t faults = 0;    // faultSign() then
        Clock::time_point read; // when it was read
    };

    // Every process of the directory, in its order, into `out`.
    bool readDirectory(std::vector<ProcessEntry> &out) {
        // A directory stream of its own, so the kept fd's offset is never shared.
        const int listFd = openFile(".", O_DIRECTORY);
        if (listFd < 0)
            return false;
        DIR *d = ::fdopendir(listFd);
        if (!d) {
            ::close(listFd);
            return false;
        }
        order_.clear();
        for (;;) {
            errno = 0;
            const dirent *de = ::readdir(d);
            if (!de) {
                if (errno != 0)
                    failed_ = true; // a listing cut short
                break;
            }
            int32_t pid;
            if (!pidFromName(de->d_name, pid))
                continue;
            auto e = entry(pid, readHeldStat(pid));
            if (failed_)
                break;
            if (e) {
                order_.push_back(pid);
                out.push_back(std::move(*e));
            }
        }
        // A removed directory lists as empty; that is no answer either.
        struct stat st {};
        if (out.size() == 1 && (::fstat(listFd, &st) != 0 || st.st_nlink == 0))
            failed_ = true;
        ::closedir(d);
        return !failed_;
    }

    // The processes of the last read, in its order, from their held files alone; those that
    // read nothing have ended.
    bool readHeld(std::vector<ProcessEntry> &out) {
        std::size_t kept = 0;
        for (const int32_t pid : order_) {
            auto e = entry(pid, readHeldStat(pid));
            if (failed_)
                return false;
            if (e) {
                order_[kept++] = pid;
                out.push_back(std::move(*e));
            }
        }
        order_.resize(kept);
        return true;
    }

    // The PID handed out last, from loadavg held open; nothing where it cannot be read.
    std::optional<int32_t> readLastPid() {
        if (loadavg_ < 0)
            loadavg_ = ReadBuffer::openAt(dir_, "loadavg");
        if (loadavg_ < 0)
            return std::nullopt;
        if (!statBuf_.readFrom(loadavg_, 256, true)) {
            ::close(std::exchange(loadavg_, -1));
            return std::nullopt;
        }
        return parseLastPid(statBuf_.text());
    }

    // Opens a file of the table for a snapshot. Out of file descriptors, the held files give
    // way and it is tried again; what still fails, but for a process that is gone, fails
    // the read.
    int openFile(const char *path, int flags) {
        for (;;) {
            const int fd = ::openat(dir_, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | flags);
            if (fd >= 0)
                return fd;
            const int err = errno;
            if (err == EINTR)
                continue;
            if ((err == EMFILE || err == ENFILE) && giveWay())
                continue;
            if (!skippable(err))
                failed_ = true;
            errno = err;
            return -1;
        }
    }

    // Lets every held stat file go; for a while fewer are held, so the rest of the program keeps
    // its descriptors. False when nothing was held.
    bool giveWay() {
        if (held_.empty())
            return false;
        cap_ = held_.size() / 2;
        capLimit_ = softFileLimit();
        capUntil_ = generation_ + kCapSnapshots;
        releaseHeld();
        budget_ = 0; // none for the rest of this read
        return true;
    }

    void releaseHeld() {
        for (const auto &kv : held_)
            ::close(kv.second.fd);
        held_.clear();
    }

    // The budget from the soft limit as it is now, within the cap of a recent shortage.
    std::size_t heldBudgetNow() const {
        const rlim_t soft = softFileLimit();
        std::size_t budget = heldBudget(soft);
        if (generation_ < capUntil_ && soft == capLimit_)
            budget = std::min(budget, cap_);
        return budget;
    }

    static bool pidFromName(const char *s, int32_t &pid) {
        if (*s < '1' || *s > '9')
            return false;
        int64_t v = 0;
        for (; *s; ++s) {
            if (*s < '0' || *s > '9' || v > INT32_MAX / 10)
                return false;
            v = v * 10 + (*s - '0');
        }
        if (v > INT32_MAX)
            return false;
        pid = static_cast<int32_t>(v);
        return true;
    }

    // A /proc of another PID namespace names other processes by the same numbers: ending
    // one of its entries would hit whichever process has that number here. /proc/self
    // tells: seen from its own namespace, a process has a single PID, and it is ours.
    bool ownNamespace() {
        ReadBuffer status;
        if (!status.readAt(dir_, "self/status", kStatusLimit, false))
            return false;
        const auto pid = parseSoleNsPid(status.text());
        return pid && *pid == ::getpid();
    }

    struct Held {
        int fd = -1;
        uint64_t seen = 0;
    };

    // PID's stat file, parsed; nothing when the process is gone or the file is not its own.
    // The comm points into `buf` and holds until its next read.
    std::optional<StatFields> readStat(int32_t pid, ReadBuffer &buf) const {
        char path[32];
        if (!buf.readAt(dir_, entryPath(path, pid, "stat"), kStatLimit, true))
            return std::nullopt;
        return parsedStat(pid, buf);
    }

    static std::optional<StatFields> parsedStat(int32_t pid, const ReadBuffer &buf) {
        auto f = parseStat(buf.text());
        if (!f || f->pid != pid)
            return std::nullopt;
        return f;
    }

    // The same for a snapshot, through a stat file kept open between snapshots. A held file
    // stays bound to its process: once that is gone it reads nothing, and it never shows a
    // new process that took the PID, which a fresh open then finds.
    std::optional<StatFields> readHeldStat(int32_t pid) {
        if (const auto it = held_.find(pid); it != held_.end()) {
            if (statBuf_.readFrom(it->second.fd, kStatLimit, true))
                if (auto f = parsedStat(pid, statBuf_)) {
                    it->second.seen = generation_;
                    return f;
                }
            ::close(it->second.fd);
            held_.erase(it);
        }
        char path[32];
        Fd fd(openFile(entryPath(path, pid, "stat"), 0));
        if (!fd.ok())
            return std::nullopt;
        if (!statBuf_.readFrom(fd.get(), kStatLimit, true)) {
            // Gone since the open; anything else is a read that failed.
            if (errno != ESRCH && errno != ENOENT)
                failed_ = true;
            return std::nullopt;
        }
        auto f = parsedStat(pid, statBuf_);
        if (f && held_.size() < budget_)
            held_.emplace(pid, Held{fd.release(), generation_});
        return f;
    }

    // The first `limit` bytes of PID's cmdline at most (all of it when it is shorter);
    // nothing when it cannot be read. The text points into `buf` and holds until its next read.
    std::optional<std::string_view> readCmdline(int32_t pid, std::size_t limit,
                                                ReadBuffer &buf) const {
        char path[32];
        if (!buf.readAt(dir_, entryPath(path, pid, "cmdline"), limit, false))
            return std::nullopt;
        return buf.text();
    }

    std::optional<ProcessEntry> entry(int32_t pid, const std::optional<StatFields> &f) {
        if (!f)
            return std::nullopt; // gone, or not a process directory
        ProcessEntry e;
        e.pid = pid;                                   // field 1
        e.threads = f->threads;                        // field 20
        e.priority = f->priority;                      // field 18
        e.startTime = f->startTime;                    // field 22
        e.kernelThread = (f->flags & kPfKthread) != 0; // field 9
        e.zombie = isDead(*f);                         // fields 3 and 20
        e.name = nameOf(pid, *f);                      // field 2, or cmdline
        return e;
    }

    std::string nameOf(int32_t pid, const StatFields &f) {
        std::string name = programName(pid, f);
        // A row always names its process; with nothing else to show, by its PID.
        if (name.empty()) {
            char num[16];
            const auto [end, ec] = std::to_chars(num, num + sizeof num, pid);
            name.append("[").append(num, end).append("]");
        }
        return name;
    }

    std::string programName(int32_t pid, const StatFields &f) {
        // Kernel threads have no cmdline and keep their comm.
        if ((f.comm.size() != kCommMax && !f.comm.empty()) || (f.flags & kPfKthread))
            return sanitizeName(f.comm);
        // A cut-off or empty comm: the name lives in cmdline. It changes when the process runs
        // a new program: comm or (for a new process) the start time may tell, the layout of
        // its memory does for a process we may inspect; otherwise a process that has faulted
        // pages since is read again after a few seconds, and an idle one never.
        const uint64_t sign = execSign(f.tail);
        const uint64_t faults = faultSign(f);
        NameCache *known = nullptr;
        if (const auto it = names_.find(pid);
            it != names_.end() && it->second.startTime == f.startTime && it->second.comm == f.comm)
            known = &it->second;
        // A dead process runs no new program, and its memory, layout included, is gone.
        if (known &&
            (isDead(f) || (known->sign == sign &&
                           (known->faults == faults || now_ - known->read < rereadAfter(pid))))) {
            known->seen = generation_;
            return known->name;
        }
        char path[32];
        const Fd fd(openFile(entryPath(path, pid, "cmdline"), 0));
        const bool read = fd.ok() && cmdBuf_.readFrom(fd.get(), kNameLimit, false);
        const std::string_view text = read ? cmdBuf_.text() : std::string_view();
        // Empty: a process caught in the middle of exec, or one that is gone. The name known so
        // far, if any, stands until the next read asks again (its sign is left as it was).
        if (text.empty()) {
            if (known) {
                known->seen = generation_;
                return known->name;
            }
            names_.erase(pid);
            return processName(f.comm, std::nullopt);
        }
        // A first word that does not end within the limit is no name to show; comm is.
        const bool wordEnds = text.size() < kNameLimit || text.find('\0') != text.npos;
        std::string name = processName(f.comm, wordEnds ? parseCmdline(text) : std::nullopt);
        names_[pid] = {f.startTime, std::string(f.comm), name, generation_, sign, faults, now_};
        return name;
    }

    // What belonged to processes this snapshot did not find.
    void prune() {
        std::erase_if(names_, [&](const auto &kv) { return kv.second.seen != generation_; });
        std::erase_if(held_, [&](const auto &kv) {
            if (kv.second.seen == generation_)
                return false;
            ::close(kv.second.fd);
            return true;
        });
    }

    int dir_ = -1;
    bool live_ = false;
    // A snapshot may be read on another thread than a look-up; an end shares nothing.
    std::mutex mutex_;
    std::size_t budget_ = 0; // stat files the read under way may hold
    // After a shortage of descriptors: at most cap_ held under the soft limit capLimit_,
    // until generation capUntil_.
    std::size_t cap_ = 0;
    rlim_t capLimit_ = 0;
    uint64_t capUntil_ = 0;
    bool failed_ = false; // the read under way gives no answer
    std::unordered_map<int32_t, Held> held_;
    int loadavg_ = -1;
    std::optional<int32_t> lastPid_; // handed out last, as of the last read
    std::vector<int32_t> order_;     // the processes of the last read, in its order
    bool allHeld_ = false;           // each of them with its stat file held
    uint64_t generation_ = 0;
    Clock::time_point now_; // when the read under way began
    ReadBuffer statBuf_, cmdBuf_;
    std::unordered_map<int32_t, NameCache> names_;
};

} // namespace

std::shared_ptr<ProcessTable> makeProcFsTable(std::string root) {
    return std::make_shared<ProcFsTable>(std::move(root));
}

} // namespace platform
