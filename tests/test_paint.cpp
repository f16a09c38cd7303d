// What the process list paints when a refresh moves rows, and that the screen then holds what a
// full repaint would draw.
#include "support/WindowFixture.h"
#include "ui/ListDelegate.h"
#include "ui/Unit1.h"

#include <QHeaderView>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTest>

#include <functional>
#include <set>
#include <utility>

namespace {

// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
    // The counter is a child of the widget it watches, so it is freed with that widget and callers
    // may create it with new and never delete it.
    explicit PaintCounter(QWidget *widget) : QObject(widget) { widget->installEventFilter(this); }
    int paints = 0;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        // The base class answers false, which hands the event on to the widget. The paint still
        // happens and is only counted on the way.
        return QObject::eventFilter(watched, event);
    }
};

// The rows the view has painted cells of.
class PaintedRows : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Mutable because paint() is const. A set merges the cells of one row into one entry and keeps
    // the rows ascending, which the comparison with the expected list relies on.
    mutable std::set<int> rows;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        rows.insert(index.row());
        // The drawing itself is left to the stock delegate, so the screen holds real cells when it
        // is later compared with a fresh paint.
        QStyledItemDelegate::paint(painter, option, index);
    }
};

// Counts what the list asks its style for the size of a cell.
class SizeCounter : public QProxyStyle {
public:
    int sizes = 0;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override {
        // CT_ItemViewItem is the type asked for when an item view's cell is measured. Sizes of
        // other parts, such as header sections, go through uncounted.
        if (type == CT_ItemViewItem)
            ++const_cast<SizeCounter *>(this)->sizes;
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }
};

using Window = FakeWindow<>;
using Step = std::function<void(Window &)>;

// PIDs 1000, 1010, ... 2990, named so that names sort as PIDs do.
std::vector<FakeProcess> manyProcesses() {
    std::vector<FakeProcess> out;
    // The step of 10 leaves gaps in which a test can insert a row, such as 1005 or 1015. The row
    // number is (pid - 1000) / 10, so PID 1030 is row 3 and the last row is 199.
    for (int32_t pid = 1000; pid < 3000; pid += 10)
        out.push_back({pid, "n" + std::to_string(pid), 100});
    return out;
}

// A row too near the end of the list cannot reach the top, so a test that depends on the position
// has to check topRow() afterwards.
void scrollToRow(Window &w, int row) {
    w.form->ProcessView->scrollTo(w.model()->index(row, 0), QAbstractItemView::PositionAtTop);
}

int topRow(const Window &w) {
    return w.form->ProcessView->indexAt(QPoint(0, 0)).row();
}

int visibleRows(const Window &w) {
    const QTreeView *view = w.form->ProcessView;
    // The height of the top row stands for all rows. It is the divisor below, so the list must not
    // be empty here.
    const int h = view->visualRect(view->indexAt(QPoint(0, 0))).height();
    // Rounds up so that a row cut off at the bottom edge counts too: 100 pixels with rows of 18
    // give (100 + 17) / 18 = 6.
    return (view->viewport()->height() + h - 1) / h;
}

// What the window shows of `widget` now, against what painting it afresh draws.
void compareWithRepaint(QWidget *widget, const char *what) {
    QWidget *window = widget->window();
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    // Reads the pixels that are on the screen, without asking the widget to paint. It comes before
    // the fresh paint below, so that paint cannot affect what is read.
    const QImage screen =
        window->screen()
            ->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    // grab() makes the widget draw itself anew into a pixmap. Both images get the same format, so
    // that the comparison is about colours and not about how they are stored.
    const QImage fresh = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A failure here or below returns from this helper only. The calling test goes on to its next
    // comparison, though it is already marked as failed.
    QVERIFY2(!screen.isNull() && screen.size() == fresh.size(), what);
    if (qEnvironmentVariableIsSet("PAINT_DUMP")) {
        screen.save(QString("/tmp/paint_screen_%1.png").arg(what));
        fresh.save(QString("/tmp/paint_fresh_%1.png").arg(what));
    }
    QVERIFY2(screen == fresh, what);
}

} // namespace

// Lets a std::function travel through the test table: addColumn and QFETCH need its type known to
// Qt's meta-type system.
Q_DECLARE_METATYPE(Step)

class TestPaint : public QObject {
    Q_OBJECT
private slots:
    void refreshPaintsOnlyWhatItChanged_data();
    void refreshPaintsOnlyWhatItChanged();
    void scrollBarPaintedWhereItMoves_data();
    void scrollBarPaintedWhereItMoves();
    void unchangedCellsAreNotMeasuredAgain();
    void sizesAreTheStyles_data();
    void sizesAreTheStyles();
};

