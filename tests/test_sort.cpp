// Sort order of the process list: the comparison and header clicks.
#include "support/FakeProcessTable.h"
#include "ui/Unit1.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include <functional>

namespace {

// Checks the order of the process list at three levels: the comparison of two records, the clicks
// that choose column and direction, and the refresh that brings table changes into the sorted
// model. Each test fills a FakeProcessTable before it makes the window, whose model then has the
// rows at once. Later edits to the table reach the model only through UpdateProcessView, as
// makeWindow stops the timer. Equal keys are settled by PID, so the expected orders are exact, and
// selection, current row and scroll position are expected to follow the process, not the row
// number.
TProcess record(int32_t pid, std::string name, int32_t threads = 1, int32_t priority = 20) {
    platform::ProcessEntry e;
    e.pid = pid;
    e.name = std::move(name);
    e.threads = threads;
    e.priority = priority;
    return TProcess(e, nullptr);
}

// With the timer stopped, no refresh can come between two steps of a test. The caller keeps its
// own share of the table, to change it behind the window's back.
std::unique_ptr<TForm1> makeWindow(const std::shared_ptr<FakeProcessTable> &table) {
    auto w = std::make_unique<TForm1>(table);
    w->UpdateTime->stop();
    return w;
}

QList<int32_t> pids(const TForm1 &w) {
    QList<int32_t> out;
    for (int r = 0; r < w.processModel()->rowCount(); ++r)
        out << w.processModel()->record(r)->PID;
    return out;
}

} // namespace

// Lets records and change functions travel through the columns of the data-driven tests.
Q_DECLARE_METATYPE(TProcess)
Q_DECLARE_METATYPE(std::function<void(FakeProcessTable &)>)

class TestSort : public QObject {
    Q_OBJECT
private slots:
    void compare_data();
    void compare();
    void headerClicks();
    void selectionFollowsSort();
    void scrollStaysOnTheSameProcess();
    void refreshKeepsTheOrder_data();
    void refreshKeepsTheOrder();
};

// Columns are 0 name, 1 PID, 2 threads and 3 priority. `expected` is the result for (a, b);
// compare() derives the reverse from it.
void TestSort::compare_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<TProcess>("a");
    QTest::addColumn<TProcess>("b");
    QTest::addColumn<int>("expected");
    // Folded, both names are equal, so PID 2 against PID 1 decides and gives 1.
    QTest::newRow("name A-Z folded, tie by PID")
        << 0 << true << record(2, "BASH") << record(1, "bash") << 1;
    // Descending turns the tie-break round too: the 1 of the row above becomes -1.
    QTest::newRow("name tie by PID, descending")
        << 0 << false << record(2, "Bash") << record(1, "bASH") << -1;
    QTest::newRow("name by byte") << 0 << true << record(1, "abc") << record(2, "abd") << -1;
    QTest::newRow("prefix first") << 0 << true << record(9, "ab") << record(1, "abc") << -1;
    // "Ä" begins with byte C3 and "z" is 7A. Bytes must therefore be compared as unsigned; as
    // signed chars C3 would be negative and sort first.
    QTest::newRow("umlaut after z") << 0 << true << record(1, "Ärger") << record(2, "zsh") << 1;
    QTest::newRow("é not folded to E") << 0 << true << record(1, "é") << record(2, "E") << 1;
    // Only ASCII letters are folded. The names differ in their second byte, 84 against A4, hence
    // -1; folding them would leave a tie, here decided by PID.
    QTest::newRow("upper Ä not folded to ä") << 0 << true << record(1, "Ä") << record(2, "ä") << -1;
    QTest::newRow("digits before letters") << 0 << true << record(1, "Z") << record(2, "1") << 1;
    QTest::newRow("descending negates") << 0 << false << record(1, "a") << record(2, "b") << 1;
    // Read as unsigned, -5 would be a huge number and come last.
    QTest::newRow("pid signed") << 1 << true << record(-5, "x") << record(3, "x") << -1;
    // The PID is the last key: with equal PIDs the result is 0 although the names differ.
    QTest::newRow("pid equal") << 1 << true << record(3, "x") << record(3, "y") << 0;
    QTest::newRow("threads") << 2 << true << record(1, "x", 9) << record(2, "x", 3) << 1;
    QTest::newRow("negative threads signed")
        << 2 << true << record(1, "x", -1) << record(2, "x", 0) << -1;
    QTest::newRow("threads tie by PID") << 2 << true << record(5, "x", 3) << record(4, "x", 3) << 1;
    QTest::newRow("threads tie by PID, descending")
        << 2 << false << record(5, "x", 3) << record(4, "x", 3) << -1;
    QTest::newRow("negative priority")
        << 3 << true << record(1, "x", 1, -100) << record(2, "x", 1, 0) << -1;
    QTest::newRow("priority descending")
        << 3 << false << record(1, "x", 1, 39) << record(2, "x", 1, 0) << -1;
}

