// The reader hands the window what changed: nothing when nothing did, nothing when a read
// failed, and the same rows as a whole list merged at once.
#include "support/FakeProcessTable.h"
#include "support/GatedTable.h"
#include "ui/SnapshotReader.h"
#include "ui/Unit1.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <semaphore>
#include <set>
#include <tuple>

Q_DECLARE_METATYPE(TForm1::Reads)

namespace {

using namespace std::chrono_literals;

// Every signal a model sends when its rows change, counted.
struct ModelSignals {
    explicit ModelSignals(QAbstractItemModel *m)
        : data(m, &QAbstractItemModel::dataChanged),
          aboutToLayout(m, &QAbstractItemModel::layoutAboutToBeChanged),
          layout(m, &QAbstractItemModel::layoutChanged),
          inserted(m, &QAbstractItemModel::rowsInserted),
          removed(m, &QAbstractItemModel::rowsRemoved), reset(m, &QAbstractItemModel::modelReset) {}
    // dataChanged, layoutChanged, rowsInserted, rowsRemoved; a reset counts as all four.
    QList<int> counts() const {
        const int r = static_cast<int>(reset.count());
        return {static_cast<int>(data.count()) + r, static_cast<int>(layout.count()) + r,
                static_cast<int>(inserted.count()) + r, static_cast<int>(removed.count()) + r};
    }
    // The cells each dataChanged named, as rows and columns.
    QList<QList<int>> cells() const {
        QList<QList<int>> out;
        for (const QList<QVariant> &args : data) {
            const QModelIndex from = args.at(0).toModelIndex(), to = args.at(1).toModelIndex();
            out << QList<int>{from.row(), from.column(), to.row(), to.column()};
        }
        return out;
    }
    int total() const {
        int n = static_cast<int>(aboutToLayout.count());
        for (int c : counts())
            n += c;
        return n;
    }
    QSignalSpy data, aboutToLayout, layout, inserted, removed, reset;
};

// A table that can throw from inside a read, as an allocation or a parse may.
class ThrowingTable : public GatedTable {
public:
    std::atomic<bool> throwing{false};
    std::vector<platform::ProcessEntry> snapshot() override {
        auto entries = GatedTable::snapshot();
        if (throwing)
            throw std::bad_alloc();
        return entries;
    }
};

struct Window {
    std::shared_ptr<ThrowingTable> table = std::make_shared<ThrowingTable>();
    std::unique_ptr<TForm1> form;
    ProcessModel *model() const { return form->processModel(); }

    explicit Window(TForm1::Reads reads) {
        for (int32_t pid : {1, 2, 3})
            table->add(pid, "p" + std::to_string(pid));
        form = std::make_unique<TForm1>(table, reads);
        form->UpdateTime->stop(); // ticks come from the test
    }
    ~Window() {
        table->gated = false;
        table->release();
        form.reset();
    }
    // Ticks until one reads the table: a tick while a read runs is skipped.
    void tick() const {
        const int before = table->count();
        QTRY_VERIFY_WITH_TIMEOUT((form->UpdateTimeTimer(), table->count() > before), 5000);
    }
    void select(int32_t pid) const {
        form->ProcessView->selectionModel()->select(model()->index(model()->rowOf(pid), 0),
                                                    QItemSelectionModel::Select |
                                                        QItemSelectionModel::Rows);
    }
    QList<int32_t> selected() const {
        QList<int32_t> out;
        for (const QModelIndex &i : form->ProcessView->selectionModel()->selectedRows())
            out << model()->record(i.row())->PID;
        std::sort(out.begin(), out.end());
        return out;
    }
    // PID, threads, per row in row order.
    QList<QPair<int32_t, int32_t>> rows() const {
        QList<QPair<int32_t, int32_t>> out;
        for (int r = 0; r < model()->rowCount(); ++r)
            out << qMakePair(model()->record(r)->PID, model()->record(r)->Threads);
        return out;
    }
};

void addReadModes() {
    QTest::addColumn<TForm1::Reads>("reads");
    QTest::newRow("on the window's thread") << TForm1::Reads::OnWindowThread;
    QTest::newRow("in the background") << TForm1::Reads::InBackground;
}

// One snapshot of a case: PID, name, threads, start time per entry; no entries and `failing`
// for a table that gives no answer.
using Entry = std::tuple<int32_t, std::string, int32_t, uint64_t>;
struct Step {
    std::vector<Entry> entries;
    bool failing = false;
};

// What a row shows, with who it stands for.
using Shown = std::tuple<int32_t, uint64_t, QString, QString, QString, QString>;
QList<Shown> shown(const ProcessModel &m) {
    QList<Shown> out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << Shown{m.record(r)->PID,
                     m.record(r)->startTime(),
                     m.index(r, 0).data().toString(),
                     m.index(r, 1).data().toString(),
                     m.index(r, 2).data().toString(),
                     m.index(r, 3).data().toString()};
    return out;
}

} // namespace