void TestPaint::refreshPaintsOnlyWhatItChanged_data() {
    QTest::addColumn<int>("scrolledTo"); // the row at the top before the refresh
    QTest::addColumn<Step>("prepare");   // before the first paint is awaited
    QTest::addColumn<Step>("change");    // to the table
    QTest::addColumn<Step>("meanwhile"); // after the refresh, before the list paints
    // The rows on screen, counted from the top, that must be painted: none (first < 0), these
    // (first to last; last < 0: to the bottom), or any (first < -1; only the screen counts).
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");

    // A step that does nothing, so that the test can call all three steps of a row without
    // checking for an empty function.
    const Step nothing = [](Window &) {};
    // Both PIDs are above 2990, so sorted by PID they become rows 200 and 201, far under the
    // visible part.
    const Step addBelow = [](Window &w) {
        w.table->add(5000, "n5000", 1, 20, 100);
        w.table->add(5010, "n5010", 1, 20, 100);
    };
    QTest::newRow("rows added below the screen") << 0 << nothing << addBelow << nothing << -1 << 0;
    // Row 50 is PID 1500. The new PID 1005 becomes row 1 and pushes 1500 to row 51, so the view
    // has to scroll by one row along with it for the picture to stay as it is.
    QTest::newRow("row added above a scrolled list")
        << 50 << nothing << Step([](Window &w) { w.table->add(1005, "n1005", 1, 20, 100); })
        << nothing << -1 << 0;
    // Two rows fewer above move PID 1500 from row 50 to row 48, and the scroll position has to
    // follow.
    QTest::newRow("rows removed above a scrolled list") << 50 << nothing << Step([](Window &w) {
        w.table->remove(1000);
        w.table->remove(1010);
    }) << nothing << -1 << 0;
    QTest::newRow("row removed below the screen")
        << 0 << nothing << Step([](Window &w) { w.table->remove(2990); }) << nothing << -1 << 0;
    // Selection and current row are set before the first paint, so their highlighting is already
    // on the screen and the refresh has no reason to draw it again.
    QTest::newRow("selected and current rows stay, rows come below") << 0 << Step([](Window &w) {
        w.selectPid(1020);
        w.form->ProcessView->setCurrentIndex(w.model()->index(3, 0));
    }) << addBelow << nothing << -1 << 0;
    // PID 1030 is row 3. Its new thread count needs that row painted, while the two rows added
    // below must not widen the area.
    QTest::newRow("one visible cell changes, rows come below")
        << 0 << nothing << Step([addBelow](Window &w) {
               w.table->find(1030)->threads = 5;
               addBelow(w);
           })
        << nothing << 3 << 3;
    // PID 1020 was row 2. PID 1030 takes its place and so on down, so all from row 2 to the bottom
    // shows something else.
    QTest::newRow("visible row removed: the rows under it move up")
        << 0 << nothing << Step([](Window &w) { w.table->remove(1020); }) << nothing << 2 << -1;
    QTest::newRow("row added into the screen")
        << 0 << nothing << Step([](Window &w) { w.table->add(1015, "n1015", 1, 20, 100); })
        << nothing << 2 << -1;
    // Sorted by name, the last row n2990 becomes n1035 and lands behind n1030, which is row 3. It
    // is thus row 4, and the rows from there on move down.
    QTest::newRow("a rename sorts a row into the screen")
        << 0 << Step([](Window &w) { w.form->ProcessViewColumnClick(ProcessModel::NameColumn); })
        << Step([](Window &w) { w.table->find(2990)->name = "n1035"; }) << nothing << 4 << -1;
    // PID 1040 is row 4. The selection changes while the refresh still has its paint pending, and
    // sparing the unchanged rows must not swallow this one.
    QTest::newRow("selection changes before the paint")
        << 0 << nothing << addBelow << Step([](Window &w) { w.selectPid(1040); }) << 4 << 4;
    // Both the row that loses the current mark and the row that gains it have to be drawn, hence
    // rows 1 to 2.
    QTest::newRow("current row moves before the paint")
        << 0
        << Step([](Window &w) { w.form->ProcessView->setCurrentIndex(w.model()->index(1, 0)); })
        << addBelow
        << Step([](Window &w) { w.form->ProcessView->setCurrentIndex(w.model()->index(2, 0)); })
        << 1 << 2;
    QTest::newRow("list takes the focus before the paint")
        << 0 << nothing << addBelow << Step([](Window &w) {
               w.form->activateWindow();
               w.form->ProcessView->setFocus();
           })
        << -2 << 0;
    // The expected rows are counted from the new top row, as the test reads topRow() only after
    // this step.
    QTest::newRow("scrolled before the paint") << 0 << nothing << addBelow << Step([](Window &w) {
        w.form->ProcessView->verticalScrollBar()->setValue(3);
    }) << 0 << -1;
    QTest::newRow("sorted the other way before the paint")
        << 0 << nothing << addBelow
        << Step([](Window &w) { w.form->ProcessViewColumnClick(ProcessModel::PidColumn); }) << 0
        << -1;
    QTest::newRow("window hidden before the paint, then shown")
        << 0 << nothing << addBelow << Step([](Window &w) {
               w.form->hide();
               QTest::qWait(30);
               w.form->show();
               QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
           })
        << -2 << 0;
    QTest::newRow("window grows before the paint")
        << 0 << nothing << addBelow
        << Step([](Window &w) { w.form->resize(w.form->width() + 30, w.form->height() + 40); })
        << -2 << 0;
    QTest::newRow("column widened before the paint")
        << 0 << nothing << addBelow
        << Step([](Window &w) { w.form->ProcessView->setColumnWidth(ProcessModel::PidColumn, 90); })
        << -2 << 0;
}

