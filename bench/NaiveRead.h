#pragma once

#include <cstddef>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

// The floor: every process's stat file opened, read and closed, with no parsing and no records.
// Returns how many were read.
inline std::size_t naiveRead() {
    std::size_t count = 0;
    DIR *d = ::opendir("/proc");
    if (!d)
        return 0;
    char path[300];
    char buf[1024];
    while (const dirent *de = ::readdir(d)) {
        if (de->d_name[0] < '0' || de->d_name[0] > '9')
            continue;
        std::snprintf(path, sizeof path, "/proc/%s/stat", de->d_name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::read(fd, buf, sizeof buf) > 0)
            ++count;
        ::close(fd);
    }
    ::closedir(d);
    return count;
}
