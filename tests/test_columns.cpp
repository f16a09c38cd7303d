// The columns of the process list: from one table of cases, the text of each cell, how two
// records order by it, and which cells a newer record of the same process repaints; then the
// widths, as the window's size and the user's drags change them.
#include "support/FakeProcessTable.h"
#include "support/ShownWindow.h"
#include "support/WindowFixture.h"
#include "ui/Unit1.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <set>

namespace {

struct Fields {
    int32_t pid = 0;
    std::string name;
    int32_t threads = 1;
    int32_t priority = 20;
};

platform::ProcessEntry entry(const Fields &f) {
    platform::ProcessEntry e;
    e.pid = f.pid;
    e.name = f.name;
    e.threads = f.threads;
    e.priority = f.priority;
    e.startTime = 100;
    return e;
}

QList<int> widths(const WindowFixture &w) {
    QList<int> out;
    for (int c = 0; c < 4; ++c)
        out << w.form->ProcessView->columnWidth(c);
    return out;
}

int visible(const WindowFixture &w) {
    return w.form->ProcessView->viewport()->width();
}

void widenBy(const WindowFixture &w, int dx) {
    w.form->resize(w.form->width() + dx, w.form->height());
    QCoreApplication::processEvents();
}

} // namespace

Q_DECLARE_METATYPE(Fields)

class TestColumns : public QObject {
    Q_OBJECT
private slots:
    void cells_data();
    void cells();
    void largePidShownAsSigned();
    void nameColumnFollowsTheWindow();
    void draggedColumnsKeepTheirWidth();
};

void TestColumns::cells_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<Fields>("a");
    QTest::addColumn<Fields>("b");
    QTest::addColumn<QString>("text");         // a's cell in the column
    QTest::addColumn<bool>("right");           // aligned right
    QTest::addColumn<int>("order");            // a against b by the column, ascending
    QTest::addColumn<QList<int>>("repainted"); // when a's process shows b's fields (not its PID)

    QTest::newRow("name: only A-Z folded, the tie by PID; a new letter case shows")
        << 0 << Fields{2, "BASH"} << Fields{1, "bash"} << "BASH" << false << 1 << QList<int>{0};
    QTest::newRow("name: umlaut after z")
        << 0 << Fields{1, "Ärger"} << Fields{2, "zsh"} << "Ärger" << false << 1 << QList<int>{0};
    QTest::newRow("name: a prefix first")
        << 0 << Fields{9, "ab"} << Fields{1, "abc"} << "ab" << false << -1 << QList<int>{0};
    QTest::newRow("pid: signed; one process keeps it")
        << 1 << Fields{-5, "x"} << Fields{3, "x"} << "-5" << true << -1 << QList<int>{};
    QTest::newRow("pid: 2^31 and more shown signed")
        << 1 << Fields{static_cast<int32_t>(2147483648u), "x"} << Fields{1, "x"} << "-2147483648"
        << true << -1 << QList<int>{};
    QTest::newRow("threads") << 2 << Fields{1, "x", 9} << Fields{2, "x", 3} << "9" << true << 1
                             << QList<int>{2};
    QTest::newRow("threads: equal, the tie by PID")
        << 2 << Fields{5, "x", 3} << Fields{4, "x", 3} << "3" << true << 1 << QList<int>{};
    QTest::newRow("priority: negative") << 3 << Fields{1, "x", 1, -100} << Fields{2, "x", 1, 0}
                                        << "-100" << true << -1 << QList<int>{3};
    QTest::newRow("priority: equal, the tie by PID")
        << 3 << Fields{1, "x", 1, 39} << Fields{2, "x", 1, 39} << "39" << true << -1
        << QList<int>{};
    QTest::newRow("name and priority at once: the two cells only")
        << 3 << Fields{1, "x", 1, 0} << Fields{2, "y", 1, 39} << "0" << true << -1
        << QList<int>{0, 3};
}