void TestPaint::refreshPaintsOnlyWhatItChanged() {
    QFETCH(int, scrolledTo);
    QFETCH(Step, prepare);
    QFETCH(Step, change);
    QFETCH(Step, meanwhile);
    QFETCH(int, first);
    QFETCH(int, last);

    WindowSetup setup;
    setup.shown = true;
    Window w(manyProcesses(), setup);
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QTreeView *view = w.form->ProcessView;
    // setItemDelegate() does not take ownership, so the view is given as parent.
    auto *painted = new PaintedRows(view);
    view->setItemDelegate(painted);
    // Runs before the scrolling because it may sort the list, which changes what stands at a row
    // number.
    prepare(w);
    scrollToRow(w, scrolledTo);
    // The first paint must be over before the record is cleared, or its rows would count as
    // painted by the refresh. The short wait after it takes in late paints.
    QTRY_VERIFY(painted->rows.count(topRow(w)));
    QTest::qWait(30);
    QCOMPARE(topRow(w), scrolledTo);
    painted->rows.clear();

    change(w);
    w.form->UpdateProcessView();
    // No event loop has run since the refresh, so its paint is still pending and this step falls
    // between the two.
    meanwhile(w);
    QTest::qWait(60);

    // Read after the refresh, since that may have moved the list: with row 51 now at the top, a
    // painted row 53 counts as 2.
    const int top = topRow(w);
    QList<int> shown; // ascending, as the set is
    for (const int row : painted->rows)
        shown.append(row - top);
    if (first >= -1) {
        QList<int> expected;
        // Limited by the rows that exist from the top row down, for a list that ends above the
        // lower edge.
        const int n = std::min(visibleRows(w), w.model()->rowCount() - top);
        // With first 2, last -1 and n 20 this gives 2 to 19. With first -1 the loop does not
        // start, and the expected list stays empty.
        for (int i = first; first >= 0 && i <= (last < 0 ? n - 1 : last); ++i)
            expected.append(i);
        QCOMPARE(shown, expected);
    }
    painted->rows.clear();
    compareWithRepaint(view->viewport(), "list");
    compareWithRepaint(view->header()->viewport(), "header");
    compareWithRepaint(view->verticalScrollBar(), "scroll bar");
}

void TestPaint::scrollBarPaintedWhereItMoves_data() {
    QTest::addColumn<int>("scrolledTo");
    QTest::addColumn<Step>("change");
    QTest::addColumn<int>("paints"); // 0: none, 1: at least one, -1: either (the screen counts)

    // PID 90000 sorts behind the last one, 20990. One row more among 2000 changes the slider by
    // less than a pixel, so nothing needs drawing.
    QTest::newRow("a row more among many")
        << 0 << Step([](Window &w) { w.table->add(90000, "n90000", 1, 20, 100); }) << 0;
    QTest::newRow("a row less among many")
        << 0 << Step([](Window &w) { w.table->remove(1000 + 10 * 1999); }) << 0;
    // Range and position both grow by one. Whether the slider then moves by a pixel is a matter of
    // rounding, so either outcome is accepted.
    QTest::newRow("a row more above a scrolled list")
        << 500 << Step([](Window &w) { w.table->add(1005, "n1005", 1, 20, 100); }) << -1;
    // Leaves the first 60 of 2000 rows, so the slider has to grow visibly.
    QTest::newRow("most rows go") << 0 << Step([](Window &w) {
        for (int32_t pid = 1000 + 10 * 60; pid < 1000 + 10 * 2000; pid += 10)
            w.table->remove(pid);
    }) << 1;
}

