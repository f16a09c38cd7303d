// The naive floor as a program of its own: once per interval (ms, default 1000) it opens, reads
// and closes the stat file of every process in /proc, as a monitor that keeps nothing between
// refreshes would. Its CPU time is taken from outside, the same way as every other program's.

#include "NaiveRead.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <time.h>
#include <unistd.h>

int main(int argc, char *argv[]) {
    const long intervalMs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
    if (intervalMs <= 0) {
        std::fprintf(stderr, "usage: %s [INTERVAL_MS]\n", argv[0]);
        return 2;
    }
    // Absolute deadlines, as a timer that keeps its period regardless of how long a read took.
    timespec next{};
    ::clock_gettime(CLOCK_MONOTONIC, &next);
    for (;;) {
        naiveRead();
        next.tv_nsec += (intervalMs % 1000) * 1000000L;
        next.tv_sec += intervalMs / 1000 + next.tv_nsec / 1000000000L;
        next.tv_nsec %= 1000000000L;
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
    }
}
