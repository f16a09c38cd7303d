// Ending processes through the real process table, on child processes this test started.
#include "platform/procfs/ProcFsTable.h"
#include "process/TProcess.h"
#include "support/ChildProcess.h"
#include "support/ProcFixture.h"

#include <QTest>

#include <chrono>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <linux/sched.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

std::shared_ptr<platform::ProcessTable> liveTable() {
    return platform::makeProcFsTable();
}

std::string readWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A child that exits with 0 once `release` is closed.
ChildProcess exitsOnRelease(int &release) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[1]);
        char c;
        while (::read(p[0], &c, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(p[0]);
    release = p[1];
    return ChildProcess(pid);
}

// clone3 with a chosen PID; needs CAP_SYS_ADMIN over the PID namespace.
ChildProcess sleeperBySetTid(pid_t want) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return {};
    pid_t tid[1] = {want};
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<uint64_t>(tid);
    args.set_tid_size = 1;
    const auto pid = static_cast<pid_t>(::syscall(SYS_clone3, &args, sizeof args));
    if (pid == 0) {
        ::close(ready[0]);
        ChildProcess::execSleep(ready[1]);
    }
    ::close(ready[1]);
    ChildProcess child(pid);
    if (pid > 0 && !ChildProcess::awaitExec(ready[0]))
        child = ChildProcess();
    ::close(ready[0]);
    return child;
}

// Forks until a child gets `want`: either by setting the last PID handed out, or by cycling
// through the PID space. Children with another PID exit at once and are reaped; a child
// only calls getpid, exec and _exit.
ChildProcess sleeperByForking(pid_t want, bool useLastPid, std::chrono::seconds budget) {
    const auto end = std::chrono::steady_clock::now() + budget;
    while (std::chrono::steady_clock::now() < end) {
        if (useLastPid) {
            FILE *f = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
            if (!f)
                return {};
            const bool written = std::fprintf(f, "%d", want - 1) > 0;
            if (std::fclose(f) != 0 || !written)
                return {};
        }
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return {};
        // vfork: cheap enough to run through the whole PID space in seconds.
        const pid_t pid = ::vfork();
        if (pid == 0) {
            if (::getpid() != want)
                ::_exit(0);
            ChildProcess::execSleep(ready[1]);
        }
        ::close(ready[1]);
        if (pid < 0) {
            ::close(ready[0]);
            return {};
        }
        if (pid != want) {
            ::close(ready[0]);
            ::waitpid(pid, nullptr, 0);
            continue;
        }
        ChildProcess child(pid);
        const bool ok = ChildProcess::awaitExec(ready[0]);
        ::close(ready[0]);
        return ok ? std::move(child) : ChildProcess();
    }
    return {};
}

// A child of ours that runs with PID `want`, and how it got it; invalid where nothing works.
ChildProcess sleeperWithPid(pid_t want, QString &how) {
    if (auto c = sleeperBySetTid(want); c.valid()) {
        how = QStringLiteral("clone3 set_tid");
        return c;
    }
    if (auto c = sleeperByForking(want, true, std::chrono::seconds(5)); c.valid()) {
        how = QStringLiteral("ns_last_pid");
        return c;
    }
    if (auto c = sleeperByForking(want, false, std::chrono::seconds(20)); c.valid()) {
        how = QStringLiteral("cycling PIDs");
        return c;
    }
    return {};
}

// State (field 3) and thread count (field 20) of a PID, read straight from /proc.
std::pair<char, int> stateAndThreads(pid_t pid) {
    const std::string stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return {'?', 0};
    char state = '?';
    int threads = 0;
    std::sscanf(stat.c_str() + close + 1,
                " %c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s "
                "%*s %*s %*s %d",
                &state, &threads);
    return {state, threads};
}

} // namespace

class TestTerminate : public QObject {
    Q_OBJECT
private slots:
    void endsOwnChild();
    void startTimeMismatch_data();
    void startTimeMismatch();
    void pidAtOrBelowZero_data();
    void pidAtOrBelowZero();
    void zombie();
    void zombieLeaderWithLiveThread();
    void kernelThread();
    void fixtureRootEndsNothing();
    void reusedPid();
    void withoutTheRight();
};

