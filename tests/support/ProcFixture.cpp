/*
 * Builds a procfs-like tree on disk for code that takes the folder from root() as its /proc. The
 * add methods compose a file's text and pass it to write(), which makes the directory when needed,
 * so files for one PID can come in any order. The tree lasts as long as the fixture, whose
 * temporary folder is deleted with it.
 */
#include "ProcFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

ProcFixture::ProcFixture() = default;

std::string ProcFixture::root() const {
    return dir_.path().toStdString();
}

// The name goes in unescaped, so a test can pass spaces or parentheses: PID 7 named "a) b" in
// state S starts "7 (a) b) S 1 1 1 0 -1".
std::string ProcFixture::statLine(int pid, const std::string &comm, int threads, int priority,
                                  unsigned long startTime, char state, unsigned flags) {
    // pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime
    // stime cutime cstime priority nice num_threads itrealvalue starttime vsize rss ...
    return std::to_string(pid) + " (" + comm + ") " + state + " 1 1 1 0 -1 " +
           std::to_string(flags) + " 0 0 0 0 0 0 0 0 " + std::to_string(priority) + " 0 " +
           std::to_string(threads) + " 0 " + std::to_string(startTime) +
           " 1000 10 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
}

void ProcFixture::addStat(int pid, const std::string &comm, int threads, int priority,
                          unsigned long startTime, char state, unsigned flags) {
    write(std::to_string(pid) + "/stat",
          statLine(pid, comm, threads, priority, startTime, state, flags));
}

void ProcFixture::addRawStat(const std::string &dir, const std::string &content) {
    write(dir + "/stat", content);
}

void ProcFixture::addCmdline(int pid, const std::string &content) {
    // Written by length, so NUL bytes between arguments survive.
    write(std::to_string(pid) + "/cmdline", content);
}

void ProcFixture::addStatus(int pid, unsigned uid) {
    // Real, effective, saved and filesystem UID all get this value.
    const std::string id = std::to_string(uid);
    write(std::to_string(pid) + "/status", "Name:\tx\nUmask:\t0022\nState:\tS (sleeping)\nPid:\t" +
                                               std::to_string(pid) + "\nUid:\t" + id + "\t" + id +
                                               "\t" + id + "\t" + id + "\nGid:\t0\t0\t0\t0\n");
}

void ProcFixture::remove(int pid) {
    QDir(dir_.filePath(QString::number(pid))).removeRecursively();
}

void ProcFixture::write(const std::string &relPath, const std::string &content) {
    const QString path = dir_.filePath(QString::fromStdString(relPath));
    QDir().mkpath(QFileInfo(path).path());
    // WriteOnly truncates, so writing a path again replaces its content.
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content.data(), static_cast<qint64>(content.size()));
}
