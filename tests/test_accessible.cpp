// The process list as a screen reader reads it through Qt's accessibility: what it sees, and
// that reading it again and again costs no more memory.
#include "support/FakeProcessTable.h"
#include "ui/Unit1.h"

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <QTreeView>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// An interface that only takes an id.
class Probe : public QAccessibleInterface {
public:
    bool isValid() const override { return true; }
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override { return nullptr; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text) const override { return {}; }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::NoRole; }
    QAccessible::State state() const override { return {}; }
};

// How many interfaces Qt's cache holds. Ids are handed out counting up from 2^31 and a new one
// is never below a live one, so a probe registered now bounds them all.
int liveInterfaces() {
    const QAccessible::Id bound = QAccessible::registerAccessibleInterface(new Probe);
    QAccessible::deleteAccessibleInterface(bound);
    int live = 0;
    for (QAccessible::Id id = QAccessible::Id(1) << 31; id < bound; ++id)
        if (QAccessible::accessibleInterface(id))
            ++live;
    return live;
}

std::shared_ptr<FakeProcessTable> tableOf(int rows) {
    auto table = std::make_shared<FakeProcessTable>();
    for (int i = 0; i < rows; ++i) {
        table->add(100 + i, "proc-" + std::to_string(i % 97), 1 + i % 7, 20 - i % 5);
        platform::ProcessDetails who;
        who.commandLine = "/usr/bin/proc-" + std::to_string(i) + " --run";
        who.user = i % 2 ? "anna" : "root";
        table->known[table->entries.back().key()] = who;
    }
    return table;
}

std::unique_ptr<TForm1> windowOver(const std::shared_ptr<FakeProcessTable> &table) {
    auto w = std::make_unique<TForm1>(table);
    w->UpdateTime->stop();
    w->show();
    return w;
}

QAccessibleInterface *listOf(QTreeView *view) {
    return QAccessible::queryAccessibleInterface(view);
}

// The id of each cell's interface, row by row, read as a screen reader reads: name and
// description of every cell, through the table and as children.
using CellIds = std::vector<QAccessible::Id>;

CellIds readEveryCell(QAccessibleInterface *list) {
    QAccessibleTableInterface *table = list->tableInterface();
    const int columns = table->columnCount();
    CellIds ids;
    for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < columns; ++c) {
            QAccessibleInterface *cell = table->cellAt(r, c);
            cell->text(QAccessible::Name);
            cell->text(QAccessible::Description);
            ids.push_back(QAccessible::uniqueId(cell));
        }
    return ids;
}

// How many cells of `ids` got another interface in `again`.
int newInterfaces(const CellIds &ids, const CellIds &again) {
    int n = 0;
    for (std::size_t i = 0; i < ids.size(); ++i)
        n += i >= again.size() || ids[i] != again[i];
    return n;
}

// Cell ids by PID and column.
std::map<std::pair<int32_t, int>, QAccessible::Id> idsByProcess(const TForm1 &w,
                                                                QAccessibleInterface *list) {
    std::map<std::pair<int32_t, int>, QAccessible::Id> ids;
    QAccessibleTableInterface *table = list->tableInterface();
    for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < table->columnCount(); ++c)
            ids[{w.processModel()->record(r)->PID, c}] = QAccessible::uniqueId(table->cellAt(r, c));
    return ids;
}

QString bitsOf(const QAccessible::State &s) {
    quint64 bits = 0;
    static_assert(sizeof(s) == sizeof(bits));
    std::memcpy(&bits, &s, sizeof(bits));
    return QString::number(bits, 16);
}

QString interfacesOf(QAccessibleInterface *iface) {
    QString has;
    for (const auto t : {QAccessible::TextInterface, QAccessible::EditableTextInterface,
                         QAccessible::ValueInterface, QAccessible::ActionInterface,
                         QAccessible::ImageInterface, QAccessible::TableInterface,
                         QAccessible::TableCellInterface, QAccessible::HyperlinkInterface})
        has += iface->interface_cast(t) ? QLatin1Char('1') : QLatin1Char('0');
    return has;
}