Q_DECLARE_METATYPE(std::vector<Step>)

class TestReader : public QObject {
    Q_OBJECT
private slots:
    void unchangedRefreshEmitsNothing_data() { addReadModes(); }
    void unchangedRefreshEmitsNothing();
    void failedReadKeepsTheList_data();
    void failedReadKeepsTheList();
    void oneSignalPerFinding_data() { addReadModes(); }
    void oneSignalPerFinding();
    void findingTakenDuringARead();
    void changesMergeLikeTheWholeList_data();
    void changesMergeLikeTheWholeList();
};

void TestReader::unchangedRefreshEmitsNothing() {
    QFETCH(TForm1::Reads, reads);
    Window w(reads);
    w.select(2);
    const ModelSignals spy(w.model());
    QSignalSpy selection(w.form->ProcessView->selectionModel(),
                         &QItemSelectionModel::selectionChanged);
    // Other records of the same processes, in another order: still nothing changed.
    w.table->edit([](FakeProcessTable &t) { std::reverse(t.entries.begin(), t.entries.end()); });
    for (int i = 0; i < 3; ++i)
        w.tick();
    w.form->ViewUpdateItemClick();
    w.tick();
    QCOMPARE(spy.total(), 0);
    QCOMPARE(selection.count(), 0);

    // A change after them: what arrives is that change alone, so nothing came before it.
    w.table->edit([](FakeProcessTable &t) { t.add(9, "p9"); });
    w.tick();
    QTRY_COMPARE_WITH_TIMEOUT(w.model()->rowCount(), 4, 5000);
    QCOMPARE(spy.counts(), (QList<int>{0, 0, 1, 0}));
    QCOMPARE(w.selected(), QList<int32_t>{2});
}

void TestReader::failedReadKeepsTheList_data() {
    QTest::addColumn<TForm1::Reads>("reads");
    QTest::addColumn<bool>("throws"); // the read throws rather than giving no answer
    for (const bool throws : {false, true}) {
        const char *how = throws ? "throws" : "no answer";
        QTest::addRow("%s, on the window's thread", how) << TForm1::Reads::OnWindowThread << throws;
        QTest::addRow("%s, in the background", how) << TForm1::Reads::InBackground << throws;
    }
}

