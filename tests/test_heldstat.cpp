// The live table keeps stat files open between snapshots; they must follow their process and
// stay within the budget of open files.
#include "platform/procfs/ProcFsTable.h"
#include "support/ChildProcess.h"
#include "support/PidReuse.h"

#include <QTest>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// This process's descriptors that hold a /proc/PID/stat file open, by PID.
std::vector<std::pair<int, pid_t>> heldStatFiles() {
    std::vector<std::pair<int, pid_t>> out;
    DIR *d = ::opendir("/proc/self/fd");
    if (!d)
        return out;
    while (const dirent *de = ::readdir(d)) {
        const std::string fd = de->d_name;
        if (fd == "." || fd == "..")
            continue;
        char target[256];
        const ssize_t n = ::readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        // "/proc/PID/stat"
        const std::string_view t(target);
        const std::string_view head = "/proc/", tail = "/stat";
        if (t.size() <= head.size() + tail.size() || t.substr(0, head.size()) != head ||
            t.substr(t.size() - tail.size()) != tail)
            continue;
        const std::string_view digits = t.substr(head.size(), t.size() - head.size() - tail.size());
        if (digits.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        out.emplace_back(std::stoi(fd), static_cast<pid_t>(std::stol(std::string(digits))));
    }
    ::closedir(d);
    return out;
}

int openFiles() {
    int n = 0;
    DIR *d = ::opendir("/proc/self/fd");
    while (d && ::readdir(d))
        ++n;
    if (d)
        ::closedir(d);
    return n - 2;
}

std::optional<platform::ProcessEntry> find(const std::vector<platform::ProcessEntry> &s,
                                           pid_t pid) {
    for (const auto &e : s)
        if (e.pid == pid)
            return e;
    return std::nullopt;
}

} // namespace

class TestHeldStat : public QObject {
    Q_OBJECT
private slots:
    void heldFileFollowsItsProcess();
    void reusedPidShowsTheNewProcess();
    void budgetBoundsTheHeldFiles();
};

void TestHeldStat::heldFileFollowsItsProcess() {
    auto child = ChildProcess::sleeper();
    QVERIFY(child.valid());
    const pid_t pid = child.pid();
    const auto table = platform::makeProcFsTable();
    QVERIFY(find(table->snapshot(), pid));

    int held = -1;
    for (const auto &[fd, p] : heldStatFiles())
        if (p == pid)
            held = fd;
    QVERIFY2(held >= 0, "the child's stat file is kept open");
    // Programs started from here must not inherit it.
    QVERIFY(::fcntl(held, F_GETFD) & FD_CLOEXEC);
    // Read again, it is the same file.
    QVERIFY(find(table->snapshot(), pid));
    for (const auto &[fd, p] : heldStatFiles())
        if (p == pid)
            QCOMPARE(fd, held);

    ::kill(pid, SIGKILL);
    QVERIFY(ChildProcess::killedBySigkill(child.reap()));
    QVERIFY(!find(table->snapshot(), pid));
    for (const auto &[fd, p] : heldStatFiles())
        QVERIFY2(p != pid, "a file of an ended process is let go");
}

void TestHeldStat::reusedPidShowsTheNewProcess() {
    auto first = ChildProcess::sleeper();
    QVERIFY(first.valid());
    const pid_t pid = first.pid();
    const auto table = platform::makeProcFsTable();
    const auto before = find(table->snapshot(), pid);
    QVERIFY(before);

    ::kill(pid, SIGKILL);
    QVERIFY(ChildProcess::killedBySigkill(first.reap()));
    QString how;
    auto second = pidreuse::successorWithPid(pid, how);
    if (!second.valid())
        QSKIP(pidreuse::kNoSuccessor);
    qInfo("PID %d handed on by %s", pid, qPrintable(how));
    // The file held for the first process reads nothing now; the new one is read afresh.
    const auto after = find(table->snapshot(), pid);
    QVERIFY(after);
    QVERIFY(after->startTime != before->startTime);
    QCOMPARE(after->name, std::string("sleep"));
}

void TestHeldStat::budgetBoundsTheHeldFiles() {
    rlimit saved{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
    // Room for five held files above what is open now, less the table's reserve of 256.
    const rlim_t soft = static_cast<rlim_t>(openFiles()) + 256 + 5;
    if (saved.rlim_max != RLIM_INFINITY && soft > saved.rlim_max)
        QSKIP("the hard limit of open files is too low for this test");
    rlimit low = saved;
    low.rlim_cur = soft;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
    struct Restore {
        rlimit lim;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &lim); }
    } restore{saved};

    std::vector<ChildProcess> children;
    for (int i = 0; i < 20; ++i) {
        children.push_back(ChildProcess::sleeper());
        QVERIFY(children.back().valid());
    }
    const auto table = platform::makeProcFsTable(); // takes its budget from the limit now
    for (int round = 0; round < 3; ++round) {
        const auto snap = table->snapshot();
        // Past the budget, files are opened, read and closed: nothing is missed.
        for (const auto &c : children)
            QVERIFY(find(snap, c.pid()));
        // The machine runs more processes than that, so the budget is used up exactly.
        QCOMPARE(heldStatFiles().size(), std::size_t(soft - 256));
    }
}

QTEST_GUILESS_MAIN(TestHeldStat)
#include "test_heldstat.moc"
