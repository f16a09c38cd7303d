// What finding new processes costs: the directory read of /proc against looking at PIDs one by
// one (a PID that is free, and one that is a thread). Each figure is taken after a sleep, as the
// reader takes its snapshots, as the median of many; CPU time of the measuring thread.
//   wendrix_newpid_cost [IDLE_CHILDREN...]   (default: 0 1000 4000)
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRounds = 41;
constexpr int kLooks = 200; // PIDs looked at per round

double cpuNow() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

void pause100ms() {
    const timespec t{0, 100 * 1000 * 1000};
    ::nanosleep(&t, nullptr);
}

template <typename F> double medianUs(F &&f) {
    std::vector<double> us;
    for (int r = 0; r < kRounds; ++r) {
        pause100ms();
        const double start = cpuNow();
        f();
        us.push_back(cpuNow() - start);
    }
    std::sort(us.begin(), us.end());
    return us[us.size() / 2];
}

int entries = 0;

void readDirectory(int root) {
    const int fd = ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = ::fdopendir(fd);
    entries = 0;
    while (const dirent *de = ::readdir(d))
        entries += de->d_name[0] >= '1' && de->d_name[0] <= '9';
    ::closedir(d);
}

// Opens, reads and closes PID/stat of each; how many opened.
int look(int root, const std::vector<int> &pids) {
    char path[32], buf[1024];
    int opened = 0;
    for (const int pid : pids) {
        std::snprintf(path, sizeof path, "%d/stat", pid);
        const int fd = ::openat(root, path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ++opened;
        (void)!::pread(fd, buf, sizeof buf, 0);
        ::close(fd);
    }
    return opened;
}

void *idle(void *) {
    ::pause();
    return nullptr;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<int> loads;
    for (int i = 1; i < argc; ++i)
        loads.push_back(std::atoi(argv[i]));
    if (loads.empty())
        loads = {0, 1000, 4000};
    const int root = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    // Threads of our own: their IDs open under /proc but are not listed.
    std::vector<int> tids;
    for (int i = 0; i < kLooks; ++i) {
        pthread_t t;
        ::pthread_create(&t, nullptr, idle, nullptr);
    }
    pause100ms();
    if (DIR *d = ::opendir("/proc/self/task")) {
        while (const dirent *de = ::readdir(d))
            if (de->d_name[0] != '.' && std::atoi(de->d_name) != ::getpid())
                tids.push_back(std::atoi(de->d_name));
        ::closedir(d);
    }
    // Free PIDs: just below pid_max, where none is handed out for a long while here.
    int pidMax = 32768;
    if (FILE *f = std::fopen("/proc/sys/kernel/pid_max", "r")) {
        if (std::fscanf(f, "%d", &pidMax) != 1)
            pidMax = 32768;
        std::fclose(f);
    }
    std::vector<int> free;
    for (int pid = pidMax - 1; static_cast<int>(free.size()) < kLooks; --pid) {
        struct stat st {};
        if (::fstatat(root, std::to_string(pid).c_str(), &st, 0) != 0 && errno == ENOENT)
            free.push_back(pid);
    }

    std::vector<pid_t> children;
    std::printf("idle children, processes listed, directory read (us), per listed entry (us), "
                "per free PID (us), per thread ID (us), loadavg (us), fstat of root (us)\n");
    for (const int load : loads) {
        while (static_cast<int>(children.size()) < load) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::pause();
                ::_exit(0);
            }
            children.push_back(pid);
        }
        const double dir = medianUs([&] { readDirectory(root); });
        const double freeLooks = medianUs([&] { look(root, free); });
        const double threadLooks = medianUs([&] { look(root, tids); });
        const int loadavg = ::openat(root, "loadavg", O_RDONLY | O_CLOEXEC);
        char buf[256];
        const double lastPid = medianUs([&] { (void)!::pread(loadavg, buf, sizeof buf, 0); });
        ::close(loadavg);
        struct stat st {};
        const double count = medianUs([&] { ::fstat(root, &st); });
        std::printf("%d, %d, %.1f, %.3f, %.3f, %.3f, %.2f, %.2f\n", load, entries, dir,
                    dir / entries, freeLooks / static_cast<double>(free.size()),
                    threadLooks / static_cast<double>(tids.size()), lastPid, count);
        std::fflush(stdout);
    }
    for (const pid_t pid : children)
        ::kill(pid, SIGKILL);
    for (const pid_t pid : children)
        ::waitpid(pid, nullptr, 0);
    return 0;
}
