// The live table keeps stat files open between snapshots; they must follow their process, stay
// within the budget of open files and give way when descriptors run short. Where no PID was
// handed out since the last snapshot, the held files alone are read.
#include "platform/procfs/HeldStats.h"
#include "platform/procfs/NewPids.h"
#include "platform/procfs/ProcFsTable.h"
#include "support/ChildProcess.h"
#include "support/OwnPidNamespace.h"
#include "support/PidReuse.h"

#include <QTest>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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

// The numbers of this process's descriptors, but for those given.
std::vector<int> openFdNumbers(const std::vector<std::pair<int, pid_t>> &but) {
    std::vector<int> out;
    DIR *d = ::opendir("/proc/self/fd");
    while (const dirent *de = d ? ::readdir(d) : nullptr) {
        if (de->d_name[0] < '0' || de->d_name[0] > '9')
            continue;
        const int fd = std::atoi(de->d_name);
        if (fd != ::dirfd(d) && std::none_of(but.begin(), but.end(),
                                             [&](const auto &held) { return held.first == fd; }))
            out.push_back(fd);
    }
    if (d)
        ::closedir(d);
    return out;
}

// The soft limit under which exactly `n` more descriptors can be opened while those in
// `taken` stay open.
rlim_t roomFor(std::size_t n, const std::vector<int> &taken) {
    for (int fd = 0, free = 0;; ++fd)
        if (std::find(taken.begin(), taken.end(), fd) == taken.end() && free++ == int(n))
            return static_cast<rlim_t>(fd);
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

enum class Answer { complete, none, partial };

// A snapshot either answers with every process asked for, or gives no answer at all.
Answer answer(const std::vector<platform::ProcessEntry> &s, const std::vector<pid_t> &pids) {
    if (s.empty())
        return Answer::none;
    if (s.front().pid != 0)
        return Answer::partial;
    for (pid_t pid : pids)
        if (!find(s, pid))
            return Answer::partial;
    return Answer::complete;
}

// Sets the soft limit of open files for the rest of a scope, and puts the old one back.
class SoftLimit {
public:
    SoftLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
    ~SoftLimit() { restore(); }
    bool set(rlim_t soft) {
        rlimit lim = saved_;
        lim.rlim_cur = soft;
        return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
    }
    void restore() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    rlim_t saved() const { return saved_.rlim_cur; }

private:
    rlimit saved_{};
};

// The last PID handed out in the caller's PID namespace.
long lastPid() {
    char buf[128] = {};
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    const char *last = n > 0 ? std::strrchr(buf, ' ') : nullptr;
    return last ? std::strtol(last + 1, nullptr, 10) : -1;
}

// Hands out a PID to a child that ends at once; vfork keeps it cheap, and the child only exits.
[[gnu::noinline]] void handOutPid() {
    const pid_t pid = ::vfork();
    if (pid == 0)
        ::_exit(0);
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
}

void handOutPids(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        handOutPid();
}

// A child of the test that is not exec'ed: it takes each line from the test as its new
// comm and answers once it has it.
class Renamer {
public:
    Renamer() {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            return;
        const pid_t pid = ::fork();
        if (pid == 0) {
            char name[32];
            for (;;) {
                const ssize_t n = ::read(toChild[0], name, sizeof name - 1);
                if (n <= 0)
                    ::_exit(0);
                name[n] = '\0';
                ::prctl(PR_SET_NAME, name);
                (void)!::write(fromChild[1], "k", 1);
            }
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        to_ = toChild[1];
        from_ = fromChild[0];
        child_ = ChildProcess(pid);
    }
    ~Renamer() {
        ::close(to_);
        ::close(from_);
    }
    pid_t pid() const { return child_.pid(); }
    bool rename(const std::string &name) {
        char ack;
        return ::write(to_, name.data(), name.size()) == ssize_t(name.size()) &&
               ::read(from_, &ack, 1) == 1;
    }

private:
    ChildProcess child_;
    int to_ = -1, from_ = -1;
};

// Processes come and go, are renamed and hand their PID on, and each snapshot shows it;
// "" when it does, else what went wrong. With `quiet`, no one else hands out PIDs, so
// snapshots where the test made none read the held files alone, which is checked too.
std::string lifecycle(bool quiet) {
    const auto table = platform::makeProcFsTable();
    if (table->snapshot().empty())
        return "no answer from the table";
    auto child = ChildProcess::sleeper();
    if (!child.valid())
        return "no child";
    const pid_t pid = child.pid();
    if (!find(table->snapshot(), pid))
        return "a new child is missing";

    Renamer renamer;
    if (renamer.pid() <= 0 || !find(table->snapshot(), renamer.pid()))
        return "the renaming child is missing";
    const long before = lastPid();
    if (!renamer.rename("renamed"))
        return "the child did not rename itself";
    const auto renamed = find(table->snapshot(), renamer.pid());
    if (!renamed || renamed->name != "renamed")
        return "a rename does not show";
    if (!find(table->snapshot(), pid))
        return "a child went missing from a snapshot of held files";

    ::kill(pid, SIGKILL);
    if (!ChildProcess::killedBySigkill(child.reap()))
        return "the child did not end";
    const auto after = table->snapshot();
    if (quiet && lastPid() != before)
        return "PIDs were handed out meanwhile";
    if (after.empty() || find(after, pid))
        return "an ended child is still listed";
    if (!find(after, renamer.pid()))
        return "a running child went missing";

    auto first = ChildProcess::sleeper();
    const auto held = first.valid() ? find(table->snapshot(), first.pid()) : std::nullopt;
    if (!held)
        return "another new child is missing";
    const pid_t reused = first.pid();
    ::kill(reused, SIGKILL);
    first.reap();
    QString how;
    auto second = pidreuse::successorWithPid(reused, how);
    if (!second.valid())
        return {}; // no way to hand a PID on here; the rest held
    const auto next = find(table->snapshot(), reused);
    if (!next || next->startTime == held->startTime || next->name != "sleep")
        return "a process with a PID handed on is not shown as itself";
    return {};
}

} // namespace

class TestHeldStat : public QObject {
    Q_OBJECT
private slots:
    void heldFileFollowsItsProcess();
    void reusedPidShowsTheNewProcess();
    void budgetBoundsTheHeldFiles();
    void lowLimitGivesAllOrNothing();
    void heldFilesGiveWayFirst();
    void freeFilesCounted();
    void roomMadeBetweenSnapshots();
    void comingAndGoing();
    void comingAndGoingWithoutNewPids();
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

void TestHeldStat::lowLimitGivesAllOrNothing() {
    SoftLimit limit;
    std::vector<ChildProcess> children;
    std::vector<pid_t> pids;
    for (int i = 0; i < 5; ++i) {
        children.push_back(ChildProcess::sleeper());
        QVERIFY(children.back().valid());
        pids.push_back(children.back().pid());
    }
    const auto table = platform::makeProcFsTable();
    // The soft limit below what the table holds, as prlimit sets it from outside.
    enum Limit { zero, halfOfTheOthers, roomForOne, roomForTwo, fewHeld, halfHeld };
    struct Case {
        const char *what;
        Limit limit;
        Answer expected; // partial: either answer, but only a whole one
    };
    const Case cases[] = {
        {"no descriptor at all", zero, Answer::none},
        {"half of those open besides", halfOfTheOthers, Answer::partial},
        {"room for the listing alone", roomForOne, Answer::none},
        {"room for the listing and a file", roomForTwo, Answer::complete},
        {"a budget of a few", fewHeld, Answer::complete},
        {"a budget of half the held", halfHeld, Answer::complete},
    };
    for (const Case &c : cases) {
        limit.restore();
        const auto before = table->snapshot();
        QCOMPARE(answer(before, pids), Answer::complete);
        const std::size_t processes = before.size();
        const std::size_t held = heldStatFiles().size();
        QVERIFY2(held > 5, c.what);
        // One it has not seen: it must be opened afresh while descriptors are short. So many
        // PIDs handed out before it that the directory must be read.
        handOutPids(platform::NewPids::lookLimit(processes));
        auto fresh = ChildProcess::sleeper();
        QVERIFY(fresh.valid());
        std::vector<pid_t> all = pids;
        all.push_back(fresh.pid());
        // Those open besides the held files; the table's loadavg among them.
        const std::vector<int> others = openFdNumbers(heldStatFiles());
        const rlim_t soft = c.limit == zero              ? 0
                            : c.limit == halfOfTheOthers ? others.size() / 2
                            : c.limit == roomForOne      ? roomFor(1, others)
                            : c.limit == roomForTwo      ? roomFor(2, others)
                            : c.limit == fewHeld         ? 256 + others.size() + 5
                                                         : 256 + others.size() + held / 2;
        QVERIFY(limit.set(soft));
        const auto snap = table->snapshot();
        limit.restore();
        const Answer got = answer(snap, all);
        QVERIFY2(got != Answer::partial, c.what);
        if (c.expected != Answer::partial)
            QVERIFY2(got == c.expected, c.what);
        // A lower limit shrinks the held set at once. (Not always to the budget exactly:
        // processes that end during the read take their slots with them.)
        const std::size_t budget = soft > 256 ? soft - 256 : 0;
        if (got == Answer::complete) {
            const std::size_t now = heldStatFiles().size();
            QVERIFY2(now <= budget && (budget == 0 || now > 0), c.what);
        }
    }
    // Back at the old limit, the next snapshot holds every file again, within budget.
    const auto snap = table->snapshot();
    QCOMPARE(answer(snap, pids), Answer::complete);
    const std::size_t budget = limit.saved() > 256 ? limit.saved() - 256 : 0;
    const auto heldNow = heldStatFiles();
    QVERIFY(heldNow.size() <= budget);
    // Every listed process (not the idle task) has its file held where the budget has room for
    // all. Not a count: the machine's other processes that end during the read are not listed,
    // and their files go at the next snapshot.
    if (snap.size() - 1 <= budget) {
        std::size_t notHeld = 0;
        for (const auto &process : snap)
            if (std::none_of(heldNow.begin(), heldNow.end(),
                             [&](const auto &h) { return h.second == process.pid; }))
                ++notHeld;
        QVERIFY2(notHeld <= 1, std::to_string(notHeld).c_str());
    }
}

void TestHeldStat::heldFilesGiveWayFirst() {
    SoftLimit limit;
    const auto table = platform::makeProcFsTable();
    QVERIFY(!table->snapshot().empty());
    const std::size_t held = heldStatFiles().size();
    QVERIFY(held > 5);
    auto fresh = ChildProcess::sleeper();
    QVERIFY(fresh.valid());
    // The limit leaves the held files within budget, but the rest of the program takes
    // every descriptor left but one.
    QVERIFY(limit.set(static_cast<rlim_t>(openFiles()) + 300));
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        filler.push_back(fd);
    QVERIFY(errno == EMFILE && !filler.empty());
    ::close(filler.back());
    filler.pop_back();
    // Held files give way; what is read is whole, the new child included, and stays so
    // while descriptors are short.
    const auto first = table->snapshot();
    const auto second = table->snapshot();
    for (int fd : filler)
        ::close(fd);
    limit.restore();
    QCOMPARE(answer(first, {fresh.pid()}), Answer::complete);
    QCOMPARE(answer(second, {fresh.pid()}), Answer::complete);
    // Once descriptors are free again, files are held again.
    QCOMPARE(answer(table->snapshot(), {fresh.pid()}), Answer::complete);
    const std::size_t after = heldStatFiles().size();
    QVERIFY(after > 0 && after <= limit.saved() - 256);
}

void TestHeldStat::freeFilesCounted() {
    SoftLimit limit;
    const int any = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    QVERIFY(any >= 0);
    // A hole below the others counts as much as room at the top.
    const int hole = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int above = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    QVERIFY(hole >= 0 && above > hole);
    ::close(hole);
    QVERIFY(limit.set(roomFor(5, openFdNumbers({}))));
    const std::size_t five = platform::freeFileCount(any, 32);
    const std::size_t three = platform::freeFileCount(any, 3);
    int opened = 0;
    std::vector<int> fds;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0; ++opened)
        fds.push_back(fd);
    for (int fd : fds)
        ::close(fd);
    limit.restore();
    ::close(above);
    ::close(any);
    QCOMPARE(opened, 5);
    QCOMPARE(five, std::size_t(5));
    QCOMPARE(three, std::size_t(3));
}

void TestHeldStat::roomMadeBetweenSnapshots() {
    SoftLimit limit;
    std::vector<ChildProcess> children;
    std::vector<pid_t> pids;
    for (int i = 0; i < 40; ++i) {
        children.push_back(ChildProcess::sleeper());
        QVERIFY(children.back().valid());
        pids.push_back(children.back().pid());
    }
    const auto table = platform::makeProcFsTable();
    QCOMPARE(answer(table->snapshot(), pids), Answer::complete);
    const auto heldBefore = heldStatFiles();
    QVERIFY(heldBefore.size() > platform::HeldStats::kRoomFiles);
    // Lowered from outside between snapshots, just above the held files, and the rest of
    // the program takes whatever else is free under it.
    int highest = 0;
    for (const auto &held : heldBefore)
        highest = std::max(highest, held.first);
    QVERIFY(limit.set(static_cast<rlim_t>(highest) + 1));
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        filler.push_back(fd);
    table->makeRoom();
    std::vector<int> fds;
    for (int fd; fds.size() < platform::HeldStats::kRoomFiles &&
                 (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fds.push_back(fd);
    const std::size_t room = fds.size();
    for (int fd : fds)
        ::close(fd);
    // Reads go on under the low limit, whole.
    const Answer under = answer(table->snapshot(), pids);
    for (int fd : filler)
        ::close(fd);
    limit.restore();
    QCOMPARE(room, std::size_t(platform::HeldStats::kRoomFiles));
    QCOMPARE(under, Answer::complete);
}

void TestHeldStat::comingAndGoing() {
    const std::string failure = lifecycle(false);
    QVERIFY2(failure.empty(), failure.c_str());
}

void TestHeldStat::comingAndGoingWithoutNewPids() {
    // A PID namespace of its own, where only this test hands out PIDs: most snapshots then
    // skip the directory. Its first process reports back through a pipe.
    const auto failure = inOwnPidNamespace([&] { return lifecycle(true); });
    if (!failure)
        QSKIP("no PID namespace of its own here");
    if (failure->rfind("skip: ", 0) == 0)
        QSKIP(failure->c_str());
    QVERIFY2(failure->empty(), failure->c_str());
}

QTEST_GUILESS_MAIN(TestHeldStat)
#include "test_heldstat.moc"
