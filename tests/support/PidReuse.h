#pragma once

#include "ChildProcess.h"

#include <QString>

#include <chrono>
#include <cstdio>
#include <linux/sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Children of the test with a PID of its choice, so a test can hand the PID of an ended child
// to a new one.
namespace pidreuse {

// Why a test that needs a reused PID is skipped when none of the ways below works.
inline constexpr const char *kNoSuccessor =
    "could not get a child with a reused PID here: no CAP_SYS_ADMIN for clone3 set_tid or "
    "ns_last_pid, and cycling the PID space took too long";

// clone3 with a chosen PID; needs CAP_SYS_ADMIN over the PID namespace.
inline ChildProcess sleeperBySetTid(pid_t want) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return {};
    pid_t tid[1] = {want};
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<uint64_t>(tid);
    args.set_tid_size = 1;
    const auto pid = static_cast<pid_t>(::syscall(SYS_clone3, &args, sizeof args));
    if (pid == 0) {
        ::close(ready[0]);
        ChildProcess::execSleep(ready[1]);
    }
    ::close(ready[1]);
    ChildProcess child(pid);
    if (pid > 0 && !ChildProcess::awaitExec(ready[0]))
        child = ChildProcess();
    ::close(ready[0]);
    return child;
}

// Forks until a child gets `want`: either by setting the last PID handed out, or by cycling
// through the PID space. Children with another PID exit at once and are reaped; a child
// only calls getpid, exec and _exit.
inline ChildProcess sleeperByForking(pid_t want, bool useLastPid, std::chrono::seconds budget) {
    const auto end = std::chrono::steady_clock::now() + budget;
    while (std::chrono::steady_clock::now() < end) {
        if (useLastPid) {
            FILE *f = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
            if (!f)
                return {};
            const bool written = std::fprintf(f, "%d", want - 1) > 0;
            if (std::fclose(f) != 0 || !written)
                return {};
        }
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return {};
        // vfork: cheap enough to run through the whole PID space in seconds.
        const pid_t pid = ::vfork();
        if (pid == 0) {
            if (::getpid() != want)
                ::_exit(0);
            ChildProcess::execSleep(ready[1]);
        }
        ::close(ready[1]);
        if (pid < 0) {
            ::close(ready[0]);
            return {};
        }
        if (pid != want) {
            ::close(ready[0]);
            ::waitpid(pid, nullptr, 0);
            continue;
        }
        ChildProcess child(pid);
        const bool ok = ChildProcess::awaitExec(ready[0]);
        ::close(ready[0]);
        return ok ? std::move(child) : ChildProcess();
    }
    return {};
}

// A child of ours that runs with PID `want`, and how it got it; invalid where nothing works.
inline ChildProcess sleeperWithPid(pid_t want, QString &how) {
    if (auto c = sleeperBySetTid(want); c.valid()) {
        how = QStringLiteral("clone3 set_tid");
        return c;
    }
    if (auto c = sleeperByForking(want, true, std::chrono::seconds(5)); c.valid()) {
        how = QStringLiteral("ns_last_pid");
        return c;
    }
    if (auto c = sleeperByForking(want, false, std::chrono::seconds(20)); c.valid()) {
        how = QStringLiteral("cycling PIDs");
        return c;
    }
    return {};
}

// A new child of ours with the PID of an ended one. It starts a few clock ticks later: start
// times count ticks, and one of the same tick would look like the ended process.
inline ChildProcess successorWithPid(pid_t pid, QString &how) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * 1000 / ::sysconf(_SC_CLK_TCK)));
    return sleeperWithPid(pid, how);
}

} // namespace pidreuse