void TestTerminate::endsOwnChild() {
    ChildProcess child = ChildProcess::sleeper();
    QVERIFY(child.valid());
    const TProcess p(child.pid(), liveTable());
    QCOMPARE(p.PID, child.pid());
    QCOMPARE(p.Name, std::string("sleep"));
    QVERIFY(p.Terminate());
    QVERIFY(ChildProcess::killedBySigkill(child.reap()));
}

void TestTerminate::startTimeMismatch_data() {
    QTest::addColumn<qint64>("shift");
    QTest::newRow("a later start") << qint64(1);
    QTest::newRow("an earlier start") << qint64(-1);
    QTest::newRow("a far later start") << qint64(1000000);
}

void TestTerminate::startTimeMismatch() {
    QFETCH(qint64, shift);
    ChildProcess child = ChildProcess::sleeper();
    QVERIFY(child.valid());
    const auto table = liveTable();
    auto entry = table->lookup(child.pid());
    QVERIFY(entry);
    auto other = *entry;
    other.startTime = static_cast<uint64_t>(static_cast<qint64>(entry->startTime) + shift);
    QVERIFY(!TProcess(other, table).Terminate());
    QVERIFY(child.survives());
    // The same record with the right start time does end it.
    QVERIFY(TProcess(*entry, table).Terminate());
    QVERIFY(ChildProcess::killedBySigkill(child.reap()));
}

void TestTerminate::pidAtOrBelowZero_data() {
    QTest::addColumn<int>("pid");
    QTest::newRow("0") << 0;
    QTest::newRow("-1") << -1;
    QTest::newRow("INT_MIN") << INT_MIN;
}

void TestTerminate::pidAtOrBelowZero() {
    QFETCH(int, pid);
    // Refused before any call reaches the kernel.
    const auto table = liveTable();
    platform::ProcessEntry e;
    e.pid = pid;
    e.name = "sleep";
    QVERIFY(!TProcess(e, table).Terminate());
    QVERIFY(!table->terminate(pid, 0));
}

void TestTerminate::zombie() {
    int release = -1;
    ChildProcess child = exitsOnRelease(release);
    QVERIFY(child.valid());
    const TProcess p(child.pid(), liveTable());
    QCOMPARE(p.PID, child.pid());
    ::close(release);
    QVERIFY(child.awaitEnd()); // exited, not reaped: a zombie
    QVERIFY(!p.Terminate());
    const auto entry = liveTable()->lookup(child.pid());
    QVERIFY(entry && entry->zombie);
    QVERIFY(!TProcess(*entry, liveTable()).Terminate());
    const int status = child.reap();
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

void TestTerminate::zombieLeaderWithLiveThread() {
    // The main thread has exited, another still runs: /proc shows the leader as a zombie,
    // yet the process lives and a kill ends it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        pthread_t thread;
        if (pthread_create(
                &thread, nullptr,
                [](void *) -> void * {
                    ::pause();
                    return nullptr;
                },
                nullptr) != 0)
            ::_exit(1);
        ::syscall(SYS_exit, 0); // ends this thread only, without unwinding the test's frames
        ::_exit(1);
    }
    QVERIFY(pid > 0);
    ChildProcess child(pid);
    QTRY_COMPARE(stateAndThreads(pid), std::make_pair('Z', 2));
    QVERIFY(child.running());
    QVERIFY(TProcess(pid, liveTable()).Terminate());
    QVERIFY(ChildProcess::killedBySigkill(child.reap()));
}

void TestTerminate::kernelThread() {
    // The refusal comes before any signal is sent, so no kernel thread is ever signalled.
    const auto table = liveTable();
    std::optional<platform::ProcessEntry> kthread;
    for (const auto &e : table->snapshot()) {
        const std::string dir = "/proc/" + std::to_string(e.pid);
        if (e.pid > 0 && e.kernelThread && readWhole(dir + "/cmdline").empty() &&
            ::access((dir + "/exe").c_str(), F_OK) != 0) {
            kthread = e;
            break;
        }
    }
    if (!kthread)
        QSKIP("no kernel thread is visible in /proc here (a container?)");
    QVERIFY(!TProcess(*kthread, table).Terminate());
    QVERIFY(!TProcess(kthread->pid, table).Terminate());
}