void TestReader::failedReadKeepsTheList() {
    QFETCH(TForm1::Reads, reads);
    QFETCH(bool, throws);
    Window w(reads);
    w.select(2);
    w.select(3);
    const auto before = w.rows();
    const ModelSignals spy(w.model());
    if (throws)
        w.table->throwing = true;
    else
        w.table->edit([](FakeProcessTable &t) { t.failing = true; });
    for (int i = 0; i < 3; ++i)
        w.tick();
    w.form->ViewUpdateItemClick();
    w.tick();
    QCOMPARE(spy.total(), 0);
    QCOMPARE(w.rows(), before);
    QCOMPARE(w.selected(), (QList<int32_t>{2, 3}));
    if (!throws) {
        // The table's own answer is no answer, not an empty list.
        const TProcessList failed(w.table);
        QVERIFY(failed.Failed());
        QCOMPARE(failed.Count(), 0);
    }
    w.table->throwing = false;

    // What changed while no read got through shows at the first one that does, compared with
    // the last list that was read.
    w.table->edit([](FakeProcessTable &t) {
        t.remove(2);
        t.find(3)->threads = 5;
        t.add(4, "p4");
        t.failing = false;
    });
    QVERIFY(!TProcessList(w.table).Failed());
    w.tick();
    QTRY_COMPARE_WITH_TIMEOUT(w.rows(), (QList<QPair<int32_t, int32_t>>{{1, 1}, {3, 5}, {4, 1}}),
                              5000);
    QCOMPARE(spy.data.count(), 1);
    QCOMPARE(spy.removed.count(), 1);
    QCOMPARE(spy.inserted.count(), 1);
    QCOMPARE(w.selected(), QList<int32_t>{3});
}

// What a read finds is announced once, however the reader runs.
void TestReader::oneSignalPerFinding() {
    QFETCH(TForm1::Reads, reads);
    const auto table = std::make_shared<FakeProcessTable>();
    table->add(1, "a");
    SnapshotReader reader(table);
    QSignalSpy read(&reader, &SnapshotReader::changesRead);
    if (reads == TForm1::Reads::InBackground)
        reader.start();
    for (int i = 1; i <= 2; ++i) {
        reader.refresh(SnapshotReader::Refresh::Fresh);
        QTRY_COMPARE_WITH_TIMEOUT(read.count(), i, 5000);
        QVERIFY(reader.take());
        // Anything posted besides has run by now.
        QTest::qWait(20);
        QCOMPARE(read.count(), i);
        table->add(2, "b"); // the reader is idle: nothing reads the table meanwhile
    }
    reader.stop();
}

// The window takes a finding while the next read runs: that read is compared with what the
// window then shows, not with what it showed when the read began.
void TestReader::findingTakenDuringARead() {
    const auto table = std::make_shared<GatedTable>();
    table->add(1, "a");
    SnapshotReader reader(table);
    QSignalSpy read(&reader, &SnapshotReader::changesRead);
    reader.start();
    table->gated = true;
    reader.refresh(SnapshotReader::Refresh::Tick);
    QVERIFY(table->waitEntered());
    table->edit([](FakeProcessTable &t) { t.add(2, "b"); });
    reader.refresh(SnapshotReader::Refresh::Fresh); // one more read once this one is done
    reader.refresh(SnapshotReader::Refresh::Tick);  // skipped
    table->release();
    QVERIFY(table->waitEntered()); // the second read has its copy and waits
    QTRY_COMPARE_WITH_TIMEOUT(read.count(), 1, 5000);
    auto first = reader.take();
    QVERIFY(first);
    QCOMPARE(first->Added.size(), std::size_t(1));
    QCOMPARE(first->Added[0]->PID, 1);
    QVERIFY(!reader.take()); // handed over once

    table->release();
    QTRY_COMPARE_WITH_TIMEOUT(read.count(), 2, 5000);
    const auto second = reader.take();
    QVERIFY(second);
    QCOMPARE(second->Added.size(), std::size_t(1));
    QCOMPARE(second->Added[0]->PID, 2);
    QVERIFY(second->Changed.empty() && second->Gone.empty());
    QCOMPARE(table->count(), 2);
    reader.stop();
}

