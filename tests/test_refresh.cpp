// Refreshing the process list against an in-memory process table.
#include "support/WindowFixture.h"
#include "ui/Unit1.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTest>

#include <set>
#include <utility>

namespace {

// The cells the view has painted.
class PaintedCells : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Mutable because paint() is const in the delegate interface yet has to record. Each entry is
    // a (row, column) pair, and as a set it counts a cell once however often it is repainted.
    mutable std::set<std::pair<int, int>> cells;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        cells.insert({index.row(), index.column()});
        QStyledItemDelegate::paint(painter, option, index);
    }
};

} // namespace

class TestRefresh : public QObject {
    Q_OBJECT
private slots:
    void firstFill();
    void unchangedSnapshotTouchesNothing();
    void changedThreadCountRewritesOneCell();
    void onlyRewrittenCellsArePainted();
    void samePidOtherProgramKeepsRow();
    // Qt Test pairs this slot with pidAndStartTime() by its _data suffix and runs that test once
    // for each row added here.
    void pidAndStartTime_data();
    void pidAndStartTime();
    void endedProcessesLoseTheirRows();
    void newProcessesAreAppendedThenSorted();
    void failedSnapshotKeepsTheList();
    void modelStaysConsistent();
};

void TestRefresh::firstFill() {
    // The table order differs from the PID order, so the expected columns show that the first fill
    // sorts as well as copies.
    FakeWindow w({{30, "c"}, {10, "a"}, {20, "b"}});
    QCOMPARE(w.column(0), (QStringList{"a", "b", "c"}));
    QCOMPARE(w.column(1), (QStringList{"10", "20", "30"}));
    QCOMPARE(w.column(2), (QStringList{"1", "1", "1"}));
    QCOMPARE(w.column(3), (QStringList{"20", "20", "20"}));
    QCOMPARE(w.table->snapshots, 1); // one read of the table for the whole list
}