void TestSort::compare() {
    QFETCH(int, column);
    QFETCH(bool, ascending);
    QFETCH(TProcess, a);
    QFETCH(TProcess, b);
    QFETCH(int, expected);
    auto table = std::make_shared<FakeProcessTable>();
    const auto w = makeWindow(table);
    // The comparison takes column and direction from the window's fields, so setting them is
    // enough; no click and no rows are needed.
    w->SortColumn = static_cast<uint8_t>(column);
    w->SortAscending = ascending;
    QCOMPARE(w->ProcessViewCompare(a, b), expected);
    // Swapping the arguments must flip the sign, or a sort using this comparison would have no
    // consistent order to produce.
    QCOMPARE(w->ProcessViewCompare(b, a), -expected);
}

void TestSort::headerClicks() {
    auto table = std::make_shared<FakeProcessTable>();
    table->add(4, "d", 2);
    table->add(1, "a", 5);
    table->add(3, "c", 2);
    table->add(2, "b", 9);
    const auto w = makeWindow(table);
    QHeaderView *header = w->ProcessView->header();
    // Added as 4, 1, 3, 2, yet listed by PID: a new window starts on column 1, ascending.
    QCOMPARE(pids(*w), (QList<int32_t>{1, 2, 3, 4}));
    QCOMPARE(header->sortIndicatorSection(), 1);

    // PIDs 3 and 4 have 2 threads each, PID 1 has 5 and PID 2 has 9.
    w->ProcessViewColumnClick(2); // threads, ascending, ties by PID
    QCOMPARE(pids(*w), (QList<int32_t>{3, 4, 1, 2}));
    QCOMPARE(header->sortIndicatorSection(), 2);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    w->ProcessViewColumnClick(2); // again: descending, ties in descending PID order
    QCOMPARE(pids(*w), (QList<int32_t>{2, 1, 4, 3}));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    QVERIFY(!w->SortAscending);

    // The direction was descending until here, so this shows that it is reset and not carried over
    // to the new column.
    w->ProcessViewColumnClick(0); // another column always starts ascending
    QVERIFY(w->SortAscending);
    QCOMPARE(w->SortColumn, 0);
    QCOMPARE(pids(*w), (QList<int32_t>{1, 2, 3, 4}));

    // A click on the real header goes the same way.
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // The middle of the section, away from its edges, where a press would start a resize instead
    // of a click. The position is in viewport coordinates, like the click below.
    const int x = header->sectionViewportPosition(3) + header->sectionSize(3) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    QCOMPARE(w->SortColumn, 3);
    QVERIFY(w->SortAscending);
    QCOMPARE(header->sortIndicatorSection(), 3);
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
}