void TestReader::changesMergeLikeTheWholeList_data() {
    QTest::addColumn<std::vector<Step>>("steps");
    const std::vector<Entry> abc{{1, "a", 1, 10}, {2, "b", 1, 10}, {3, "c", 1, 10}};
    QTest::newRow("unchanged, then reordered")
        << std::vector<Step>{{abc}, {abc}, {{{3, "c", 1, 10}, {1, "a", 1, 10}, {2, "b", 1, 10}}}};
    QTest::newRow("threads, then name and priority")
        << std::vector<Step>{{abc},
                             {{{1, "a", 4, 10}, {2, "b", 1, 10}, {3, "c", 1, 10}}},
                             {{{1, "z", 4, 10}, {2, "b", 1, 10}, {3, "c", 1, 10}}}};
    QTest::newRow("reused PID, same name")
        << std::vector<Step>{{abc}, {{{1, "a", 1, 10}, {2, "b", 1, 20}, {3, "c", 1, 10}}}};
    QTest::newRow("gone in runs, new ones in snapshot order") << std::vector<Step>{
        {{{1, "a", 1, 10}, {2, "b", 1, 10}, {3, "c", 1, 10}, {4, "d", 1, 10}, {5, "e", 1, 10}}},
        {{{9, "n", 1, 10}, {1, "a", 1, 10}, {7, "m", 1, 10}, {5, "e", 1, 10}}}};
    QTest::newRow("a PID twice: the first counts") << std::vector<Step>{{abc},
                                                                        {{{1, "a", 1, 10},
                                                                          {4, "d", 1, 10},
                                                                          {4, "dup", 2, 10},
                                                                          {2, "b", 3, 10},
                                                                          {2, "b", 1, 10},
                                                                          {3, "c", 1, 30},
                                                                          {3, "c", 1, 10}}},
                                                                        {abc}};
    QTest::newRow("failed reads in between") << std::vector<Step>{
        {abc}, {{}, true}, {{{1, "a", 2, 10}, {4, "d", 1, 10}}}, {{}, true}, {{}, true}, {abc}};
    QTest::newRow("all gone, then back") << std::vector<Step>{{abc}, {{}}, {abc}};
    QTest::newRow("first read fails") << std::vector<Step>{{{}, true}, {abc}};
}

// A model fed the whole list at each step and one fed only what changed from the list before
// (as the reader compares) end up with the same rows, by the same signals.
void TestReader::changesMergeLikeTheWholeList() {
    QFETCH(std::vector<Step>, steps);
    const auto table = std::make_shared<FakeProcessTable>();
    ProcessModel whole, changes;
    QAbstractItemModelTester t1(&whole, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester t2(&changes, QAbstractItemModelTester::FailureReportingMode::QtTest);
    TProcessesByPid last;
    std::vector<Entry> lastGood;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        table->entries.clear();
        for (const auto &[pid, name, threads, start] : steps[i].entries)
            table->add(pid, name, threads, 20, start);
        table->failing = steps[i].failing;
        const TProcessList list(table);
        QCOMPARE(list.Failed(), steps[i].failing);

        const ModelSignals a(&whole), b(&changes);
        const bool changedWhole = whole.merge(list);
        bool changedDiff = false;
        if (!list.Failed()) {
            TProcessesByPid next;
            changedDiff = changes.merge(TProcessChanges::Between(last, list, &next));
            last = std::move(next);
            lastGood = steps[i].entries;
        }
        const QByteArray where = "step " + QByteArray::number(static_cast<int>(i));
        QVERIFY2(changedWhole == changedDiff, where);
        QVERIFY2(shown(whole) == shown(changes), where);
        QVERIFY2(a.counts() == b.counts(), where);
        QVERIFY2(a.cells() == b.cells(), where);

        // Both show the last list that was read: one row per PID, the first of a PID.
        QList<Shown> expected;
        std::set<int32_t> pids;
        for (const auto &[pid, name, threads, start] : lastGood)
            if (pids.insert(pid).second)
                expected << Shown{pid,
                                  start,
                                  QString::fromStdString(name),
                                  QString::number(pid),
                                  QString::number(threads),
                                  QStringLiteral("20")};
        QList<Shown> rows = shown(changes);
        std::sort(rows.begin(), rows.end());
        std::sort(expected.begin(), expected.end());
        QVERIFY2(rows == expected, where);
    }
}

QTEST_MAIN(TestReader)
#include "test_reader.moc"
