#pragma once

#include <QTemporaryDir>
#include <string>

// A small procfs-like tree in a temporary folder: one directory per PID with stat and cmdline.
class ProcFixture {
public:
    ProcFixture();
    std::string root() const;

    // Writes PID/stat with the given comm and fields.
    void addStat(int pid, const std::string &comm, int threads = 1, int priority = 20,
                 unsigned long startTime = 1000, char state = 'S', unsigned flags = 0);
    void addRawStat(const std::string &dir, const std::string &content);
    void addCmdline(int pid, const std::string &content);
    // Writes PID/status with the real UID `uid`.
    void addStatus(int pid, unsigned uid);
    // The process is gone: its directory with it.
    void remove(int pid);
    // A stat line of the form the kernel writes.
    static std::string statLine(int pid, const std::string &comm, int threads, int priority,
                                unsigned long startTime, char state, unsigned flags);

private:
    void write(const std::string &relPath, const std::string &content);
    QTemporaryDir dir_;
};