// Rows that come and go off screen leave the scroll bar as it was drawn unless its slider or
// arrows move.
void TestPaint::scrollBarPaintedWhereItMoves() {
    QFETCH(int, scrolledTo);
    QFETCH(Step, change);
    QFETCH(int, paints);

    std::vector<FakeProcess> processes;
    for (int32_t pid = 1000; pid < 1000 + 10 * 2000; pid += 10)
        processes.push_back({pid, "n" + std::to_string(pid), 100});
    WindowSetup setup;
    setup.shown = true;
    Window w(processes, setup);
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QScrollBar *bar = w.form->ProcessView->verticalScrollBar();
    // A hidden bar gets no paints, and a count of 0 would then prove nothing.
    QVERIFY(bar->isVisible());
    scrollToRow(w, scrolledTo);
    QTest::qWait(60);
    // Attached only after the first paints have settled, so that it counts those of the refresh
    // alone.
    auto *counter = new PaintCounter(bar);

    change(w);
    w.form->UpdateProcessView();
    QTest::qWait(60);

    if (paints == 0)
        QCOMPARE(counter->paints, 0);
    else if (paints > 0)
        QVERIFY(counter->paints > 0);
    compareWithRepaint(bar, "scroll bar");
    compareWithRepaint(w.form->ProcessView->viewport(), "list");
}

void TestPaint::unchangedCellsAreNotMeasuredAgain() {
    WindowSetup setup;
    setup.shown = true;
    Window w(manyProcesses(), setup);
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    auto *counter = new SizeCounter;
    // setStyle() leaves ownership with the caller, so the form is made the parent and frees the
    // style.
    counter->setParent(w.form.get());
    w.form->ProcessView->setStyle(counter);
    // The first refresh measures the top row's cells in this style; the next ones, with rows
    // coming and going below the screen, find the top row as it was.
    for (int k = 0; k < 3; ++k) {
        // Reset in each round, so the check after the loop sees the third refresh alone.
        counter->sizes = 0;
        // One row comes and one goes per round, so the list stays at 200 rows: 5000 for 2990, then
        // 5001 for 2980, then 5002 for 2970.
        w.table->add(5000 + k, "n5000", 1, 20, 100);
        w.table->remove(2990 - 10 * k);
        w.form->UpdateProcessView();
        QTest::qWait(30);
        // Shows that the refresh did take in the new row. Without it, a refresh that did nothing
        // would also measure nothing and pass.
        QVERIFY(w.model()->rowOf(5000 + k) >= 0);
    }
    QCOMPARE(counter->sizes, 0);
}

void TestPaint::sizesAreTheStyles_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<QString>("family"); // empty: the list's own font
    const int left = int(Qt::AlignLeft | Qt::AlignVCenter);
    const int right = int(Qt::AlignRight | Qt::AlignVCenter);
    QTest::newRow("plain") << "kworker/0:1" << left << QString();
    QTest::newRow("number, right") << "123456" << right << QString();
    // 25 characters eight times over, 200 in all, against an option rectangle only 120 pixels
    // wide.
    QTest::newRow("long name") << QString("a-very-long-process-name-").repeated(8) << left
                               << QString();
    // Each mark is a code point of its own but is drawn over the letter before it, so adding up
    // widths per character would give too much.
    QTest::newRow("combining marks")
        << QString::fromUtf8("Cafe\u0301 n\u0303o") << left << QString();
    QTest::newRow("right to left")
        << QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd 12") << left << QString();
    QTest::newRow("empty") << QString() << left << QString();
    QTest::newRow("another font") << "kworker/0:1" << left << "Monospace";
}

void TestPaint::sizesAreTheStyles() {
    QFETCH(QString, text);
    QFETCH(int, alignment);
    QFETCH(QString, family);
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), text);
    model.setData(model.index(0, 0), alignment, Qt::TextAlignmentRole);
    QTreeView view;
    view.setModel(&model);
    if (!family.isEmpty())
        view.setFont(QFont(family, 14));
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.widget = &view;
    option.font = view.font();
    option.fontMetrics = view.fontMetrics();
    option.rect = QRect(0, 0, 120, 18);
    TListDelegate cached;
    QStyledItemDelegate plain;
    const QModelIndex index = model.index(0, 0);
    // The stock delegate's answer is the measure: the list's own delegate may remember sizes but
    // must never give another one.
    const QSize expected = plain.sizeHint(option, index);
    QCOMPARE(cached.sizeHint(option, index), expected);
    QCOMPARE(cached.sizeHint(option, index), expected); // as kept
    // Another text in the same cell is measured anew.
    model.setData(index, text + "wide wide wide");
    QCOMPARE(cached.sizeHint(option, index), plain.sizeHint(option, index));
    // So is the same text in another font.
    model.setData(index, text);
    // The option carries the font and its metrics separately, so both are changed to keep them in
    // agreement.
    option.font.setPointSize(option.font.pointSize() + 6);
    option.fontMetrics = QFontMetrics(option.font);
    QCOMPARE(cached.sizeHint(option, index), plain.sizeHint(option, index));
}

QTEST_MAIN(TestPaint)
#include "test_paint.moc"
