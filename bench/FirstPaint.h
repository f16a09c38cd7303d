#pragma once
// When a program's window is first shown and first painted, seen from another client of the same
// X server: the top-level window whose _NET_WM_PID is the program's is mapped, and then the
// program draws into it (an event of the DAMAGE extension; a Qt window has no background of its
// own, so mapping alone draws nothing).

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

class FirstPaintWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit FirstPaintWatch(const std::string &display);
    ~FirstPaintWatch();
    FirstPaintWatch(const FirstPaintWatch &) = delete;
    FirstPaintWatch &operator=(const FirstPaintWatch &) = delete;

    // Connected, and the server has the DAMAGE extension.
    bool ok() const;
    // A window manager has taken the screen (_NET_SUPPORTING_WM_CHECK on the root window).
    bool windowManagerRunning();
    // Drops the events of windows that came and went before.
    void forget();

    // Seconds from `t0`; -1 when it did not happen in time.
    struct Times {
        double mapped = -1, painted = -1;
    };
    // Follows the windows made from the last `forget` on until one of `pid` is mapped and painted,
    // `timeout` has passed or `stop` says so.
    Times wait(pid_t pid, Clock::time_point t0, double timeout, const std::function<bool()> &stop);

private:
    struct State;
    std::unique_ptr<State> s_;
};
