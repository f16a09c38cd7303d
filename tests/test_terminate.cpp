// Ending processes through the real process table, on child processes this test started.
#include "platform/procfs/ProcFsTable.h"
#include "process/TProcess.h"
#include "support/ChildProcess.h"
#include "support/PidReuse.h"
#include "support/ProcFixture.h"

#include <QTest>

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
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

// What a check run inside a new PID namespace reports through its exit code.
enum NsOutcome {
    NsOk = 0,
    NsNotPermitted, // no new namespace here
    NsNoMount,      // no /proc of its own
    NsNoReuse,      // no child with the wanted PID
    NsNotFound,
    NsSetup,
    NsEnded,
    NsChildDied,
    NsNotLive,
    NsCrashed,
};

// Runs `body` in a child of the test that is PID 1 of a new PID namespace and returns its
// outcome. With `ownProc` the child also gets a mount namespace of its own (private, so
// nothing leaks out) with its namespace's /proc on /proc; otherwise it sees the test's /proc.
// Everything the body starts lives in that namespace and ends with it.
int inNewPidNamespace(bool ownProc, const std::function<int()> &body) {
    const pid_t helper = ::fork();
    if (helper == 0) {
        // Whatever goes wrong, nothing of it outlives the test.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::unshare(CLONE_NEWPID | (ownProc ? CLONE_NEWNS : 0)) != 0)
            ::_exit(NsNotPermitted);
        const pid_t init = ::fork();
        if (init == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (ownProc &&
                (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0))
                ::_exit(NsNoMount);
            ::_exit(body());
        }
        int status = 0;
        if (init < 0 || ::waitpid(init, &status, 0) != init || !WIFEXITED(status))
            ::_exit(NsCrashed);
        ::_exit(WEXITSTATUS(status));
    }
    if (helper < 0)
        return NsCrashed;
    ChildProcess child(helper);
    const int status = child.reap(60000);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : NsCrashed;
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
    void otherNamespaceEndsNothing();
    void pidOneRefused();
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
    QVERIFY(!table->terminate({pid, 0}));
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
    QVERIFY(!table->terminate({child.pid(), entry->startTime}));
    QVERIFY(child.survives());
}

void TestTerminate::otherNamespaceEndsNothing() {
    // A child of ours that the list of the test's /proc shows.
    ChildProcess listed = ChildProcess::sleeper();
    QVERIFY(listed.valid());
    const pid_t pid = listed.pid();

    // In a new PID namespace that still sees the test's /proc, another child of ours gets the
    // same number. Ending the listed entry must not reach it.
    const int outcome = inNewPidNamespace(false, [pid] {
        const auto table = liveTable();
        const auto entry = table->lookup(pid);
        if (!entry || entry->name != "sleep")
            return NsNotFound;
        QString how;
        ChildProcess twin = pidreuse::sleeperWithPid(pid, how);
        if (!twin.valid())
            return NsNoReuse;
        // The number does name the twin here: a kill sent for the entry would end it.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0)
            return NsSetup;
        ::close(pidfd);
        if (table->terminate({pid, entry->startTime}) || TProcess(*entry, table).Terminate() ||
            TProcess(pid, table).Terminate())
            return NsEnded;
        return twin.survives() ? NsOk : NsChildDied;
    });
    if (outcome == NsNotPermitted)
        QSKIP("no new PID namespace here (needs CAP_SYS_ADMIN, as unshare -p does)");
    if (outcome == NsNoReuse)
        QSKIP("could not give a child in the new PID namespace the wanted PID");
    QCOMPARE(outcome, int(NsOk));
    QVERIFY(listed.survives());
}

void TestTerminate::pidOneRefused() {
    // In a PID namespace with its own /proc the table is live, and its PID 1 is our child.
    const int outcome = inNewPidNamespace(true, [] {
        if (::getpid() != 1)
            return NsSetup;
        const auto table = liveTable();
        const auto init = table->lookup(1);
        if (!init)
            return NsNotFound;
        if (table->terminate({1, init->startTime}) || TProcess(*init, table).Terminate() ||
            TProcess(1, table).Terminate())
            return NsEnded;
        // The same table does end another process: the refusal is PID 1's alone.
        ChildProcess other = ChildProcess::sleeper();
        if (!other.valid())
            return NsSetup;
        if (!TProcess(other.pid(), table).Terminate() ||
            !ChildProcess::killedBySigkill(other.reap()))
            return NsNotLive;
        return NsOk;
    });
    if (outcome == NsNotPermitted)
        QSKIP("no new PID and mount namespace here (needs CAP_SYS_ADMIN, as unshare -p -m does)");
    if (outcome == NsNoMount)
        QSKIP("could not mount a /proc for the new PID namespace");
    QCOMPARE(outcome, int(NsOk));
}

void TestTerminate::reusedPid() {
    ChildProcess first = ChildProcess::sleeper();
    QVERIFY(first.valid());
    const pid_t pid = first.pid();
    const TProcess old(pid, liveTable());
    QCOMPARE(old.PID, pid);
    QVERIFY(old.Terminate());
    QVERIFY(ChildProcess::killedBySigkill(first.reap()));

    QString how;
    ChildProcess second = pidreuse::successorWithPid(pid, how);
    if (!second.valid())
        QSKIP(pidreuse::kNoSuccessor);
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
