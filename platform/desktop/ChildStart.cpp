#include "ChildStart.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace platform {

ChildLimits raiseOpenFilesLimit(rlim_t cap) {
    rlimit original{};
    if (::getrlimit(RLIMIT_NOFILE, &original) != 0)
        return {};
    // RLIM_INFINITY is the largest value, so an unlimited hard limit is held to the cap.
    const rlim_t wanted = original.rlim_max < cap ? original.rlim_max : cap;
    if (original.rlim_cur >= wanted)
        return {};
    rlimit raised = original;
    raised.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0)
        return {};
    return ChildLimits{original};
}

namespace {

// Marks every descriptor from 3 on close-on-exec. close_range needs Linux 5.11 for the flag;
// before it, each descriptor below the soft limit is marked one by one.
void closeOnExecFromThree() noexcept {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    rlimit open{};
    if (::getrlimit(RLIMIT_NOFILE, &open) != 0)
        return;
    const rlim_t end = open.rlim_cur == RLIM_INFINITY ? 65536 : open.rlim_cur;
    for (rlim_t fd = 3; fd < end; ++fd) {
        const int flags = ::fcntl(int(fd), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

// Writes the errno of a failed step to the parent and ends the child.
[[noreturn]] void fail(int report) noexcept {
    const int error = errno;
    ssize_t written;
    do
        written = ::write(report, &error, sizeof error);
    while (written < 0 && errno == EINTR);
    ::_exit(127);
}

} // namespace

void setUpChild(const ChildLimits &limits) noexcept {
    ::setsid();
    // Before the limit comes down: the fallback walks the descriptors below it.
    closeOnExecFromThree();
    // The hard limit was never changed, so lowering the soft one back always succeeds.
    if (limits.openFiles)
        ::setrlimit(RLIMIT_NOFILE, &*limits.openFiles);
    // A handler does not survive exec, an ignored signal does. A fork leaves nothing pending,
    // so nothing is delivered as the mask opens.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &standard, nullptr); // the C library's own signals refuse
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

bool startDetached(const std::string &path, const ChildLimits &limits) {
    // Everything the children need is made before the fork: a child of a process with threads
    // may only make async-signal-safe calls.
    std::string program = path;
    char *argv[] = {program.data(), nullptr};
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return false;

    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (middle == 0) {
        ::close(report[0]);
        const pid_t child = ::fork();
        if (child < 0)
            fail(report[1]);
        if (child > 0)
            ::_exit(0); // the child goes to init, which reaps it
        setUpChild(limits);
        ::execve(argv[0], argv, environ);
        fail(report[1]);
    }

    ::close(report[1]);
    int status = 0;
    pid_t waited;
    do
        waited = ::waitpid(middle, &status, 0);
    while (waited < 0 && errno == EINTR);
    // The pipe closes unwritten when execve succeeds; a failed step writes its errno first.
    int error = 0;
    ssize_t got;
    do
        got = ::read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    return got == 0 && waited == middle && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace platform
