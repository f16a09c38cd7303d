#pragma once

#include <map>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <utility>

// Counts how often files of one folder are opened; the kernel reports every open, whoever
// makes it.
class OpenCounter {
public:
    explicit OpenCounter(const std::string &dir) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
    }
    ~OpenCounter() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Opens of `name` since the last call for it.
    int opens(const std::string &name) {
        alignas(inotify_event) char buf[4096];
        ssize_t got;
        while ((got = ::read(fd_, buf, sizeof buf)) > 0) {
            for (char *p = buf; p < buf + got;) {
                const auto *ev = reinterpret_cast<const inotify_event *>(p);
                if (ev->len)
                    ++pending_[ev->name];
                p += sizeof(inotify_event) + ev->len;
            }
        }
        return std::exchange(pending_[name], 0);
    }

private:
    int fd_ = -1;
    std::map<std::string, int> pending_;
};