void TestRefresh::unchangedSnapshotTouchesNothing() {
    FakeWindow w({{3, "c"}, {1, "a"}, {2, "b"}});
    w.selectPid(2);
    // The spies are attached after the first fill and the selection, so they count only what the
    // refresh below emits.
    QSignalSpy data(w.model(), &QAbstractItemModel::dataChanged);
    QSignalSpy layout(w.model(), &QAbstractItemModel::layoutChanged);
    QSignalSpy inserted(w.model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(w.model(), &QAbstractItemModel::rowsRemoved);
    // Reverse the table order: still nothing changed, so no sort either.
    std::reverse(w.table->entries.begin(), w.table->entries.end());
    w.form->UpdateProcessView();
    // Counts cannot be negative, so a zero sum means that none of the four signals was emitted.
    QCOMPARE(data.count() + layout.count() + inserted.count() + removed.count(), 0);
    QCOMPARE(w.column(1), (QStringList{"1", "2", "3"}));
    QCOMPARE(w.selectedPids(), QList<int32_t>{2});
}

void TestRefresh::changedThreadCountRewritesOneCell() {
    FakeWindow w({{1, "a"}, {2, "b"}, {3, "c"}});
    QSignalSpy data(w.model(), &QAbstractItemModel::dataChanged);
    // This changes only the fake table; the model learns of it at the next UpdateProcessView().
    w.table->find(2)->threads = 7;
    w.form->UpdateProcessView();
    QCOMPARE(data.count(), 1);
    // Arguments 0 and 1 of dataChanged are the top-left and bottom-right cells of the changed
    // range. When they are equal, exactly one cell was announced.
    const QModelIndex from = data.at(0).at(0).toModelIndex();
    const QModelIndex to = data.at(0).at(1).toModelIndex();
    QCOMPARE(from, to);
    QCOMPARE(from.row(), w.model()->rowOf(2));
    QCOMPARE(from.column(), int(ProcessModel::ThreadsColumn));
    QCOMPARE(w.column(2), (QStringList{"1", "7", "1"}));
    // The newest record is attached, so sorting reads what the row shows.
    QCOMPARE(w.model()->record(w.model()->rowOf(2))->Threads, 7);
}

void TestRefresh::onlyRewrittenCellsArePainted() {
    WindowSetup setup;
    // A hidden window gets no paint events, so this test needs a window that is really shown.
    setup.shown = true;
    FakeWindow w(namedProcesses(5), setup);
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    // The view does not take ownership of a delegate set on it; making the view its parent is what
    // gets it deleted.
    auto *painted = new PaintedCells(w.form->ProcessView);
    w.form->ProcessView->setItemDelegate(painted);
    // Row 4 is the last of the five, so waiting for a cell there lets the first full paint get
    // that far before the record is cleared.
    QTRY_VERIFY(painted->cells.count({4, 3}));
    // Repaints still pending from showing the window have to land before the clear, or they would
    // be counted as the refresh's.
    QTest::qWait(20);
    painted->cells.clear();

    w.table->find(200)->threads = 7;
    w.table->find(400)->name = "zeta"; // by PID: it stays in its row
    w.form->UpdateProcessView();
    QTRY_VERIFY(!painted->cells.empty());
    // The wait above ends at the first painted cell. This one gives any surplus repaint time to
    // show up, so that the exact comparison can catch it.
    QTest::qWait(20);
    QCOMPARE(painted->cells, (std::set<std::pair<int, int>>{{1, 2}, {3, 0}}));
}

void TestRefresh::samePidOtherProgramKeepsRow() {
    FakeWindow w({{1, "alpha"}, {2, "beta"}, {3, "gamma"}});
    // Sorting by name makes the rename matter: "alpha" to "zeta" takes PID 1 from the first row to
    // the last, and the selection has to follow it.
    w.form->ProcessViewColumnClick(ProcessModel::NameColumn);
    w.selectPid(1);
    const auto oldRecord = w.model()->record(w.model()->rowOf(1));
    w.table->find(1)->name = "zeta";
    w.table->find(1)->threads = 4;
    w.form->UpdateProcessView();
    QCOMPARE(w.column(0), (QStringList{"beta", "gamma", "zeta"}));
    QCOMPARE(w.selectedPids(), QList<int32_t>{1});
    QCOMPARE(w.model()->rowCount(), 3);
    // The row is kept but its record is not: the refresh attaches a new one even though PID and
    // row identity are unchanged.
    QVERIFY(w.model()->record(w.model()->rowOf(1)) != oldRecord);
}

void TestRefresh::pidAndStartTime_data() {
    QTest::addColumn<QString>("name");      // what PID 2 is called at the second refresh
    QTest::addColumn<qint64>("startShift"); // and how much later it started
    QTest::addColumn<bool>("sameRow");
    QTest::newRow("renamed, same start: the row stays") << "zeta" << qint64(0) << true;
    QTest::newRow("same name, same start: the row stays") << "beta" << qint64(0) << true;
    QTest::newRow("reused PID, new name: a new row") << "zeta" << qint64(5) << false;
    QTest::newRow("reused PID, same name: a new row") << "beta" << qint64(5) << false;
    // An earlier start also means another process, so start times are to be compared for equality,
    // not for being later.
    QTest::newRow("reused PID, earlier start: a new row") << "beta" << qint64(-5) << false;
}

void TestRefresh::pidAndStartTime() {
    QFETCH(QString, name);
    QFETCH(qint64, startShift);
    QFETCH(bool, sameRow);
    FakeWindow w({{1, "alpha"}, {2, "beta"}, {3, "gamma"}});
    w.form->ProcessViewColumnClick(ProcessModel::NameColumn);
    w.selectPid(2);
    w.selectPid(3);
    // NoUpdate moves the current index without touching the selection, so PIDs 2 and 3 both stay
    // selected.
    w.form->ProcessView->selectionModel()->setCurrentIndex(w.model()->index(w.model()->rowOf(3), 0),
                                                           QItemSelectionModel::NoUpdate);
    // A persistent index follows its row when sorting moves it and turns invalid when the row is
    // removed, which tells a kept row from a replaced one.
    const QPersistentModelIndex oldRow = w.model()->index(w.model()->rowOf(2), 0);
    QSignalSpy removed(w.model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(w.model(), &QAbstractItemModel::rowsInserted);

    auto *e = w.table->find(2);
    e->name = name.toStdString();
    // The sum is done in signed arithmetic because the shift can be negative while the start time
    // is unsigned.
    e->startTime = static_cast<uint64_t>(static_cast<qint64>(e->startTime) + startShift);
    w.form->UpdateProcessView();

    QCOMPARE(w.model()->rowCount(), 3);
    const int row = w.model()->rowOf(2);
    QVERIFY(row >= 0);
    QCOMPARE(w.model()->index(row, 0).data().toString(), name);
    QCOMPARE(w.model()->record(row)->startTime(), e->startTime);
    QCOMPARE(oldRow.isValid(), sameRow);
    if (sameRow) {
        // With "zeta", the row moves from 1 to 2 in name order, and the old index must have moved
        // along.
        QCOMPARE(oldRow.row(), row);
        QCOMPARE(removed.count() + inserted.count(), 0);
        QCOMPARE(w.selectedPids(), (QList<int32_t>{2, 3}));
    } else {
        // The old row went with its selection; the new process was appended like any new one.
        QCOMPARE(removed.count(), 1);
        QCOMPARE(inserted.count(), 1);
        // Removing one of three rows leaves rows 0 and 1, so an insertion at 2 shows that the
        // removal came first and the sort only after the append.
        QCOMPARE(inserted.at(0).at(1).toInt(), 2);
        QCOMPARE(w.selectedPids(), QList<int32_t>{3});
    }
    // The other selected row and the current row are untouched either way.
    QCOMPARE(w.model()->record(w.form->ProcessView->currentIndex().row())->PID, 3);
    // Sorted by name, as any change is.
    QStringList names{"alpha", "gamma", name};
    names.sort();
    QCOMPARE(w.column(0), names);
}

void TestRefresh::endedProcessesLoseTheirRows() {
    FakeWindow w({{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}});
    w.selectPid(2);
    w.selectPid(5);
    w.table->remove(2);
    w.table->remove(3);
    w.form->UpdateProcessView();
    QCOMPARE(w.column(1), (QStringList{"1", "4", "5"}));
    QCOMPARE(w.selectedPids(), QList<int32_t>{5});
    QCOMPARE(w.model()->rowOf(2), -1);
    // PID 5 moves from row 4 to row 2 as the two rows above it go, so the lookup by PID must be
    // kept in step with removals.
    QCOMPARE(w.model()->rowOf(5), 2);
}

void TestRefresh::newProcessesAreAppendedThenSorted() {
    FakeWindow w({{10, "a"}, {30, "c"}});
    QSignalSpy inserted(w.model(), &QAbstractItemModel::rowsInserted);
    w.table->add(20, "b");
    w.table->add(5, "z");
    w.table->add(20, "duplicate"); // a PID twice in one snapshot gets one row
    w.form->UpdateProcessView();
    // Both new PIDs arrive in a single insertion covering rows 2 to 3, not one signal per process.
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 2); // appended after the two existing rows
    QCOMPARE(inserted.at(0).at(2).toInt(), 3);
    QCOMPARE(w.column(1), (QStringList{"5", "10", "20", "30"}));
    // PID 20 shows "b", not "duplicate": the first entry for a PID in a snapshot wins.
    QCOMPARE(w.column(0), (QStringList{"z", "a", "b", "c"}));
}

void TestRefresh::failedSnapshotKeepsTheList() {
    FakeWindow w({{1, "a"}, {2, "b"}});
    w.table->failing = true;
    w.form->UpdateProcessView();
    QCOMPARE(w.model()->rowCount(), 2); // no answer is not an empty table
    w.table->failing = false;
    w.form->UpdateProcessView();
    QCOMPARE(w.model()->rowCount(), 2);
}

void TestRefresh::modelStaysConsistent() {
    FakeWindow w(std::vector<FakeProcess>{});
    // Attached while the model is still empty, the tester checks every later change, including the
    // first insertion, and reports a violation as a test failure.
    QAbstractItemModelTester tester(w.model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int round = 0; round < 30; ++round) {
        // Deterministic churn: drop every third entry, change some, add new ones.
        auto &e = w.table->entries;
        // Adding the round shifts which entries gain a thread: indexes 0, 3, 6 in round 0, then 2,
        // 5, 8 in round 1.
        for (std::size_t i = 0; i < e.size(); ++i)
            if ((i + round) % 3 == 0)
                e[i].threads += 1;
        // Odd rounds drop one entry. In round 1 the table holds PIDs 1, 2 and 3, and index 1 % 3
        // removes PID 2. The empty check also keeps the modulo from dividing by zero.
        if (!e.empty() && round % 2)
            e.erase(e.begin() + static_cast<long>(round % e.size()));
        if (!e.empty() && round % 3 == 1)
            e[static_cast<std::size_t>(round * 5) % e.size()].startTime += 1; // a reused PID
        // Each round uses its own PIDs, such as 11, 12 and 13 in round 1, so none repeats and the
        // row count must equal the table size. Names come from just p0 to p4, so sorting by name
        // meets ties.
        for (int k = 0; k < 3; ++k)
            w.table->add(round * 10 + k + 1, "p" + std::to_string((round * 7 + k) % 5));
        // The sort column cycles through 0 to 3 and changes before the refresh, so new data is
        // merged into rows ordered by each column in turn.
        w.form->ProcessViewColumnClick(round % 4);
        w.form->UpdateProcessView();
        QCOMPARE(w.model()->rowCount(), static_cast<int>(e.size()));
        for (const auto &entry : e) {
            const int row = w.model()->rowOf(entry.pid);
            QVERIFY(row >= 0);
            QCOMPARE(w.model()->record(row)->PID, entry.pid);
            QCOMPARE(w.model()->record(row)->startTime(), entry.startTime);
            QCOMPARE(w.model()->index(row, 2).data().toInt(), entry.threads);
        }
    }
}

QTEST_MAIN(TestRefresh)
#include "test_refresh.moc"