// Everything a screen reader can read of a list and its children, positions relative to the
// view.
QStringList walk(QTreeView *view) {
    QAccessibleInterface *list = listOf(view);
    QAccessibleTableInterface *table = list->tableInterface();
    const QPoint origin = view->mapToGlobal(QPoint(0, 0));
    const auto place = [&](const QRect &r) {
        const QRect at = r.translated(-origin);
        return QStringLiteral("%1,%2 %3x%4")
            .arg(at.x())
            .arg(at.y())
            .arg(at.width())
            .arg(at.height());
    };
    const auto indexOf = [&](QAccessibleInterface *iface) {
        return iface ? QString::number(list->indexOfChild(iface)) : QStringLiteral("none");
    };
    QStringList out;
    out << QStringLiteral("list role %1 state %2 name '%3' description '%4' children %5 has %6")
               .arg(list->role())
               .arg(bitsOf(list->state()), list->text(QAccessible::Name),
                    list->text(QAccessible::Description))
               .arg(list->childCount())
               .arg(interfacesOf(list));
    out << QStringLiteral("table rows %1 columns %2 caption %3 summary %4")
               .arg(table->rowCount())
               .arg(table->columnCount())
               .arg(table->caption() != nullptr)
               .arg(table->summary() != nullptr);
    QStringList selected;
    for (QAccessibleInterface *cell : table->selectedCells())
        selected << indexOf(cell);
    selected.sort();
    QStringList rows, columns;
    for (int r : table->selectedRows())
        rows << QString::number(r);
    for (int c : table->selectedColumns())
        columns << QString::number(c);
    rows.sort();
    out << QStringLiteral("selected cells %1 (%2) rows %3 (%4) columns %5 (%6)")
               .arg(table->selectedCellCount())
               .arg(selected.join(QLatin1Char(' ')))
               .arg(table->selectedRowCount())
               .arg(rows.join(QLatin1Char(' ')))
               .arg(table->selectedColumnCount())
               .arg(columns.join(QLatin1Char(' ')));
    for (int c = 0; c < table->columnCount(); ++c)
        out << QStringLiteral("column %1 '%2' selected %3")
                   .arg(c)
                   .arg(table->columnDescription(c))
                   .arg(table->isColumnSelected(c));
    for (int r = 0; r < table->rowCount(); ++r)
        out << QStringLiteral("row %1 '%2' selected %3")
                   .arg(r)
                   .arg(table->rowDescription(r))
                   .arg(table->isRowSelected(r));
    out << QStringLiteral("focus %1").arg(indexOf(list->focusChild()));
    const QRect cellRect = view->visualRect(view->model()->index(2, 1));
    const QPoint inCell = view->viewport()->mapToGlobal(cellRect.center());
    out << QStringLiteral("at row 2 column 1: %1")
               .arg(indexOf(list->childAt(inCell.x(), inCell.y())));
    const QPoint inHeader = view->header()->mapToGlobal(QPoint(5, 5));
    out << QStringLiteral("at the header: %1")
               .arg(indexOf(list->childAt(inHeader.x(), inHeader.y())));

    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface *child = list->child(i);
        if (!child) {
            out << QStringLiteral("child %1 none").arg(i);
            continue;
        }
        QString line = QStringLiteral("child %1 index %2 valid %3 role %4 state %5 at %6 parent %7 "
                                      "children %8 has %9")
                           .arg(i)
                           .arg(list->indexOfChild(child))
                           .arg(child->isValid())
                           .arg(child->role())
                           .arg(bitsOf(child->state()), place(child->rect()))
                           .arg(child->parent() == list)
                           .arg(child->childCount())
                           .arg(interfacesOf(child));
        for (const auto t : {QAccessible::Name, QAccessible::Description, QAccessible::Value,
                             QAccessible::Help, QAccessible::Accelerator})
            line += QStringLiteral(" '%1'").arg(child->text(t));
        if (QAccessibleTableCellInterface *cell = child->tableCellInterface()) {
            QStringList headers;
            for (QAccessibleInterface *h : cell->columnHeaderCells()) {
                // Qt's tree hands out a new header cell that nothing keeps; registered, it is
                // the cache's to delete.
                QAccessible::uniqueId(h);
                headers << h->text(QAccessible::Name) + QLatin1Char('@') +
                               QString::number(list->indexOfChild(h));
            }
            line += QStringLiteral(" cell %1,%2 extent %3x%4 selected %5 headers (%6) row "
                                   "headers %7 table %8")
                        .arg(cell->rowIndex())
                        .arg(cell->columnIndex())
                        .arg(cell->rowExtent())
                        .arg(cell->columnExtent())
                        .arg(cell->isSelected())
                        .arg(headers.join(QLatin1Char(',')))
                        .arg(cell->rowHeaderCells().size())
                        .arg(cell->table() == list);
            QAccessibleInterface *same = table->cellAt(cell->rowIndex(), cell->columnIndex());
            line += QStringLiteral(" cellAt %1").arg(indexOf(same));
        }
        if (QAccessibleActionInterface *actions = child->actionInterface())
            for (const QString &a : actions->actionNames())
                line += QStringLiteral(" action %1 (%2)")
                            .arg(a, actions->keyBindingsForAction(a).join(QLatin1Char(',')));
        out << line;
    }
    return out;
}

long vmRssKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

} // namespace

class TestAccessible : public QObject {
    Q_OBJECT
private slots:
    void readerSeesWhatQtsTreeShows();
    void everyCellKeepsOneInterface();
    void interfacesFollowTheirRowsAndGoWithThem();
    void closingTheWindowDropsTheInterfaces();
    void memoryOverPasses();
};

// The list beside a plain tree of Qt's over the same rows, set up alike: a screen reader gets
// the same from both, cell by cell, and the same happens when it acts.
void TestAccessible::readerSeesWhatQtsTreeShows() {
    const auto table = tableOf(40);
    const auto w = windowOver(table);
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QTreeView *ours = w->ProcessView;

    QWidget frame;
    auto *plain = new QTreeView(&frame);
    plain->setModel(w->processModel());
    plain->setFont(ours->font());
    plain->setSelectionMode(ours->selectionMode());
    plain->setSelectionBehavior(ours->selectionBehavior());
    plain->setEditTriggers(ours->editTriggers());
    plain->setRootIsDecorated(ours->rootIsDecorated());
    plain->setUniformRowHeights(ours->uniformRowHeights());
    plain->header()->setStretchLastSection(ours->header()->stretchLastSection());
    for (int c = 0; c < ProcessModel::ColumnCount; ++c)
        plain->setColumnWidth(c, ours->columnWidth(c));
    plain->setGeometry(QRect(QPoint(0, 0), ours->size()));
    frame.resize(ours->size());
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));

    // Who each process is comes from the reader; every row has asked once it is read.
    QAccessibleInterface *list = listOf(ours);
    for (int r = 0; r < list->tableInterface()->rowCount(); ++r)
        list->tableInterface()->cellAt(r, 0)->text(QAccessible::Description);
    QTRY_VERIFY(
        !w->processModel()->index(39, 0).data(Qt::AccessibleDescriptionRole).toString().isEmpty());

    for (QTreeView *view : {ours, plain}) {
        view->selectionModel()->select(
            QItemSelection(view->model()->index(3, 0), view->model()->index(4, 0)),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        view->selectionModel()->setCurrentIndex(view->model()->index(4, 0),
                                                QItemSelectionModel::NoUpdate);
    }
    // Each with the focus, as the list has it when a reader reads it.
    const auto walkFocused = [](QTreeView *view) {
        QApplication::setActiveWindow(view->window());
        view->setFocus();
        return view->hasFocus() ? walk(view) : QStringList{QStringLiteral("no focus")};
    };
    QCOMPARE(walkFocused(ours), walkFocused(plain));
    // Hidden, as on the other page or minimised.
    ours->window()->hide();
    frame.hide();
    QCOMPARE(walk(ours), walk(plain));
    ours->window()->show();
    frame.show();

    // What that is, in words: the captions, the texts of the cells, who the process is.
    QAccessibleTableInterface *cells = list->tableInterface();
    QCOMPARE(cells->rowCount(), 40);
    QCOMPARE(list->childCount(), 41 * ProcessModel::ColumnCount);
    for (int c = 0; c < ProcessModel::ColumnCount; ++c)
        QCOMPARE(list->child(c)->text(QAccessible::Name),
                 QString::fromUtf8(ProcessColumns[static_cast<std::size_t>(c)].Caption));
    const int r = w->processModel()->rowOf(107);
    QAccessibleInterface *name = cells->cellAt(r, ProcessModel::NameColumn);
    QCOMPARE(name->text(QAccessible::Name), QStringLiteral("proc-7"));
    QCOMPARE(name->text(QAccessible::Description),
             QStringLiteral("Befehlszeile: /usr/bin/proc-7 --run\nBenutzer: anna\nPID: 107"));
    QCOMPARE(cells->cellAt(r, ProcessModel::PidColumn)->text(QAccessible::Name),
             QStringLiteral("107"));
    QVERIFY(cells->cellAt(3, ProcessModel::PriorityColumn)->state().selected);
    QVERIFY(!cells->cellAt(5, ProcessModel::PriorityColumn)->state().selected);
    QVERIFY(cells->cellAt(4, ProcessModel::NameColumn)->state().focused);
    QVERIFY(name->state().extSelectable);
    QVERIFY(!cells->cellAt(0, 0)->state().invisible);
    QVERIFY(cells->cellAt(39, 0)->state().invisible); // below the visible rows

    // Acting: a cell's toggle selects and unselects its row; rows are selected through the
    // table.
    const auto act = [&](const std::function<void(QAccessibleInterface *)> &action) {
        for (QTreeView *view : {ours, plain})
            action(listOf(view));
        QCOMPARE(ours->selectionModel()->selectedRows(), plain->selectionModel()->selectedRows());
    };
    const auto toggle = [](int row) {
        return [row](QAccessibleInterface *l) {
            QAccessibleInterface *cell = l->tableInterface()->cellAt(row, 1);
            cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        };
    };
    act(toggle(8));
    QVERIFY(ours->selectionModel()->isRowSelected(8, {}));
    act(toggle(8));
    act(toggle(3));
    QVERIFY(!ours->selectionModel()->isRowSelected(3, {}));
    act([](QAccessibleInterface *l) { QVERIFY(l->tableInterface()->selectRow(20)); });
    act([](QAccessibleInterface *l) { QVERIFY(l->tableInterface()->unselectRow(4)); });
    act([](QAccessibleInterface *l) { QVERIFY(!l->tableInterface()->selectColumn(1)); });
    QCOMPARE(walk(ours), walk(plain));
}