// Names run from "p99" for PID 1 down to "p50" for PID 50, so sorting by name reverses the PID
// order, and threads repeat every seven PIDs. Both sorts move the selected rows.
void TestSort::selectionFollowsSort() {
    auto table = std::make_shared<FakeProcessTable>();
    for (int pid = 1; pid <= 50; ++pid)
        table->add(pid, "p" + std::to_string(100 - pid), pid % 7);
    const auto w = makeWindow(table);
    ProcessModel *m = w->processModel();
    QItemSelectionModel *sel = w->ProcessView->selectionModel();
    // Select without Clear, so that the next call adds PID 40 to the selection; PID 17 remains the
    // current row.
    sel->setCurrentIndex(m->index(m->rowOf(17), 0),
                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sel->select(m->index(m->rowOf(40), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    // Column 2 comes twice in a row to cover the reversal to descending as well.
    for (int column : {0, 2, 2, 3, 1}) {
        w->ProcessViewColumnClick(column);
        QList<int32_t> selected;
        for (const QModelIndex &i : sel->selectedRows())
            selected << m->record(i.row())->PID;
        // Selected rows come in no promised order, so the PIDs are sorted before they are
        // compared.
        std::sort(selected.begin(), selected.end());
        QCOMPARE(selected, (QList<int32_t>{17, 40}));
        QCOMPARE(m->record(sel->currentIndex().row())->PID, 17);
    }
    // A refresh that changes something re-sorts under the current key.
    w->ProcessViewColumnClick(2);
    // Up from 3 threads (17 % 7) to the highest count of all, which puts PID 17 in the last row
    // when ascending.
    table->find(17)->threads = 100;
    w->UpdateProcessView();
    QCOMPARE(m->record(m->rowCount() - 1)->PID, 17);
    QCOMPARE(m->record(sel->currentIndex().row())->PID, 17);
}

// A refresh looks only at the rows it rewrote or appended before it sorts: each case moves a row
// the other way, or past a row that went, or appends one that belongs elsewhere.
void TestSort::refreshKeepsTheOrder_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<std::function<void(FakeProcessTable &)>>("change");
    // Captures by value, because the change runs later, in the test function, when this function's
    // locals are gone. Every case starts from PIDs 1 to 6 with as many threads as their PID and
    // the names "b" to "g".
    const auto threads = [](int32_t pid, int32_t n) {
        return std::function<void(FakeProcessTable &)>(
            [=](FakeProcessTable &t) { t.find(pid)->threads = n; });
    };
    QTest::newRow("threads down, to the top") << 2 << threads(5, 0);
    // PID 3 now ties with PID 1 at one thread and loses by PID, so the order becomes 1, 3, 2 and
    // it moves just one place.
    QTest::newRow("threads down by one place") << 2 << threads(3, 1);
    QTest::newRow("threads up, to the end") << 2 << threads(2, 99);
    // A tie at 4 threads that PID 2 wins against PID 4: it passes PID 3 and stops there.
    QTest::newRow("threads up by one place") << 2 << threads(2, 4);
    QTest::newRow("renamed, to the top") << 0
                                         << std::function<void(FakeProcessTable &)>(
                                                [](FakeProcessTable &t) { t.find(4)->name = "a"; });
    QTest::newRow("renamed, to the end") << 0
                                         << std::function<void(FakeProcessTable &)>(
                                                [](FakeProcessTable &t) { t.find(1)->name = "z"; });
    QTest::newRow("next row gone, then down")
        << 2 << std::function<void(FakeProcessTable &)>([](FakeProcessTable &t) {
               // The row between PIDs 2 and 4 goes in the same refresh that sends PID 4 up to PID
               // 1, with which it ties: 1, 4, 2, 5, 6.
               t.remove(3);
               t.find(4)->threads = 1;
           });
    QTest::newRow("appended in the middle")
        << 2
        << std::function<void(FakeProcessTable &)>([](FakeProcessTable &t) { t.add(9, "i", 3); });
    QTest::newRow("appended before all")
        << 1 << std::function<void(FakeProcessTable &)>([](FakeProcessTable &t) { t.add(0, "o"); });
    QTest::newRow("several appended, to the top, the middle and the end, ties among them")
        << 2 << std::function<void(FakeProcessTable &)>([](FakeProcessTable &t) {
               // Expected order afterwards: 9, 1, 2, 3, 10, 12, 4, 5, 6, 11. PIDs 3, 10 and 12 all
               // have 3 threads and stand by PID.
               for (const auto &[pid, threads] : {std::pair{12, 3}, {9, 0}, {11, 99}, {10, 3}})
                   t.add(pid, "n", threads);
           });
    QTest::newRow("appended, and a row rewritten in place")
        << 2 << std::function<void(FakeProcessTable &)>([](FakeProcessTable &t) {
               // The name is not the sort key here, so the row is rewritten but must keep its
               // place while PID 9 goes in after PID 1.
               t.find(4)->name = "renamed";
               t.add(9, "i", 1);
           });
    QTest::newRow("appended, and a row moved")
        << 2 << std::function<void(FakeProcessTable &)>([](FakeProcessTable &t) {
               t.find(2)->threads = 50;
               t.add(9, "i", 1);
           });
}

void TestSort::refreshKeepsTheOrder() {
    QFETCH(int, column);
    QFETCH(std::function<void(FakeProcessTable &)>, change);
    auto table = std::make_shared<FakeProcessTable>();
    for (int32_t pid = 1; pid <= 6; ++pid)
        table->add(pid, std::string(1, static_cast<char>('a' + pid)), pid);
    const auto w = makeWindow(table);
    // A click on the column already in use would turn the order to descending, so the cases on
    // column 1 must not click.
    if (column != w->SortColumn)
        w->ProcessViewColumnClick(column);
    change(*table);
    w->UpdateProcessView();
    ProcessModel *m = w->processModel();
    // Strictly less, because distinct PIDs leave no ties. Comparing neighbours is enough to show
    // that the whole list is in order.
    for (int r = 1; r < m->rowCount(); ++r)
        QVERIFY2(w->ProcessViewCompare(*m->record(r - 1), *m->record(r)) < 0,
                 qPrintable(QStringLiteral("rows %1 and %2").arg(r - 1).arg(r)));
}

void TestSort::scrollStaysOnTheSameProcess() {
    auto table = std::make_shared<FakeProcessTable>();
    for (int pid = 1; pid <= 300; ++pid)
        table->add(pid, "p" + std::to_string(pid % 17), pid % 11);
    const auto w = makeWindow(table);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    ProcessModel *m = w->processModel();
    // PID of the process in the top visible row, or -1 if no row is there.
    const auto topPid = [&] {
        const QModelIndex top = w->ProcessView->indexAt(QPoint(0, 0));
        return top.isValid() ? m->record(top.row())->PID : -1;
    };
    w->ProcessView->scrollTo(m->index(m->rowOf(150), 0), QAbstractItemView::PositionAtTop);
    QCoreApplication::processEvents();
    QCOMPARE(topPid(), 150);

    // PID 150 has 7 threads (150 % 11). 192 processes have fewer and 13 with 7 have a lower PID,
    // so it goes from row 149 to row 205.
    w->ProcessViewColumnClick(2); // by threads: process 150 moves far away
    QCOMPARE(topPid(), 150);
    table->find(150)->threads = 2; // a refresh moves it up the list
    table->remove(3);
    table->add(500, "new", 4);
    w->UpdateProcessView();
    QCoreApplication::processEvents();
    // With 2 threads it follows the 55 processes that have 0 or 1 and 14 with 2 and a lower PID,
    // so it lands in row 69. PID 3, removed, and PID 500, added, belong further down.
    QVERIFY(m->rowOf(150) < 100);
    QCOMPARE(topPid(), 150);

    // A list at its start stays at its start.
    w->ProcessView->scrollToTop();
    // At the very top the rule is another: the view does not follow the process that was first,
    // PID 11 with 0 threads, but shows the new beginning.
    w->ProcessViewColumnClick(0);
    QCOMPARE(w->ProcessView->verticalScrollBar()->value(), 0);
}

QTEST_MAIN(TestSort)
#include "test_sort.moc"
