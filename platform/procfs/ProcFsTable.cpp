#include "ProcFsTable.h"
#include "ProcParse.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#ifndef PROC_SUPER_MAGIC
#define PROC_SUPER_MAGIC 0x9fa0
#endif

namespace platform {

ProcessEntry idleEntry() {
    ProcessEntry e;
    e.name = "[System Process]";
    e.kernelThread = true;
    return e;
}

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

private:
    int fd_;
};

// The read buffer of the snapshot: kept between reads, so a refresh allocates nothing for
// the files it reads.
class ReadBuffer {
public:
    std::string_view text() const { return {data_.data(), used_}; }

    // Reads the file at `path` relative to `dir`; false when it cannot be opened or read.
    // With `shortReadEnds` a read that does not fill the buffer is taken as the end of the
    // file: procfs hands out a stat file in one read, and the read that would only report
    // the end is saved (regular files end short only at their end, too).
    bool readAt(int dir, const char *path, bool shortReadEnds) {
        Fd fd(::openat(dir, path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (!fd.ok())
            return false;
        if (data_.empty())
            data_.resize(4096);
        used_ = 0;
        for (;;) {
            if (used_ == data_.size())
                data_.resize(data_.size() * 2);
            const std::size_t room = data_.size() - used_;
            const ssize_t got = ::read(fd.get(), data_.data() + used_, room);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (got == 0)
                break;
            used_ += static_cast<std::size_t>(got);
            if (used_ > (1u << 20))
                return false; // no procfs file we read is this large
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

class ProcFsTable final : public ProcessTable {
public:
    explicit ProcFsTable(const std::string &root) {
        dir_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct statfs fs {};
        char *real = ::realpath(root.c_str(), nullptr);
        live_ = dir_ >= 0 && real && std::string_view(real) == "/proc" &&
                ::fstatfs(dir_, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
        std::free(real);
    }
    ~ProcFsTable() override {
        if (dir_ >= 0)
            ::close(dir_);
    }

    std::vector<ProcessEntry> snapshot() override {
        std::vector<ProcessEntry> out;
        if (dir_ < 0)
            return out;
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
            if (auto e = read(pid))
                out.push_back(std::move(*e));
        }
        ::closedir(d);
        lastCount_ = out.size();
        pruneNames();
        return out;
    }

    std::optional<ProcessEntry> lookup(int32_t pid) override {
        if (dir_ < 0 || pid <= 0)
            return std::nullopt;
        return read(pid);
    }

    bool terminate(int32_t pid, uint64_t startTime) override {
        if (!live_ || pid <= 0)
            return false;
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0)
            return false;
        Fd guard(pidfd);
        // The pidfd pins whatever process has the PID now; make sure it is ours.
        char path[32];
        if (!statBuf_.readAt(dir_, entryPath(path, pid, "stat"), true))
            return false;
        const auto f = parseStat(statBuf_.text());
        if (!f || f->pid != pid || f->startTime != startTime)
            return false;
        // A kill would be reported as delivered while nothing ends.
        if ((f->flags & kPfKthread) || isDead(*f))
            return false;
        return ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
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

    std::optional<ProcessEntry> read(int32_t pid) {
        char path[32];
        if (!statBuf_.readAt(dir_, entryPath(path, pid, "stat"), true))
            return std::nullopt; // gone, or not a process directory
        const auto f = parseStat(statBuf_.text());
        if (!f || f->pid != pid)
            return std::nullopt;
        ProcessEntry e;
        e.pid = pid;
        e.threads = f->threads;
        e.priority = f->priority;
        e.startTime = f->startTime;
        e.kernelThread = (f->flags & kPfKthread) != 0;
        e.zombie = isDead(*f);
        e.name = nameOf(pid, *f);
        return e;
    }

    std::string nameOf(int32_t pid, const StatFields &f) {
        // Kernel threads have no cmdline and keep their comm.
        if (f.comm.size() != kCommMax || (f.flags & kPfKthread))
            return sanitizeName(f.comm);
        // A cut-off comm: the full name lives in cmdline. It only changes when the process
        // runs a new program, which changes comm or (for a new process) the start time.
        if (const auto it = names_.find(pid); it != names_.end() &&
                                              it->second.startTime == f.startTime &&
                                              it->second.comm == f.comm) {
            it->second.seen = generation_;
            return it->second.name;
        }
        std::optional<std::string_view> prog;
        char path[32];
        if (cmdBuf_.readAt(dir_, entryPath(path, pid, "cmdline"), false))
            prog = parseCmdline(cmdBuf_.text());
        std::string name = processName(f.comm, prog);
        // An empty cmdline is a process caught in the middle of exec: ask again next time.
        if (prog)
            names_[pid] = {f.startTime, std::string(f.comm), name, generation_};
        else
            names_.erase(pid);
        return name;
    }

    void pruneNames() {
        std::erase_if(names_, [&](const auto &kv) { return kv.second.seen != generation_; });
    }

    int dir_ = -1;
    bool live_ = false;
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
