#include "ProcFsTable.h"
#include "ProcDetails.h"
#include "ProcParse.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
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

// How many stat files may stay open: the soft limit of open files, less what the rest of the
// program may need. The limit is not raised: programs started from here inherit it, and
// those that use select() break past 1,024 descriptors.
std::size_t heldBudget() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 0;
    const rlim_t soft = lim.rlim_cur == RLIM_INFINITY ? rlim_t(1) << 20 : lim.rlim_cur;
    return soft > kSpareFiles ? static_cast<std::size_t>(soft - kSpareFiles) : 0;
}

class ProcFsTable final : public ProcessTable {
public:
    explicit ProcFsTable(const std::string &root) : budget_(heldBudget()) {
        dir_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct statfs fs {};
        char *real = ::realpath(root.c_str(), nullptr);
        live_ = dir_ >= 0 && real && std::string_view(real) == "/proc" &&
                ::fstatfs(dir_, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC && ownNamespace();
        std::free(real);
    }
    ~ProcFsTable() override {
        for (const auto &kv : held_)
            ::close(kv.second.fd);
        if (dir_ >= 0)
            ::close(dir_);
    }

    std::vector<ProcessEntry> snapshot() override {
        std::vector<ProcessEntry> out;
        if (dir_ < 0)
            return out;
        const std::lock_guard lock(mutex_);
        // A directory stream of its own, so the kept fd's offset is never shared.
        const int listFd = ::openat(dir_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listFd < 0)
            return out;
        DIR *d = ::fdopendir(listFd);
        if (!d) {
            ::close(listFd);
            return out;
        }
        ++generation_;
        out.reserve(lastCount_ + 16);
        out.push_back(idleEntry());
        while (const dirent *de = ::readdir(d)) {
            int32_t pid;
            if (!pidFromName(de->d_name, pid))
                continue;
            if (auto e = entry(pid, readHeldStat(pid)))
                out.push_back(std::move(*e));
        }
        ::closedir(d);
        lastCount_ = out.size();
        prune();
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
    };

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
        Fd fd(ReadBuffer::openAt(dir_, entryPath(path, pid, "stat")));
        if (!fd.ok() || !statBuf_.readFrom(fd.get(), kStatLimit, true))
            return std::nullopt;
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
        // Kernel threads have no cmdline and keep their comm.
        if ((f.comm.size() != kCommMax && !f.comm.empty()) || (f.flags & kPfKthread))
            return sanitizeName(f.comm);
        // A cut-off or empty comm: the name lives in cmdline. It only changes when the process
        // runs a new program, which changes comm or (for a new process) the start time.
        if (const auto it = names_.find(pid); it != names_.end() &&
                                              it->second.startTime == f.startTime &&
                                              it->second.comm == f.comm) {
            it->second.seen = generation_;
            return it->second.name;
        }
        const auto text = readCmdline(pid, kNameLimit, cmdBuf_);
        // Empty: a process caught in the middle of exec, or one that is gone; ask again next
        // time.
        if (!text || text->empty()) {
            names_.erase(pid);
            return processName(f.comm, std::nullopt);
        }
        // A first word that does not end within the limit is no name to show; comm is.
        const bool wordEnds = text->size() < kNameLimit || text->find('\0') != text->npos;
        const std::string name = processName(f.comm, wordEnds ? parseCmdline(*text) : std::nullopt);
        names_[pid] = {f.startTime, std::string(f.comm), name, generation_};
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
    const std::size_t budget_;
    std::unordered_map<int32_t, Held> held_;
    uint64_t generation_ = 0;
    std::size_t lastCount_ = 0;
    ReadBuffer statBuf_, cmdBuf_;
    std::unordered_map<int32_t, NameCache> names_;
};

} // namespace

std::shared_ptr<ProcessTable> makeProcFsTable(std::string root) {
    return std::make_shared<ProcFsTable>(std::move(root));
}

} // namespace platform