// A screen reader reads every cell over and over: each cell is one interface however often
// it is asked for, so the interfaces, and the memory they take, stay as after the first read.
void TestAccessible::everyCellKeepsOneInterface() {
    const auto table = tableOf(3000);
    const auto w = windowOver(table);
    QAccessibleInterface *list = listOf(w->ProcessView);
    const int before = liveInterfaces();
    const CellIds first = readEveryCell(list);
    QCOMPARE(first.size(), std::size_t(3000 * ProcessModel::ColumnCount));
    const int live = liveInterfaces();
    QVERIFY2(live - before >= 3000 * ProcessModel::ColumnCount, "the count sees the cells");

    for (int pass = 2; pass <= 4; ++pass) {
        QCoreApplication::processEvents();
        QCOMPARE(newInterfaces(first, readEveryCell(list)), 0);
    }
    QAccessibleTableInterface *cells = list->tableInterface();
    for (int i = ProcessModel::ColumnCount; i < list->childCount(); i += 97) {
        const int r = i / ProcessModel::ColumnCount - 1, c = i % ProcessModel::ColumnCount;
        QCOMPARE(list->child(i), cells->cellAt(r, c));
        QCOMPARE(list->indexOfChild(list->child(i)), i);
    }
    for (int c = 0; c < ProcessModel::ColumnCount; ++c) {
        QCOMPARE(list->child(c), list->child(c));
        QCOMPARE(cells->cellAt(0, c)->tableCellInterface()->columnHeaderCells(),
                 QList<QAccessibleInterface *>{list->child(c)});
    }
    QCOMPARE(liveInterfaces(), live + ProcessModel::ColumnCount);
}

