#include "ProcFsTable.h"
#include "HeldStats.h"
#include "NameCache.h"
#include "NewPids.h"
#include "ProcDetails.h"
#include "ProcParse.h"
#include "ProcRead.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef PROC_SUPER_MAGIC
#define PROC_SUPER_MAGIC 0x9fa0
#endif

namespace platform {

namespace {

// Whether an entry of the directory `dir` is a directory itself, not following a link.
bool isDirectory(int dir, const dirent &de) {
    if (de.d_type != DT_UNKNOWN)
        return de.d_type == DT_DIR;
    struct stat st {};
    return ::fstatat(dir, de.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool pidFromName(const char *s, int32_t &pid) {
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

// PID's stat in `buf`, parsed; nothing when it is not that process's stat line.
std::optional<StatFields> parsedStat(int32_t pid, const ReadBuffer &buf) {
    auto f = parseStat(buf.text());
    if (!f || f->pid != pid)
        return std::nullopt;
    return f;
}

class ProcFsTable final : public ProcessTable {
public:
    explicit ProcFsTable(const std::string &root)
        : dir_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), live_(isLive(root)),
          pids_(dir_.get(), live_ ? NewPids::liveConfirm(dir_.get()) : NewPids::Confirm::none) {}

    // Empty when the table cannot be read now: a list with rows missing would be a wrong
    // answer, so one failed open or read fails the whole snapshot.
    std::vector<ProcessEntry> snapshot() override {
        if (!dir_.ok())
            return {};
        const std::lock_guard lock(mutex_);
        ++generation_;
        held_.begin(generation_);
        names_.begin(generation_, NameCache::Clock::now());
        std::vector<ProcessEntry> out;
        out.reserve(pids_.known().size() + 16);
        out.push_back(idleEntry());
        std::vector<int32_t> order;
        order.reserve(pids_.known().size() + 16);
        bool fromDirectory = pids_.needDirectory(fresh_);
        std::size_t otherDirectories = 0;
        const bool read = fromDirectory
                              ? readDirectory(out, order, nullptr, otherDirectories)
                              : readKnownAndFresh(out, order, fromDirectory, otherDirectories);
        if (!read) {
            // No answer; what is held may be let go, and the next snapshot starts afresh.
            held_.releaseAll();
            pids_.forget();
            return {};
        }
        held_.prune();
        names_.prune();
        pids_.found(order, fromDirectory, otherDirectories);
        return out;
    }

    // Reads PID's files directly, without the snapshot's held files: a look-up opens and
    // closes what it reads and never makes held files give way.
    std::optional<ProcessEntry> lookup(int32_t pid) override {
        if (!dir_.ok() || pid <= 0)
            return std::nullopt;
        const std::lock_guard lock(mutex_);
        const auto f = readStat(pid, statBuf_);
        // A thread's ID opens too, but names no process.
        if (!f || isThreadStat(f->tail))
            return std::nullopt;
        Cmdlines cmdlines(*this, false);
        std::optional<ProcessEntry> e;
        if (entry(pid, *f, cmdlines, e) != ReadResult::ok)
            return std::nullopt;
        return e;
    }

    bool terminate(ProcessKey process) override {
        const int32_t pid = process.pid;
        // PID 1 is the init of this namespace, which the kernel keeps from a kill.
        if (!live_ || pid <= 1)
            return false;
        const Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (!pidfd.ok())
            return false;
        // The pidfd pins whatever process has the PID now; make sure it is ours. A buffer of
        // its own: a snapshot may be read on another thread meanwhile.
        ReadBuffer buf;
        const auto f = readStat(pid, buf);
        if (!f || f->startTime != process.startTime)
            return false;
        // A kill would be reported as delivered while nothing ends.
        if ((f->flags & kPfKthread) || isDead(*f))
            return false;
        return ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) == 0;
    }

    std::optional<ProcessDetails> details(ProcessKey process) override {
        const int32_t pid = process.pid;
        if (!dir_.ok() || pid <= 0)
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
        char path[32];
        // Kernel threads have none; the caller shows their name instead.
        if (text.readAt(dir_.get(), entryPath(path, pid, "cmdline"), kNameLimit, false) ==
            ReadResult::ok)
            d.commandLine = commandLineText(text.text());
        if (text.readAt(dir_.get(), entryPath(path, pid, "status"), kStatusLimit, false) !=
            ReadResult::ok)
            return std::nullopt;
        const auto uid = parseStatusUid(text.text());
        // Read again: what was read may belong to a process that took the PID meanwhile.
        if (!uid || !same())
            return std::nullopt;
        d.uid = *uid;
        d.user = userName(*uid);
        return d;
    }

    // Called from the window's thread, which must not wait for a snapshot: one under way
    // makes the room itself at its next held file.
    void makeRoom() override {
        held_.askRoom();
        const std::unique_lock lock(mutex_, std::try_to_lock);
        if (lock.owns_lock())
            held_.makeRoom();
    }

private:
    // cmdline for the name cache: in a snapshot through openForSnapshot, in a look-up plainly.
    class Cmdlines final : public CmdlineSource {
    public:
        Cmdlines(ProcFsTable &table, bool snapshot) : table_(table), snapshot_(snapshot) {}
        ReadResult readCmdline(int32_t pid, std::size_t limit, std::string_view &text) override {
            char path[32];
            entryPath(path, pid, "cmdline");
            Fd fd;
            const ReadResult opened =
                snapshot_ ? table_.openForSnapshot(path, 0, fd) : open(path, fd);
            if (opened != ReadResult::ok)
                return opened;
            const ReadResult read = table_.cmdBuf_.readFrom(fd.get(), limit, false);
            text = table_.cmdBuf_.text();
            return read;
        }

    private:
        ReadResult open(const char *path, Fd &fd) {
            fd = openAt(table_.dir_.get(), path);
            return fd.ok() ? ReadResult::ok : resultOf(errno);
        }

        ProcFsTable &table_;
        bool snapshot_;
    };

    // Every process of the directory, in its order. Those in `readAlready` (ascending, the
    // idle entry first) were read by this snapshot a moment ago and are taken as they are.
    // `otherDirectories` counts the entries that are directories but no processes.
    bool readDirectory(std::vector<ProcessEntry> &out, std::vector<int32_t> &order,
                       std::vector<ProcessEntry> *readAlready, std::size_t &otherDirectories) {
        // A directory stream of its own, so the kept fd's offset is never shared.
        Fd listFd;
        if (openForSnapshot(".", O_DIRECTORY, listFd) != ReadResult::ok)
            return false;
        const std::unique_ptr<DIR, int (*)(DIR *)> d(::fdopendir(listFd.get()), ::closedir);
        if (!d)
            return false;
        listFd.release(); // the stream's now
        Cmdlines cmdlines(*this, true);
        std::size_t next = 1;
        for (;;) {
            errno = 0;
            const dirent *de = ::readdir(d.get());
            if (!de) {
                if (errno != 0)
                    return false; // a listing cut short
                break;
            }
            int32_t pid;
            if (!pidFromName(de->d_name, pid)) {
                if (isDirectory(::dirfd(d.get()), *de))
                    ++otherDirectories;
                continue;
            }
            if (readAlready) {
                // Those passed over have ended since they were read.
                while (next < readAlready->size() && (*readAlready)[next].pid < pid)
                    ++next;
                if (next < readAlready->size() && (*readAlready)[next].pid == pid) {
                    order.push_back(pid);
                    out.push_back(std::move((*readAlready)[next++]));
                    continue;
                }
            }
            if (!add(pid, cmdlines, out, order))
                return false;
        }
        // A removed directory lists as empty; that is no answer either.
        struct stat st {};
        return out.size() > 1 || (::fstat(::dirfd(d.get()), &st) == 0 && st.st_nlink != 0);
    }

    // The processes of the last snapshot from their held files (those that read nothing
    // have ended), and the PIDs handed out since, merged in PID order as procfs lists them.
    // Where the count of processes disagrees, the directory is read after all.
    bool readKnownAndFresh(std::vector<ProcessEntry> &out, std::vector<int32_t> &order,
                           bool &fromDirectory, std::size_t &otherDirectories) {
        Cmdlines cmdlines(*this, true);
        for (const int32_t pid : pids_.known())
            if (!add(pid, cmdlines, out, order))
                return false;
        const std::size_t known = out.size();
        for (const int32_t pid : fresh_)
            if (!add(pid, cmdlines, out, order))
                return false;
        if (out.size() > known) {
            const auto byPid = [](const ProcessEntry &a, const ProcessEntry &b) {
                return a.pid < b.pid;
            };
            std::inplace_merge(out.begin() + 1, out.begin() + static_cast<std::ptrdiff_t>(known),
                               out.end(), byPid);
            std::inplace_merge(order.begin(),
                               order.begin() + static_cast<std::ptrdiff_t>(known - 1), order.end());
        }
        if (pids_.countAgrees(order.size()))
            return true;
        fromDirectory = true;
        std::vector<ProcessEntry> readAlready;
        readAlready.swap(out);
        out.reserve(readAlready.size() + 16);
        out.push_back(idleEntry());
        order.clear();
        return readDirectory(out, order, &readAlready, otherDirectories);
    }

    // The entry of `pid` onto `out`, unless it is gone or not ours to read; false where the
    // snapshot fails.
    bool add(int32_t pid, CmdlineSource &cmdlines, std::vector<ProcessEntry> &out,
             std::vector<int32_t> &order) {
        std::optional<StatFields> f;
        const ReadResult stat = readHeldStat(pid, f);
        if (stat != ReadResult::ok)
            return stat == ReadResult::skip;
        std::optional<ProcessEntry> e;
        if (entry(pid, *f, cmdlines, e) != ReadResult::ok)
            return false;
        order.push_back(pid);
        out.push_back(std::move(*e));
        return true;
    }

    // Opens a file of the table for a snapshot. Out of file descriptors, the held files give
    // way and it is tried again.
    ReadResult openForSnapshot(const char *path, int flags, Fd &fd) {
        for (;;) {
            fd = openAt(dir_.get(), path, flags);
            if (fd.ok())
                return ReadResult::ok;
            const int err = errno;
            if ((err == EMFILE || err == ENFILE) && held_.giveWay())
                continue;
            return resultOf(err);
        }
    }

    // A /proc of another PID namespace names other processes by the same numbers: ending
    // one of its entries would hit whichever process has that number here. /proc/self
    // tells: seen from its own namespace, a process has a single PID, and it is ours.
    bool isLive(const std::string &root) const {
        if (!dir_.ok())
            return false;
        const std::unique_ptr<char, void (*)(void *)> real(::realpath(root.c_str(), nullptr),
                                                           std::free);
        struct statfs fs {};
        if (!real || std::string_view(real.get()) != "/proc" || ::fstatfs(dir_.get(), &fs) != 0 ||
            fs.f_type != PROC_SUPER_MAGIC)
            return false;
        ReadBuffer status;
        if (status.readAt(dir_.get(), "self/status", kStatusLimit, false) != ReadResult::ok)
            return false;
        const auto pid = parseSoleNsPid(status.text());
        return pid && *pid == ::getpid();
    }

    // PID's stat file, parsed; nothing when the process is gone or the file is not its own.
    // The comm points into `buf` and holds until its next read.
    std::optional<StatFields> readStat(int32_t pid, ReadBuffer &buf) const {
        char path[32];
        if (buf.readAt(dir_.get(), entryPath(path, pid, "stat"), kStatLimit, true) !=
            ReadResult::ok)
            return std::nullopt;
        return parsedStat(pid, buf);
    }

    // The same for a snapshot, through a stat file kept open between snapshots. A held file
    // stays bound to its process: once that is gone it reads nothing, and it never shows a
    // new process that took the PID, which a fresh open then finds.
    ReadResult readHeldStat(int32_t pid, std::optional<StatFields> &f) {
        if (const int held = held_.find(pid); held >= 0) {
            if (statBuf_.readFrom(held, kStatLimit, true) == ReadResult::ok &&
                (f = parsedStat(pid, statBuf_)))
                return ReadResult::ok;
            held_.drop(pid);
        }
        char path[32];
        Fd fd;
        if (const ReadResult r = openForSnapshot(entryPath(path, pid, "stat"), 0, fd);
            r != ReadResult::ok)
            return r;
        if (const ReadResult r = statBuf_.readFrom(fd.get(), kStatLimit, true); r != ReadResult::ok)
            return r;
        f = parsedStat(pid, statBuf_);
        // Cut short, or not a process directory; or a thread, whose ID opens too.
        if (!f || isThreadStat(f->tail))
            return ReadResult::skip;
        held_.keep(pid, std::move(fd));
        return ReadResult::ok;
    }

    ReadResult entry(int32_t pid, const StatFields &f, CmdlineSource &cmdlines,
                     std::optional<ProcessEntry> &out) {
        ProcessEntry e;
        e.pid = pid;                                  // field 1
        e.threads = f.threads;                        // field 20
        e.priority = f.priority;                      // field 18
        e.startTime = f.startTime;                    // field 22
        e.kernelThread = (f.flags & kPfKthread) != 0; // field 9
        e.zombie = isDead(f);                         // fields 3 and 20
        // field 2, or cmdline
        if (const ReadResult r = names_.name(pid, f, cmdlines, e.name); r != ReadResult::ok)
            return r;
        // A row always shows something of its process; with nothing else, its PID.
        e.name = rowName(std::move(e.name), pid);
        out = std::move(e);
        return ReadResult::ok;
    }

    Fd dir_;
    bool live_ = false;
    // A snapshot may be read on another thread than a look-up; an end shares nothing.
    std::mutex mutex_;
    HeldStats held_;
    NameCache names_;
    NewPids pids_;
    uint64_t generation_ = 0;
    ReadBuffer statBuf_, cmdBuf_;
    std::vector<int32_t> fresh_; // PIDs the snapshot under way looks at beside the known ones
};

} // namespace

std::shared_ptr<ProcessTable> makeProcFsTable(std::string root) {
    return std::make_shared<ProcFsTable>(std::move(root));
}

} // namespace platform
