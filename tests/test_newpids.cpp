// New processes found without a directory read where few PIDs were handed out since the last
// snapshot: which PIDs a snapshot looks at, and that the list stays what a directory read
// gives, under churn and when a PID namespace hands the last PID out again.
#include "platform/procfs/NewPids.h"
#include "platform/procfs/ProcFsTable.h"
#include "platform/procfs/ProcParse.h"
#include "support/ChildProcess.h"
#include "support/Churn.h"
#include "support/OwnPidNamespace.h"
#include "support/PidReuse.h"
#include "support/ProcFixture.h"

#include <QTest>
#include <atomic>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/sched.h>
#include <map>
#include <optional>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using platform::NewPids;
using Pids = std::vector<int32_t>;

Q_DECLARE_METATYPE(Pids)
Q_DECLARE_METATYPE(platform::NewPids::Confirm)

namespace {

void writeFile(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

std::string loadavgWith(int32_t last) {
    return "0.10 0.20 0.30 1/100 " + std::to_string(last) + "\n";
}

// What a procfs file reads; empty where it cannot be read (its process has ended meanwhile).
// /proc/stat, as much of it as matters here.
std::string statWith(uint64_t forks) {
    return "cpu  1 2 3 4 5 6 7 0 0 0\nintr 1 2 3\nctxt 99\nbtime 1797647164\nprocesses " +
           std::to_string(forks) + "\nprocs_running 2\nprocs_blocked 0\n";
}

std::string fileText(const std::string &path) {
    std::string out;
    const platform::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char buf[4096];
    for (ssize_t n; fd.ok() && (n = ::read(fd.get(), buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// The processes a directory read of /proc lists, with their start times.
std::map<int32_t, uint64_t> listed() {
    std::map<int32_t, uint64_t> out;
    DIR *d = ::opendir("/proc");
    while (const dirent *de = d ? ::readdir(d) : nullptr) {
        if (de->d_name[0] < '1' || de->d_name[0] > '9')
            continue;
        const std::string text = fileText(std::string("/proc/") + de->d_name + "/stat");
        if (const auto f = platform::parseStat(text))
            out.emplace(f->pid, f->startTime);
    }
    if (d)
        ::closedir(d);
    return out;
}

// The entries of a tree's root that are directories but no processes, as a listing names them.
std::size_t otherDirectories(const std::string &root) {
    std::size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator(root))
        if (e.is_directory() && !e.is_symlink() &&
            e.path().filename().string().find_first_not_of("0123456789") != std::string::npos)
            ++n;
    return n + 2; // "." and ".."
}

// A tree with the given processes, loadavg naming `last` as the PID handed out last, an
// unmoving fork counter, and what tells its new PIDs.
struct Tree {
    Tree(int32_t last, const Pids &processes, NewPids::Confirm confirm)
        : dir(open(fx, last, processes)), pids(dir.get(), confirm) {}

    void handOut(int32_t last) { writeFile(fx.root() + "/loadavg", loadavgWith(last)); }
    void show(int32_t pid) { fx.addStat(pid, "p"); }
    void end(int32_t pid) { fx.remove(pid); }
    // The snapshot under way found `processes`, listed by the directory or not.
    void found(Pids processes, bool fromDirectory) {
        pids.found(processes, fromDirectory, fromDirectory ? otherDirectories(fx.root()) : 0);
    }
    // The first snapshot, which reads the directory.
    void foundByDirectory(const Pids &processes) {
        QVERIFY(pids.needDirectory(fresh));
        found(processes, true);
    }

    static platform::Fd open(ProcFixture &fx, int32_t last, const Pids &processes) {
        writeFile(fx.root() + "/loadavg", loadavgWith(last));
        writeFile(fx.root() + "/stat", statWith(1000));
        for (const int32_t pid : processes)
            fx.addStat(pid, "p");
        return platform::Fd(::open(fx.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    ProcFixture fx;
    platform::Fd dir;
    NewPids pids;
    Pids fresh; // what the snapshot under way looks at
};

// Clock ticks since boot, as stat counts start times.
uint64_t ticksNow() {
    timespec t{};
    ::clock_gettime(CLOCK_BOOTTIME, &t);
    const auto hz = static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
    return static_cast<uint64_t>(t.tv_sec) * hz +
           static_cast<uint64_t>(t.tv_nsec) * hz / 1000000000u;
}

// The thread group of a task still running, from its status; 0 where it is gone.
int32_t tgidOf(int32_t pid) {
    const std::string status = fileText("/proc/" + std::to_string(pid) + "/status");
    const auto value = platform::statusValue(status, "Tgid:");
    return value ? std::atoi(std::string(*value).c_str()) : 0;
}

// Threads of the test that come and go, each living a few refreshes: every one takes a PID.
class ThreadChurn {
public:
    ThreadChurn()
        : thread_([this] {
              std::deque<std::thread> live;
              while (!stop_) {
                  try {
                      live.emplace_back(
                          [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
                  } catch (const std::system_error &) {
                      // No PID to spare on the machine just now; try again soon.
                  }
                  if (live.size() > 30) {
                      live.front().join();
                      live.pop_front();
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
              for (auto &t : live)
                  t.join();
          }) {}
    ~ThreadChurn() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Inside a PID namespace of the test's own: a child that gets a PID out of turn shows in the
// snapshots after it; "" when it does, "skip: why" where it cannot be made, else the fault.
std::string handedOutOutOfTurn(bool byLastPid) {
    const auto table = platform::makeProcFsTable();
    auto first = ChildProcess::sleeper();
    const pid_t firstPid = first.pid();
    const auto has = [&](const std::vector<platform::ProcessEntry> &s, pid_t want) {
        for (const auto &e : s)
            if (e.pid == want)
                return true;
        return false;
    };
    if (!first.valid() || !has(table->snapshot(), firstPid) || !has(table->snapshot(), firstPid))
        return "the first child is missing";
    ChildProcess second;
    if (byLastPid) {
        ::kill(firstPid, SIGKILL);
        first.reap();
        if (has(table->snapshot(), firstPid))
            return "the ended child is still listed";
        second = pidreuse::sleeperByForking(firstPid, true, std::chrono::seconds(5));
        if (!second.valid())
            return "skip: ns_last_pid cannot be written here";
    } else {
        second = pidreuse::sleeperBySetTid(firstPid + 40);
        if (!second.valid())
            return "skip: clone3 cannot set the PID here";
    }
    for (int i = 0; i < 3; ++i)
        if (!has(table->snapshot(), second.pid()))
            return "the child with a PID out of turn is missing";
    return {};
}

} // namespace

class TestNewPids : public QObject {
    Q_OBJECT
private slots:
    void whichPidsAreLookedAt_data();
    void whichPidsAreLookedAt();
    void countConfirmsTheFinding();
    void countTakesNoEndForAnEntry();
    void countTakenAgainAfterTheLooks();
    void pidLookedAtTooEarly();
    void pidTooEarlyForTheDirectoryToo();
    void sameAsDirectoryUnderChurn();
    void pidHandedOutOutOfTurn_data();
    void pidHandedOutOutOfTurn();
};

void TestNewPids::whichPidsAreLookedAt_data() {
    QTest::addColumn<NewPids::Confirm>("confirm");
    QTest::addColumn<int>("lastBefore");
    QTest::addColumn<int>("lastNow"); // -1: loadavg garbled
    QTest::addColumn<int>("pidMax");  // 0: unreadable
    QTest::addColumn<int>("forksSince");
    QTest::addColumn<Pids>("known");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<Pids>("fresh");
    const auto count = NewPids::Confirm::count, forks = NewPids::Confirm::forks;
    const int limit = static_cast<int>(NewPids::lookLimit(2));
    QTest::newRow("none handed out, the last still runs")
        << count << 500 << 500 << 1000 << 1 << Pids{1, 500} << false << Pids{};
    QTest::newRow("none handed out, the last has ended")
        << count << 500 << 500 << 1000 << 1 << Pids{1, 7} << false << Pids{500};
    QTest::newRow("a few handed out")
        << count << 500 << 503 << 1000 << 4 << Pids{1, 500, 502} << false << Pids{501, 503};
    QTest::newRow("wrapped at pid_max")
        << count << 998 << 301 << 1000 << 9 << Pids{1, 300} << false << Pids{301, 998, 999};
    Pids all;
    for (int pid = 500; pid < 500 + limit; ++pid)
        all.push_back(pid);
    QTest::newRow("as many as may be looked at")
        << count << 500 << 500 + limit - 1 << 100000 << 99 << Pids{1, 2} << false << all;
    QTest::newRow("more than may be looked at")
        << count << 500 << 500 + limit << 100000 << 99 << Pids{1, 2} << true << Pids{};
    QTest::newRow("wrapped, too many")
        << count << 998 << 300 + limit << 1000 << 99 << Pids{1, 2} << true << Pids{};
    QTest::newRow("wrapped below where PIDs start anew")
        << count << 998 << 5 << 1000 << 9 << Pids{1} << true << Pids{};
    QTest::newRow("wrapped, pid_max unknown")
        << count << 998 << 301 << 0 << 9 << Pids{1} << true << Pids{};
    QTest::newRow("loadavg garbled")
        << count << 500 << -1 << 1000 << 0 << Pids{1} << true << Pids{};
    QTest::newRow("another namespace, no task started since")
        << forks << 500 << 500 << 1000 << 0 << Pids{1, 7} << false << Pids{500};
    QTest::newRow("another namespace, a task started since")
        << forks << 500 << 500 << 1000 << 1 << Pids{1, 7} << true << Pids{};
    QTest::newRow("not the live table")
        << NewPids::Confirm::none << 500 << 500 << 1000 << 0 << Pids{1} << true << Pids{};
}

void TestNewPids::whichPidsAreLookedAt() {
    QFETCH(NewPids::Confirm, confirm);
    QFETCH(int, lastBefore);
    QFETCH(int, lastNow);
    QFETCH(int, pidMax);
    QFETCH(int, forksSince);
    QFETCH(Pids, known);
    QFETCH(bool, directory);
    QFETCH(Pids, fresh);
    ProcFixture fx;
    writeFile(fx.root() + "/loadavg", loadavgWith(lastBefore));
    writeFile(fx.root() + "/stat", statWith(1000));
    if (pidMax > 0)
        writeFile(fx.root() + "/sys/kernel/pid_max", std::to_string(pidMax) + "\n");
    for (const int32_t pid : known)
        fx.addStat(pid, "p");
    const platform::Fd dir(::open(fx.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    NewPids pids(dir.get(), confirm);
    Pids got;
    QVERIFY(pids.needDirectory(got)); // nothing known yet
    Pids found = known;
    pids.found(found, true, otherDirectories(fx.root()));

    writeFile(fx.root() + "/loadavg", lastNow < 0 ? "0.10 0.20\n" : loadavgWith(lastNow));
    writeFile(fx.root() + "/stat", statWith(1000 + forksSince));
    got = {-1};
    QCOMPARE(pids.needDirectory(got), directory);
    QCOMPARE(got, directory ? Pids{} : fresh);
    if (!directory) {
        QVERIFY(pids.countAgrees(known.size()));
        // Once a snapshot gave no answer, the next one reads the directory.
        pids.forget();
        QVERIFY(pids.needDirectory(got));
    }
}

void TestNewPids::countConfirmsTheFinding() {
    Tree t(10, {3, 10}, NewPids::Confirm::count);
    t.foundByDirectory({3, 10});
    // A process that none of the PIDs looked at shows (one given a PID of its choice) is
    // counted all the same: the directory must tell.
    t.show(7);
    QVERIFY(!t.pids.needDirectory(t.fresh));
    QCOMPARE(t.fresh, Pids{});
    QVERIFY(!t.pids.countAgrees(2));
    QVERIFY(t.pids.countAgrees(3));
}

void TestNewPids::countTakesNoEndForAnEntry() {
    // A process that ends while the directory is read was in the count taken before it and
    // is not listed. Taking it for one of the root's own entries would leave the count one
    // short for good, and a snapshot missing a process would agree with it.
    Tree t(10, {3, 8, 10}, NewPids::Confirm::count);
    QVERIFY(t.pids.needDirectory(t.fresh));
    t.end(8);
    t.found({3, 10}, true);
    // 11 is handed out and shows, but was looked at a moment too early.
    t.handOut(11);
    t.show(11);
    QVERIFY(!t.pids.needDirectory(t.fresh));
    QCOMPARE(t.fresh, Pids{11});
    QVERIFY2(!t.pids.countAgrees(2), "a snapshot without 11 agrees with the count");
    QVERIFY(t.pids.countAgrees(3));
}

void TestNewPids::countTakenAgainAfterTheLooks() {
    // A process that shows after the count was taken and before its PID is looked at is
    // found and not counted: it would make up for one that is missing.
    Tree t(10, {3, 10}, NewPids::Confirm::count);
    t.foundByDirectory({3, 10});
    // 5 shows out of turn; 11 and 12 are handed out, and 12 shows once the count is taken.
    t.show(5);
    t.handOut(12);
    QVERIFY(!t.pids.needDirectory(t.fresh));
    QCOMPARE(t.fresh, (Pids{11, 12}));
    t.show(12);
    QVERIFY2(!t.pids.countAgrees(3), "a snapshot without 5 agrees with the count");
    t.found({3, 5, 10, 12}, true);
    QVERIFY(!t.pids.needDirectory(t.fresh));
    QVERIFY(t.pids.countAgrees(4));
}

void TestNewPids::pidLookedAtTooEarly() {
    // A PID is handed out before its process shows in the table: a snapshot that looks at it
    // in between finds nothing, and the next one must look again, though the PID lies below
    // the last one handed out by then.
    Tree t(500, {1, 500}, NewPids::Confirm::forks);
    t.foundByDirectory({1, 500});

    // 501 to 503 handed out; only 502 shows yet.
    t.handOut(503);
    t.show(502);
    QVERIFY(!t.pids.needDirectory(t.fresh));
    QCOMPARE(t.fresh, (Pids{501, 502, 503}));
    t.found({1, 500, 502}, false);

    // Nothing handed out since; 501 shows now.
    t.show(501);
    QVERIFY(!t.pids.needDirectory(t.fresh));
    QCOMPARE(t.fresh, (Pids{501, 503}));
    t.found({1, 500, 501, 502}, false);
    // Looked at once more, no longer: 503 is the last PID, looked at anyway.
    QVERIFY(!t.pids.needDirectory(t.fresh));
    QCOMPARE(t.fresh, (Pids{503}));
}

void TestNewPids::pidTooEarlyForTheDirectoryToo() {
    // The count disagrees after PIDs were looked at too early, and the directory read that
    // follows at once does not list them yet either: the next snapshot must look again.
    Tree t(500, {1, 500}, NewPids::Confirm::count);
    t.foundByDirectory({1, 500});

    // 501 to 503 handed out, none shows yet; 7 shows out of turn.
    t.handOut(503);
    t.show(7);
    QVERIFY(!t.pids.needDirectory(t.fresh));
    QCOMPARE(t.fresh, (Pids{501, 502, 503}));
    QVERIFY(!t.pids.countAgrees(2));
    t.found({1, 7, 500}, true);

    t.show(502);
    QVERIFY(!t.pids.needDirectory(t.fresh));
    QCOMPARE(t.fresh, (Pids{501, 502, 503}));
    QVERIFY(t.pids.countAgrees(4));
}

void TestNewPids::sameAsDirectoryUnderChurn() {
    // Processes and threads of the test's own come and go; each snapshot lies between two
    // directory reads. A process listed by both must be in it; one it has that neither lists
    // must have started once the first read began, and must not be a thread.
    Churn churn(200000, 16);
    QVERIFY(churn.prepare());
    std::optional<ThreadChurn> threads;
    try {
        churn.start();
        threads.emplace();
    } catch (const std::system_error &e) {
        QSKIP(qPrintable(QStringLiteral("no thread to be had: %1").arg(e.what())));
    }
    const auto table = platform::makeProcFsTable();
    constexpr uint64_t kStartSlack = 5; // ticks
    QStringList faults;
    int snapshots = 0, newSeen = 0;
    // At least 6 s and 30 snapshots; a slow machine gets more time for the count.
    const auto begin = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::steady_clock::now() - begin; };
    for (; (elapsed() < std::chrono::seconds(6) || snapshots < 30) &&
           elapsed() < std::chrono::seconds(60) && faults.size() < 20;
         ++snapshots) {
        const uint64_t start = ticksNow();
        const auto before = listed();
        const auto snap = table->snapshot();
        const auto after = listed();
        if (snap.empty()) {
            faults << QStringLiteral("no answer");
            continue;
        }
        std::map<int32_t, uint64_t> got;
        for (std::size_t i = 1; i < snap.size(); ++i) {
            const auto &e = snap[i];
            if (snap[i - 1].pid >= e.pid)
                faults << QStringLiteral("PID %1 after %2: not in the directory's order")
                              .arg(e.pid)
                              .arg(snap[i - 1].pid);
            got.emplace(e.pid, e.startTime);
            const auto b = before.find(e.pid), a = after.find(e.pid);
            const bool listedBefore = b != before.end() && b->second == e.startTime;
            const bool listedAfter = a != after.end() && a->second == e.startTime;
            if (listedBefore || listedAfter)
                continue;
            ++newSeen;
            // A fork shows in the table a moment after its start time is taken; on a loaded
            // virtual machine whose CPUs are taken away now and then, two ticks were seen.
            if (e.startTime + kStartSlack < start)
                faults << QStringLiteral("PID %1 started %2 ticks before the first read and is "
                                         "in no directory read")
                              .arg(e.pid)
                              .arg(start - e.startTime);
            if (const int32_t tgid = tgidOf(e.pid); tgid != 0 && tgid != e.pid)
                faults << QStringLiteral("PID %1 is a thread of %2").arg(e.pid).arg(tgid);
        }
        for (const auto &[pid, startTime] : before) {
            const auto a = after.find(pid);
            const auto g = got.find(pid);
            if (a != after.end() && a->second == startTime &&
                (g == got.end() || g->second != startTime))
                faults << QStringLiteral("PID %1 is missing").arg(pid);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    churn.stop();
    qInfo("%d snapshots, %zu children started, %d entries in no directory read", snapshots,
          churn.started(), newSeen);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.mid(0, 20).join('\n')));
    QVERIFY(snapshots >= 30);
}

void TestNewPids::pidHandedOutOutOfTurn_data() {
    QTest::addColumn<bool>("byLastPid");
    // The last child ends and a new one gets its PID by ns_last_pid, as a restore of saved
    // processes does: the last PID handed out reads the same before and after.
    QTest::newRow("the last PID again, by ns_last_pid") << true;
    // A PID of its choice leaves the last PID as it was, and lies in no range of new ones:
    // only the count of processes tells.
    QTest::newRow("a PID of its choice, by clone3 set_tid") << false;
}

void TestNewPids::pidHandedOutOutOfTurn() {
    QFETCH(bool, byLastPid);
    // A PID namespace of its own, where only this test hands out PIDs.
    const auto said = inOwnPidNamespace([&] { return handedOutOutOfTurn(byLastPid); });
    if (!said)
        QSKIP("no PID namespace of its own here");
    if (said->rfind("skip: ", 0) == 0)
        QSKIP(said->c_str());
    QVERIFY2(said->empty(), said->c_str());
}

QTEST_GUILESS_MAIN(TestNewPids)
#include "test_newpids.moc"
