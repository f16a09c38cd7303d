// Refreshes a real main window on the live process table many times while children come and
// go, and checks that resident memory and open file descriptors stay where they were after
// the first refreshes.
// Usage: wendrix_soak [REFRESHES]   (default 10000)
#include "platform/procfs/ProcFsTable.h"
#include "support/Churn.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

namespace {

// VmRSS of this process in KiB, or -1.
long residentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Open file descriptors of this process ("fd -> target"), the one used for listing left out.
std::set<std::string> openFds() {
    std::set<std::string> out;
    DIR *d = ::opendir("/proc/self/fd");
    if (!d)
        return out;
    const std::string self = std::to_string(::dirfd(d));
    while (const dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.' || e->d_name == self)
            continue;
        char target[4096];
        const std::string path = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        out.insert(std::string(e->d_name) + " -> " + std::string(target, n > 0 ? n : 0));
    }
    ::closedir(d);
    return out;
}

// Threads of Qt's pools. The raster paint engine starts them as it needs them (up to the number
// of cores) and ends them when idle; each holds one eventfd of its event dispatcher.
int pooledThreads() {
    int n = 0;
    DIR *d = ::opendir("/proc/self/task");
    if (!d)
        return 0;
    while (const dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        n += name == "Thread (pooled)";
    }
    ::closedir(d);
    return n;
}

constexpr int kWarmUp = 100;
constexpr long kRssMarginKiB = 2048; // allocator and Qt caches settling
constexpr int kFdMargin = 0;

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int refreshes = argc > 1 ? std::atoi(argv[1]) : 10000;
    if (refreshes <= kWarmUp) {
        std::fprintf(stderr, "need more than %d refreshes\n", kWarmUp);
        return 2;
    }

    Churn churn(static_cast<std::size_t>(-1), 64);
    if (!churn.prepare()) {
        std::fprintf(stderr, "cannot prepare the churn programs\n");
        return 2;
    }
    TForm1 form(platform::makeProcFsTable(), TForm1::Reads::InBackground);
    form.show();
    // The refreshes come from this loop, not from the timer.
    form.ViewUpdateTimeStoppedItem->trigger();
    churn.start();

    long rss0 = 0, rss1 = 0;
    std::set<std::string> fds0, fds1;
    int pool0 = 0, pool1 = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= refreshes; ++i) {
        // Every other refresh also asks the reader's thread for one, whose snapshot then
        // travels to this thread (and is dropped, being older than the one merged here).
        if (i % 2)
            form.ViewUpdateItemClick();
        form.UpdateProcessView();
        QCoreApplication::processEvents();
        if (i == kWarmUp) {
            rss0 = residentKiB();
            fds0 = openFds();
            pool0 = pooledThreads();
        }
        if (i % 1000 == 0)
            std::printf("%6d refreshes, %5d rows, VmRSS %ld KiB, %d fds\n", i,
                        form.processModel()->rowCount(), residentKiB(),
                        static_cast<int>(openFds().size()));
    }
    rss1 = residentKiB();
    fds1 = openFds();
    pool1 = pooledThreads();
    const double secs = clock.elapsed() / 1000.0;
    churn.stop();

    std::printf("refreshes: %d in %.1f s (%.2f ms each); churn processes started: %zu\n", refreshes,
                secs, 1000.0 * secs / refreshes, churn.started());
    // Eventfds of Qt's pool threads come and go with those threads; they are no leak.
    const int fdGrowth =
        (static_cast<int>(fds1.size()) - pool1) - (static_cast<int>(fds0.size()) - pool0);
    std::printf("after %d: VmRSS %ld KiB, %zu fds, %d Qt pool threads\n", kWarmUp, rss0,
                fds0.size(), pool0);
    std::printf("at end:    VmRSS %ld KiB, %zu fds, %d Qt pool threads\n", rss1, fds1.size(),
                pool1);
    std::printf(
        "growth:    VmRSS %+ld KiB (margin %ld), fds beside the pool threads' %+d (margin %d)\n",
        rss1 - rss0, kRssMarginKiB, fdGrowth, kFdMargin);
    for (const auto &fd : fds1)
        if (!fds0.count(fd))
            std::printf("new fd:    %s\n", fd.c_str());
    const bool ok =
        rss0 > 0 && !fds0.empty() && rss1 - rss0 <= kRssMarginKiB && fdGrowth <= kFdMargin;
    std::printf("%s\n", ok ? "OK" : "GROWTH");
    return ok ? 0 : 1;
}
