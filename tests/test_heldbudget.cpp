// The budget of stat files held open between snapshots: below the soft limit of open files, and
// smaller for a while after descriptors ran short.
#include "platform/procfs/HeldStats.h"

#include <QTest>
#include <algorithm>
#include <fcntl.h>
#include <vector>

using platform::Fd;
using platform::HeldStats;

namespace {

rlim_t limitNow = 0;
std::size_t freeNow = 1000; // descriptors the rest of the program could open now

HeldStats budgetUnder(rlim_t limit) {
    limitNow = limit;
    freeNow = 1000;
    return HeldStats([] { return limitNow; },
                     [](int, std::size_t upTo) { return std::min(freeNow, upTo); });
}

Fd anyFile() {
    return Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// Holds a file for each of `pids`; their numbers, to check later which were closed.
std::vector<int> holdFor(HeldStats &held, const std::vector<int32_t> &pids) {
    std::vector<int> fds;
    for (const int32_t pid : pids) {
        Fd fd = anyFile();
        fds.push_back(fd.get());
        held.keep(pid, std::move(fd));
    }
    return fds;
}

int openOf(const std::vector<int> &fds) {
    int n = 0;
    for (const int fd : fds)
        n += isOpen(fd);
    return n;
}

} // namespace

class TestHeldBudget : public QObject {
    Q_OBJECT
private slots:
    void budgetBelowTheLimit_data();
    void budgetBelowTheLimit();
    void lowerLimitShrinksTheHeldSet();
    void notFoundIsLetGo();
    void shortageCapsTheBudget_data();
    void shortageCapsTheBudget();
    void roomBetweenSnapshots_data();
    void roomBetweenSnapshots();
};

void TestHeldBudget::budgetBelowTheLimit_data() {
    QTest::addColumn<qulonglong>("limit");
    QTest::addColumn<int>("held");
    QTest::newRow("room for three") << qulonglong(HeldStats::kSpareFiles + 3) << 3;
    QTest::newRow("no more than the spare files") << qulonglong(HeldStats::kSpareFiles) << 0;
    QTest::newRow("below the spare files") << qulonglong(10) << 0;
    QTest::newRow("limit unknown") << qulonglong(0) << 0;
    QTest::newRow("room for all") << qulonglong(65536) << 8;
}

void TestHeldBudget::budgetBelowTheLimit() {
    QFETCH(qulonglong, limit);
    QFETCH(int, held);
    HeldStats budget = budgetUnder(limit);
    budget.begin(1);
    const auto fds = holdFor(budget, {1, 2, 3, 4, 5, 6, 7, 8});
    QCOMPARE(budget.size(), std::size_t(held));
    // Past the budget a file is closed, not leaked.
    QCOMPARE(openOf(fds), held);
}

void TestHeldBudget::lowerLimitShrinksTheHeldSet() {
    HeldStats budget = budgetUnder(HeldStats::kSpareFiles + 5);
    budget.begin(1);
    const auto fds = holdFor(budget, {1, 2, 3, 4, 5});
    QCOMPARE(budget.size(), std::size_t(5));
    limitNow = HeldStats::kSpareFiles + 2;
    budget.begin(2);
    QCOMPARE(budget.size(), std::size_t(2));
    QCOMPARE(openOf(fds), 2);
    limitNow = HeldStats::kSpareFiles + 5;
    budget.begin(3);
    QCOMPARE(budget.budget(), std::size_t(5));
}

void TestHeldBudget::notFoundIsLetGo() {
    HeldStats budget = budgetUnder(65536);
    budget.begin(1);
    const auto fds = holdFor(budget, {10, 11, 12});
    budget.begin(2);
    QCOMPARE(budget.find(10), fds[0]);
    QCOMPARE(budget.find(13), -1);
    budget.drop(12); // it read nothing
    QVERIFY(!isOpen(fds[2]));
    budget.prune();
    QCOMPARE(budget.size(), std::size_t(1));
    QVERIFY(isOpen(fds[0]));
    QVERIFY(!isOpen(fds[1]));
}

void TestHeldBudget::shortageCapsTheBudget_data() {
    QTest::addColumn<int>("snapshotsLater");
    QTest::addColumn<bool>("limitChanged");
    QTest::addColumn<int>("budget");
    // Eight were held when descriptors ran short: half of them for a while.
    QTest::newRow("next snapshot") << 1 << false << 4;
    QTest::newRow("last capped snapshot") << int(HeldStats::kCapSnapshots) - 1 << false << 4;
    QTest::newRow("cap over") << int(HeldStats::kCapSnapshots) << false << 100;
    QTest::newRow("limit changed since") << 1 << true << 200;
}

void TestHeldBudget::shortageCapsTheBudget() {
    QFETCH(int, snapshotsLater);
    QFETCH(bool, limitChanged);
    QFETCH(int, budget);
    HeldStats held = budgetUnder(HeldStats::kSpareFiles + 100);
    QVERIFY(!held.giveWay()); // nothing to give
    held.begin(1);
    const auto fds = holdFor(held, {1, 2, 3, 4, 5, 6, 7, 8});
    QVERIFY(held.giveWay());
    QCOMPARE(held.size(), std::size_t(0));
    QCOMPARE(openOf(fds), 0);
    // None for the rest of that snapshot.
    holdFor(held, {9});
    QCOMPARE(held.size(), std::size_t(0));
    if (limitChanged)
        limitNow = HeldStats::kSpareFiles + 200;
    held.begin(1 + static_cast<uint64_t>(snapshotsLater));
    QCOMPARE(held.budget(), std::size_t(budget));
}

void TestHeldBudget::roomBetweenSnapshots_data() {
    QTest::addColumn<int>("free");
    QTest::addColumn<bool>("asked"); // from another thread, while a snapshot runs
    QTest::addColumn<bool>("letGo");
    const int room = int(HeldStats::kRoomFiles);
    QTest::newRow("room enough") << room << false << false;
    QTest::newRow("one short") << room - 1 << false << true;
    QTest::newRow("none free") << 0 << false << true;
    QTest::newRow("asked during a snapshot, room enough") << room << true << false;
    QTest::newRow("asked during a snapshot, none free") << 0 << true << true;
}

void TestHeldBudget::roomBetweenSnapshots() {
    QFETCH(int, free);
    QFETCH(bool, asked);
    QFETCH(bool, letGo);
    HeldStats held = budgetUnder(65536);
    QVERIFY(!held.makeRoom()); // nothing held, nothing to let go
    held.begin(1);
    const auto fds = holdFor(held, {1, 2, 3, 4, 5, 6, 7, 8});
    held.prune();
    freeNow = static_cast<std::size_t>(free);
    if (asked) {
        // The snapshot's next step makes it, before it reads a held file.
        held.begin(2);
        held.askRoom();
        QCOMPARE(held.find(1), letGo ? -1 : fds[0]);
    } else {
        QCOMPARE(held.makeRoom(), letGo);
    }
    QCOMPARE(openOf(fds), letGo ? 0 : 8);
    held.begin(3);
    // Fewer for a while, as after any shortage.
    QCOMPARE(held.budget(), letGo ? std::size_t(4) : std::size_t(65536 - HeldStats::kSpareFiles));
}

QTEST_GUILESS_MAIN(TestHeldBudget)
#include "test_heldbudget.moc"
