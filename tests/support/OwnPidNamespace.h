#pragma once

#include <fcntl.h>
#include <functional>
#include <linux/sched.h>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs `body` as the first process of a PID namespace of its own, with a /proc of its own, where
// only it hands out PIDs. What it returns comes back through a pipe: empty for success,
// "skip: ..." where it cannot run there, anything else is what failed. Nothing where no such
// namespace can be made here (it takes root).
inline std::optional<std::string> inOwnPidNamespace(const std::function<std::string()> &body) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return std::string("no pipe to report through");
    clone_args args{};
    args.flags = CLONE_NEWPID | CLONE_NEWNS;
    args.exit_signal = SIGCHLD;
    const auto pid = static_cast<pid_t>(::syscall(SYS_clone3, &args, sizeof args));
    if (pid == 0) {
        ::close(report[0]);
        std::string said;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
            said = "skip: cannot mount a /proc of its own";
        else
            said = body();
        (void)!::write(report[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return std::nullopt;
    }
    std::string said;
    char buf[256];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        said += " (the namespace's first process did not end as it should)";
    return said;
}
