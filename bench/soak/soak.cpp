// Refreshes a real main window on the live process table many times while children come and
// go, and checks that resident memory and open file descriptors stay where they were after
// the first refreshes.
// Usage: wendrix_soak [REFRESHES]   (default 10000)
#include "support/Churn.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>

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

// Open file descriptors of this process, the one used for counting not included.
int openFds() {
    DIR *d = ::opendir("/proc/self/fd");
    if (!d)
        return -1;
    int n = 0;
    while (const dirent *e = ::readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    ::closedir(d);
    return n - 1;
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
    TForm1 form;
    form.show();
    // The refreshes come from this loop, not from the timer.
    form.ViewUpdateTimeStoppedItem->trigger();
    churn.start();

    long rss0 = 0, rss1 = 0;
    int fds0 = 0, fds1 = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= refreshes; ++i) {
        form.UpdateProcessView();
        QCoreApplication::processEvents();
        if (i == kWarmUp) {
            rss0 = residentKiB();
            fds0 = openFds();
        }
        if (i % 1000 == 0)
            std::printf("%6d refreshes, %5d rows, VmRSS %ld KiB, %d fds\n", i,
                        form.processModel()->rowCount(), residentKiB(), openFds());
    }
    rss1 = residentKiB();
    fds1 = openFds();
    const double secs = clock.elapsed() / 1000.0;
    churn.stop();

    std::printf("refreshes: %d in %.1f s (%.2f ms each); churn processes started: %zu\n", refreshes,
                secs, 1000.0 * secs / refreshes, churn.started());
    std::printf("after %d: VmRSS %ld KiB, %d fds\n", kWarmUp, rss0, fds0);
    std::printf("at end:    VmRSS %ld KiB, %d fds\n", rss1, fds1);
    std::printf("growth:    VmRSS %+ld KiB (margin %ld), fds %+d (margin %d)\n", rss1 - rss0,
                kRssMarginKiB, fds1 - fds0, kFdMargin);
    const bool ok =
        rss0 > 0 && fds0 > 0 && rss1 - rss0 <= kRssMarginKiB && fds1 - fds0 <= kFdMargin;
    std::printf("%s\n", ok ? "OK" : "GROWTH");
    return ok ? 0 : 1;
}