// Rows go, come and move with each refresh and sort: a cell's interface stays with its
// process, and goes with its row.
void TestAccessible::interfacesFollowTheirRowsAndGoWithThem() {
    const auto table = tableOf(600);
    const auto w = windowOver(table);
    // A reader may ask while the model tells of a change, as when the view passes it on before
    // the list's interface hears of it: it reads the rows that are there.
    int asked = 0, misread = 0;
    bool reading = true;
    const auto readSome = [&] {
        if (!reading)
            return;
        QAccessibleTableInterface *t = listOf(w->ProcessView)->tableInterface();
        for (int r = 0; r < t->rowCount(); r += 7, ++asked)
            misread += t->cellAt(r, ProcessModel::PidColumn)->text(QAccessible::Name) !=
                       w->processModel()->index(r, ProcessModel::PidColumn).data().toString();
    };
    for (auto told : {&QAbstractItemModel::rowsRemoved, &QAbstractItemModel::rowsInserted})
        connect(w->processModel(), told, w.get(), readSome);
    connect(w->processModel(), &QAbstractItemModel::layoutChanged, w.get(), readSome);
    QAccessibleInterface *list = listOf(w->ProcessView);
    QAccessibleTableInterface *cells = list->tableInterface();
    readEveryCell(list);
    const auto ids = idsByProcess(*w, list);
    const int live = liveInterfaces();

    // Every third process, and a run of them.
    std::vector<int32_t> gone;
    for (int32_t pid = 100; pid < 700; pid += 3)
        gone.push_back(pid);
    for (int32_t pid = 401; pid < 460; pid += 3)
        gone.push_back(pid), gone.push_back(pid + 1);
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    for (int32_t pid : gone)
        table->remove(pid);
    table->add(5000, "late");
    // As in the program, the view lays the rows out before a reader gets to them.
    const auto refresh = [&] {
        w->UpdateProcessView();
        QCoreApplication::processEvents();
    };
    refresh();
    QCOMPARE(cells->rowCount(), 600 - static_cast<int>(gone.size()) + 1);

    for (int32_t pid : gone)
        for (int c = 0; c < ProcessModel::ColumnCount; ++c)
            QVERIFY2(
                !QAccessible::accessibleInterface(ids.at({pid, c})),
                qPrintable(QStringLiteral("the interface of gone PID %1 is still kept").arg(pid)));
    QCOMPARE(liveInterfaces(), live - static_cast<int>(gone.size()) * ProcessModel::ColumnCount);

    // Those that stayed: the same interfaces, at their rows, with their texts.
    const auto check = [&] {
        for (int r = 0; r < cells->rowCount(); ++r) {
            const int32_t pid = w->processModel()->record(r)->PID;
            for (int c = 0; c < ProcessModel::ColumnCount; ++c) {
                QAccessibleInterface *cell = cells->cellAt(r, c);
                const QModelIndex i = w->processModel()->index(r, c);
                if (pid != 5000 && QAccessible::uniqueId(cell) != ids.at({pid, c}))
                    return QStringLiteral("PID %1 has another interface").arg(pid);
                if (cell->text(QAccessible::Name) != i.data().toString() ||
                    cell->tableCellInterface()->rowIndex() != r ||
                    list->indexOfChild(cell) != (r + 1) * ProcessModel::ColumnCount + c)
                    return QStringLiteral("row %1 column %2 is read elsewhere").arg(r).arg(c);
            }
        }
        return QString();
    };
    QCOMPARE(check(), QString());
    const int afterRefresh = liveInterfaces();

    // Sorted by name, then descending: rows move, and the interfaces with them.
    w->ProcessViewColumnClick(ProcessModel::NameColumn);
    QCoreApplication::processEvents();
    QCOMPARE(check(), QString());
    w->ProcessViewColumnClick(ProcessModel::NameColumn);
    QCoreApplication::processEvents();
    QCOMPARE(check(), QString());
    QCOMPARE(liveInterfaces(), afterRefresh);

    // A row that takes the place of another: the new process gets new interfaces.
    reading = false;
    const int32_t reused = w->processModel()->record(0)->PID;
    table->find(reused)->startTime += 1;
    refresh();
    QVERIFY(!QAccessible::accessibleInterface(ids.at({reused, 0})));
    QCOMPARE(liveInterfaces(), afterRefresh - ProcessModel::ColumnCount);
    QVERIFY(asked > 0);
    QCOMPARE(misread, 0);
}

// The list's interfaces go with its window.
void TestAccessible::closingTheWindowDropsTheInterfaces() {
    const int before = liveInterfaces();
    {
        const auto table = tableOf(500);
        const auto w = windowOver(table);
        readEveryCell(listOf(w->ProcessView));
        QVERIFY(liveInterfaces() - before >= 500 * ProcessModel::ColumnCount);
    }
    // The window's own widgets may keep a few; no cell stays.
    QVERIFY2(liveInterfaces() - before < 100,
             qPrintable(QStringLiteral("%1 interfaces kept").arg(liveInterfaces() - before)));
}

// Not a check but a harness: VmRSS over passes of reading every cell, as a screen reader does.
void TestAccessible::memoryOverPasses() {
    const int rows = qEnvironmentVariableIntValue("WENDRIX_RSS_ROWS");
    const int passes = qEnvironmentVariableIntValue("WENDRIX_RSS_PASSES");
    if (rows <= 0 || passes <= 0)
        QSKIP("a harness: WENDRIX_RSS_ROWS and WENDRIX_RSS_PASSES set it going");
    const auto table = tableOf(rows);
    const auto w = windowOver(table);
    QAccessibleInterface *list = listOf(w->ProcessView);
    long first = 0;
    for (int pass = 1; pass <= passes; ++pass) {
        readEveryCell(list);
        QCoreApplication::processEvents();
        const long rss = vmRssKiB();
        if (pass == 1)
            first = rss;
        if (pass <= 2 || pass % 10 == 0)
            qInfo("pass %d: VmRSS %ld KiB, heap in use %zu KiB, interfaces %d", pass, rss,
                  mallinfo2().uordblks / 1024, liveInterfaces());
    }
    qInfo("VmRSS grew by %ld KiB after the first pass", vmRssKiB() - first);
}

QTEST_MAIN(TestAccessible)
#include "test_accessible.moc"