void TestTerminate::fixtureRootEndsNothing() {
    ChildProcess child = ChildProcess::sleeper();
    QVERIFY(child.valid());
    const auto entry = liveTable()->lookup(child.pid());
    QVERIFY(entry);
    // The fixture tells exactly what /proc tells about the child.
    ProcFixture fx;
    fx.addStat(child.pid(), "sleep", entry->threads, entry->priority,
               static_cast<unsigned long>(entry->startTime));
    fx.addCmdline(child.pid(), std::string("sleep\0"
                                           "600\0",
                                           10));
    const auto table = platform::makeProcFsTable(fx.root());
    const TProcess p(child.pid(), table);
    QCOMPARE(p.PID, child.pid());
    QCOMPARE(p.startTime(), entry->startTime);
    QVERIFY(!p.Terminate());
    QVERIFY(!table->terminate(child.pid(), entry->startTime));
    QVERIFY(child.survives());
}

void TestTerminate::reusedPid() {
    ChildProcess first = ChildProcess::sleeper();
    QVERIFY(first.valid());
    const pid_t pid = first.pid();
    const TProcess old(pid, liveTable());
    QCOMPARE(old.PID, pid);
    QVERIFY(old.Terminate());
    QVERIFY(ChildProcess::killedBySigkill(first.reap()));

    // Start times count clock ticks; a process of a later tick is another process.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 / ::sysconf(_SC_CLK_TCK) * 3));
    QString how;
    ChildProcess second = sleeperWithPid(pid, how);
    if (!second.valid())
        QSKIP("could not get a child with a reused PID here: no CAP_SYS_ADMIN for clone3 "
              "set_tid or ns_last_pid, and cycling the PID space took too long");
    qInfo("PID %d reused by %s", pid, qPrintable(how));
    QCOMPARE(second.pid(), pid);
    const auto now = liveTable()->lookup(pid);
    QVERIFY(now);
    QVERIFY(now->startTime != old.startTime());

    QVERIFY(!old.Terminate());
    QVERIFY(second.survives());
    QVERIFY(TProcess(pid, liveTable()).Terminate());
    QVERIFY(ChildProcess::killedBySigkill(second.reap()));
}

void TestTerminate::withoutTheRight() {
    if (::geteuid() != 0)
        QSKIP("needs root: a helper drops from root to nobody and may not end root's child");
    const passwd *nobody = ::getpwnam("nobody");
    QVERIFY2(nobody, "no user nobody");
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;

    ChildProcess rootsChild = ChildProcess::sleeper();
    QVERIFY(rootsChild.valid());
    const pid_t target = rootsChild.pid();

    enum Outcome { Refused = 0, NotDropped, NotFound, EndedRootsChild, OwnChildNotEnded };
    const pid_t helper = ::fork();
    if (helper == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 ||
            ::getuid() != uid || ::setuid(0) == 0)
            ::_exit(NotDropped);
        const auto table = platform::makeProcFsTable();
        const TProcess p(target, table);
        if (p.PID != target)
            ::_exit(NotFound);
        if (p.Terminate())
            ::_exit(EndedRootsChild);
        // The same path does end a process nobody owns: the refusal was the kernel's.
        ChildProcess own = ChildProcess::sleeper();
        if (!own.valid() || !TProcess(own.pid(), table).Terminate() ||
            !ChildProcess::killedBySigkill(own.reap()))
            ::_exit(OwnChildNotEnded);
        ::_exit(Refused);
    }
    QVERIFY(helper > 0);
    ChildProcess helperProcess(helper);
    const int status = helperProcess.reap(10000);
    QVERIFY(status != -1 && WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), int(Refused));
    QVERIFY(rootsChild.survives());
}

QTEST_APPLESS_MAIN(TestTerminate)
#include "test_terminate.moc"