void TestColumns::cells() {
    QFETCH(int, column);
    QFETCH(Fields, a);
    QFETCH(Fields, b);
    QFETCH(QString, text);
    QFETCH(bool, right);
    QFETCH(int, order);
    QFETCH(QList<int>, repainted);

    auto table = std::make_shared<FakeProcessTable>();
    table->entries.push_back(entry(a));
    TForm1 w(table);
    w.UpdateTime->stop();
    ProcessModel *m = w.processModel();
    QCOMPARE(m->columnCount(), 4);
    const QModelIndex cell = m->index(0, column);
    QCOMPARE(cell.data().toString(), text);
    QCOMPARE(cell.data(Qt::AccessibleTextRole).toString(), text);
    const QVariant align = cell.data(Qt::TextAlignmentRole);
    QCOMPARE(align.isValid() && (align.value<Qt::Alignment>() & Qt::AlignRight), right);

    w.SortColumn = static_cast<uint8_t>(column);
    const TProcess ra(entry(a), nullptr), rb(entry(b), nullptr);
    for (bool ascending : {true, false}) {
        w.SortAscending = ascending;
        QCOMPARE(w.ProcessViewCompare(ra, rb), ascending ? order : -order);
        QCOMPARE(w.ProcessViewCompare(rb, ra), ascending ? -order : order);
    }

    // A newer record of the same process: only the cells that show otherwise are repainted.
    Fields later = b;
    later.pid = a.pid;
    table->entries[0] = entry(later);
    QSignalSpy changed(m, &QAbstractItemModel::dataChanged);
    w.UpdateProcessView();
    std::set<int> marked;
    for (const QList<QVariant> &signal : changed) {
        const QModelIndex from = signal.at(0).toModelIndex(), to = signal.at(1).toModelIndex();
        QVERIFY(from.row() == 0 && to.row() == 0);
        for (int c = from.column(); c <= to.column(); ++c)
            marked.insert(c);
    }
    QCOMPARE(QList<int>(marked.begin(), marked.end()), repainted);
    QCOMPARE(m->record(0)->Name, later.name);
}

void TestColumns::largePidShownAsSigned() {
    // 2147483648 and more arrive as the negative number with the same 32 bits.
    FakeWindow w({{static_cast<int32_t>(2147483648u), "big"}, {1, "small"}});
    QCOMPARE(w.column(1), (QStringList{"-2147483648", "1"}));
}

void TestColumns::nameColumnFollowsTheWindow() {
    auto w = shownWindow();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QCOMPARE(widths(w), (QList<int>{197, 50, 75, 75}));
    const int start = visible(w);
    // The blank strip right of the last column at start.
    const int strip = start - w.form->ProcessView->header()->length();

    widenBy(w, 240);
    QCOMPARE(visible(w), start + 240);
    QCOMPARE(widths(w), (QList<int>{197 + 240, 50, 75, 75}));
    QCOMPARE(visible(w) - w.form->ProcessView->header()->length(), strip);

    // Narrower than at start: the name keeps its base width and the list scrolls.
    widenBy(w, -240 - 150);
    QCOMPARE(widths(w), (QList<int>{197, 50, 75, 75}));
    QVERIFY(w.form->ProcessView->header()->length() > visible(w));

    widenBy(w, 150 + 30);
    QCOMPARE(widths(w), (QList<int>{197 + 30, 50, 75, 75}));
}

void TestColumns::draggedColumnsKeepTheirWidth() {
    auto w = shownWindow();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QHeaderView *header = w.form->ProcessView->header();
    widenBy(w, 100);
    QCOMPARE(widths(w)[0], 297);

    // The user's drag goes through the header's own resize.
    header->resizeSection(0, 150);
    header->resizeSection(2, 90);
    QCOMPARE(widths(w), (QList<int>{150, 50, 90, 75}));

    widenBy(w, 60);
    QCOMPARE(widths(w), (QList<int>{210, 50, 90, 75}));
    widenBy(w, -200);
    QCOMPARE(widths(w), (QList<int>{150, 50, 90, 75}));
}

QTEST_MAIN(TestColumns)
#include "test_columns.moc"
