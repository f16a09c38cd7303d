#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

// A child process of the test itself. Whatever happens in the test, it is ended and reaped
// here at the latest, so its PID cannot be handed to another process while a test uses it.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(ChildProcess &&o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
    ChildProcess &operator=(ChildProcess &&o) noexcept {
        if (this != &o) {
            cleanUp();
            pid_ = std::exchange(o.pid_, -1);
        }
        return *this;
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess() { cleanUp(); }

    // /bin/sleep, returned once it runs that program (its name is "sleep" from then on).
    // Only exec and _exit run in the child, so this is safe in a process with threads.
    static ChildProcess sleeper() { return start("/bin/sleep", "sleep"); }

    // A copy of /bin/sleep at `program`, run under that path; for names sleep cannot have.
    static ChildProcess sleeper(const std::string &program) {
        return start(program.c_str(), program.c_str());
    }

    // The write end of an exec pipe is closed by a successful exec; a failed one writes to it.
    [[noreturn]] static void execSleep(int readyFd, const char *program = "/bin/sleep",
                                       const char *argv0 = "sleep") {
        ::execl(program, argv0, "600", static_cast<char *>(nullptr));
        const char failed = 1;
        (void)!::write(readyFd, &failed, 1);
        ::_exit(127);
    }
    static bool awaitExec(int readFd) {
        char c;
        ssize_t got;
        while ((got = ::read(readFd, &c, 1)) < 0 && errno == EINTR) {
        }
        return got == 0;
    }

    pid_t pid() const { return pid_; }
    bool valid() const { return pid_ > 0; }

    // True while the child has not ended; it is not reaped by asking.
    bool running() const {
        if (pid_ <= 0)
            return false;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return false;
        return info.si_pid == 0;
    }

    // True when the child still runs after `ms`; a signal sent to it would have shown by then.
    bool survives(int ms = 200) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (!running())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return running();
    }

    // Waits until the child has ended, leaving it a zombie; false on timeout.
    bool awaitEnd(int timeoutMs = 5000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (running()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return pid_ > 0;
    }

    // Reaps the ended child and gives its wait status; -1 when it did not end in time.
    int reap(int timeoutMs = 5000) {
        if (pid_ <= 0 || !awaitEnd(timeoutMs))
            return -1;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_)
            return -1;
        pid_ = -1;
        return status;
    }

    static bool killedBySigkill(int status) {
        return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    static ChildProcess start(const char *program, const char *argv0) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return {};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            execSleep(ready[1], program, argv0);
        }
        ::close(ready[1]);
        ChildProcess child(pid);
        if (pid > 0 && !awaitExec(ready[0]))
            child = ChildProcess();
        ::close(ready[0]);
        return child;
    }

    void cleanUp() {
        if (pid_ <= 0)
            return;
        // Not yet reaped, so the PID is still this child's.
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
};
