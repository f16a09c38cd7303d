/*
 * Gives a QTreeView an accessible table whose cells and headers are made on demand, registered
 * with QAccessible and found again by id. rows_ has one slot per root row, null until a cell of
 * that row is asked for. cellAt() and headerCell() call sync() first, which brings the watched
 * model, the column count and rows_ in line with the view. After that the model's signals shift,
 * drop or park the slots, and a cell reads its row through its slot. Interfaces are deleted before
 * their slot, since cells hold raw pointers to it.
 */
#include "ProcessViewAccessible.h"

#include <QHeaderView>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <iterator>

namespace {

// The views that get this interface rather than Qt's tree.
constexpr char kOwnInterface[] = "wendrixOwnAccessibleTable";

// The class name is ignored: the property set by Install() decides. Null hands the object on to
// the other factories, so tree views without the property keep Qt's own interface.
QAccessibleInterface *factory(const QString &, QObject *object) {
    auto *view = qobject_cast<QTreeView *>(object);
    if (!view || !view->property(kOwnInterface).toBool())
        return nullptr;
    return new TProcessViewAccessible(view);
}

// One cell of the list: a row of the model's root and a column. Its row is the one its slot
// was last moved to.
class Cell : public QAccessibleInterface,
             public QAccessibleTableCellInterface,
             public QAccessibleActionInterface {
public:
    // A cell stores its column but not its row. When rows move, changing the one number in the
    // slot moves all cells of that row at once.
    Cell(const TProcessViewAccessible *table, const TProcessViewAccessible::Slot *slot, int column)
        : table_(table), slot_(slot), column_(column) {}

    const TProcessViewAccessible *owner() const { return table_; }
    int row() const {
        // Rows that came or went leave old numbers in the slots until someone asks. Without this
        // call, a cell pushed from row 2 to row 3 by an insertion would still answer 2.
        table_->renumber();
        return slot_->row;
    }
    QModelIndex index() const { return table_->cellIndex(row(), column_); }

    // QAccessibleInterface
    bool isValid() const override { return table_->isValid() && index().isValid(); }
    // No QObject stands behind a cell, so its interface cannot go away together with one; the
    // table has to delete it by id.
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override {
        return QAccessible::queryAccessibleInterface(table_->view());
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString &text) override;
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::TreeItem; }
    QAccessible::State state() const override;
    // The casts matter: with several base classes each base has its own address inside the cell,
    // and the caller turns the void pointer straight back into the type it asked for.
    void *interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface *>(this);
        if (t == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override;
    QList<QAccessibleInterface *> columnHeaderCells() const override;
    QList<QAccessibleInterface *> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    // A cell whose index no longer resolves, for instance because the view was given another
    // model, answers -1 and not its last row.
    int rowIndex() const override { return index().isValid() ? row() : -1; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface *table() const override { return parent(); }

    // QAccessibleActionInterface
    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    void select(bool on);

    // The table deletes this cell before the slot or itself goes.
    const TProcessViewAccessible *table_;
    const TProcessViewAccessible::Slot *slot_;
    int column_;
};

// The caption of one column.
class HeaderCell : public QAccessibleInterface {
public:
    // The section number can stay fixed because the table drops all header cells whenever columns
    // come, go or move.
    HeaderCell(const TProcessViewAccessible *table, int section)
        : table_(table), section_(section) {}

    const TProcessViewAccessible *owner() const { return table_; }
    int section() const { return section_; }

    bool isValid() const override {
        // The table is tested first, as that proves there is a view with a model to ask. The
        // section can be too high after a change of columns but not negative, since headerCell()
        // refuses those.
        return table_->isValid() && section_ < table_->view()->model()->columnCount();
    }
    QObject *object() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override {
        return QAccessible::queryAccessibleInterface(table_->view());
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ColumnHeader; }
    QAccessible::State state() const override;

private:
    const TProcessViewAccessible *table_; // deletes this cell before it goes itself
    int section_;
};

// A cell's or a header's text: the accessible text, else the shown one; its description.
QString textOf(QAccessible::Text t, const std::function<QVariant(int role)> &data) {
    // The getter hides where the data comes from, so model cells and header sections follow one
    // rule. A role without data gives an empty string, which here means falling back to the
    // display text.
    if (t == QAccessible::Name) {
        const QString accessible = data(Qt::AccessibleTextRole).toString();
        return accessible.isEmpty() ? data(Qt::DisplayRole).toString() : accessible;
    }
    if (t == QAccessible::Description)
        return data(Qt::AccessibleDescriptionRole).toString();
    // Other kinds of text, such as a value or a help text, are left empty.
    return {};
}

QString Cell::text(QAccessible::Text t) const {
    const QModelIndex i = index();
    if (!i.isValid())
        return {};
    return textOf(t, [&](int role) { return i.data(role); });
}

// The kind of text is ignored: whatever is set goes to the model as an edit, and only where the
// model marks the cell as editable.
void Cell::setText(QAccessible::Text, const QString &text) {
    const QModelIndex i = index();
    if (i.isValid() && (i.flags() & Qt::ItemIsEditable))
        table_->view()->model()->setData(i, text);
}

QRect Cell::rect() const {
    const QTreeView *view = table_->view();
    const QModelIndex i = index();
    QRect r = i.isValid() ? view->visualRect(i) : QRect();
    // visualRect() is relative to the viewport, which starts below the header. Mapping through the
    // view itself would put each cell too high by the header's height. A cell that is not shown
    // keeps its null rectangle.
    if (!r.isNull())
        r.translate(view->viewport()->mapToGlobal(QPoint(0, 0)));
    return r;
}

QAccessible::State Cell::state() const {
    QAccessible::State s;
    const QModelIndex i = index();
    if (!table_->isValid() || !i.isValid())
        return s;
    const QTreeView *view = table_->view();
    const QRect shown(view->mapToGlobal(QPoint(0, 0)), view->size());
    // A cell scrolled out of the view lies outside the view's rectangle, and a null rectangle
    // intersects nothing, so both count as invisible.
    s.invisible = !shown.intersects(rect());
    if (const QItemSelectionModel *selection = view->selectionModel()) {
        s.selected = selection->isSelected(i);
        s.focused = selection->currentIndex() == i;
    }
    const QVariant check = i.data(Qt::CheckStateRole);
    // Partly checked is not reported as checked. A cell without a check state gives an invalid
    // value, which reads as 0, that is unchecked; the test of check.isValid() below keeps it from
    // being called checkable.
    s.checked = check.toInt() == Qt::Checked;
    const Qt::ItemFlags flags = i.flags();
    s.checkable = (flags & Qt::ItemIsUserCheckable) && check.isValid();
    if (flags & Qt::ItemIsSelectable) {
        s.selectable = true;
        s.focusable = true;
        // Single and contiguous selection set neither of these two flags, only selectable.
        s.multiSelectable = view->selectionMode() == QAbstractItemView::MultiSelection;
        s.extSelectable = view->selectionMode() == QAbstractItemView::ExtendedSelection;
    }
    s.expandable = i.model()->hasChildren(i);
    s.expanded = view->isExpanded(i);
    return s;
}

bool Cell::isSelected() const {
    if (!isValid())
        return false;
    const QItemSelectionModel *selection = table_->view()->selectionModel();
    // The selection model is tested apart from isValid(), which vouches for the view, its model
    // and the index only.
    return selection && selection->isSelected(index());
}

QList<QAccessibleInterface *> Cell::columnHeaderCells() const {
    if (QAccessibleInterface *header = table_->headerCell(column_))
        return {header};
    return {};
}

void Cell::doAction(const QString &actionName) {
    // Toggling is the only action offered, so any other name does nothing.
    if (actionName == toggleAction())
        select(!isSelected());
}

// As a click toggles it: a whole row or column where the view selects those.
void Cell::select(bool on) {
    if (!isValid())
        return;
    QTreeView *view = table_->view();
    const QModelIndex i = index();
    QItemSelectionModel *selection = view->selectionModel();
    if (!i.isValid() || !selection || view->selectionMode() == QAbstractItemView::NoSelection)
        return;
    // The table's methods apply the rules of the selection mode for whole rows and columns, so
    // they are used here and not the selection model. They are not const, while a cell holds its
    // table as const.
    auto *table = const_cast<TProcessViewAccessible *>(table_);
    switch (view->selectionBehavior()) {
    case QAbstractItemView::SelectRows:
        on ? table->selectRow(i.row()) : table->unselectRow(i.row());
        return;
    case QAbstractItemView::SelectColumns:
        on ? table->selectColumn(i.column()) : table->unselectColumn(i.column());
        return;
    case QAbstractItemView::SelectItems:
        break;
    }
    if (on) {
        // Select adds to what is selected, so in single selection the old cell has to go first or
        // two would stay selected.
        if (view->selectionMode() == QAbstractItemView::SingleSelection)
            view->clearSelection();
        selection->select(i, QItemSelectionModel::Select);
        return;
    }
    // Where a click cannot empty the selection, neither can this.
    const bool free = view->selectionMode() == QAbstractItemView::MultiSelection ||
                      view->selectionMode() == QAbstractItemView::ExtendedSelection;
    // With one cell selected in single or contiguous mode the size is 1 and nothing happens; in
    // multi or extended mode the same cell is deselected and the selection may end up empty.
    if (free || selection->selectedIndexes().size() > 1)
        selection->select(i, QItemSelectionModel::Deselect);
}

QString HeaderCell::text(QAccessible::Text t) const {
    // Covers a view that lost its model as well as a section past the last column; both give an
    // empty text.
    if (!isValid())
        return {};
    const QAbstractItemModel *model = table_->view()->model();
    return textOf(t, [&](int role) { return model->headerData(section_, Qt::Horizontal, role); });
}

QRect HeaderCell::rect() const {
    if (!isValid())
        return {};
    const QHeaderView *header = table_->view()->header();
    const QPoint zero = header->mapToGlobal(QPoint(0, 0));
    return QRect(zero.x() + header->sectionPosition(section_), zero.y(),
                 header->sectionSize(section_), header->height());
}

QAccessible::State HeaderCell::state() const {
    QAccessible::State s;
    if (!isValid())
        return s;
    const QHeaderView *header = table_->view()->header();
    s.invisible = !header->testAttribute(Qt::WA_WState_Visible);
    s.disabled = !header->isEnabled();
    return s;
}

// Our cell or header of `table`, or null for any other interface.
template <class T> T *ownedBy(QAccessibleInterface *iface, const TProcessViewAccessible *table) {
    // Accepts null, so the result of an id lookup can be passed in directly. The owner is compared
    // because another view may have a table of this type too, and its cells must not be taken for
    // ours.
    auto *own = dynamic_cast<T *>(iface);
    return own && own->owner() == table ? own : nullptr;
}

} // namespace

void TProcessViewAccessible::Install(QTreeView *view) {
    // A static local is initialised once, so the factory is installed a single time however many
    // views are given this interface.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
    // Has to be set before the old interface is dropped, because factory() reads it on the next
    // ask.
    view->setProperty(kOwnInterface, true);
    // With an assistive technology running, Qt may have made its own already: dropped, the
    // next ask makes this one.
    if (QAccessible::isActive()) {
        // This ask may itself create the interface. The property is set by now, so that one comes
        // from factory(), passes the cast below and is kept.
        QAccessibleInterface *made = QAccessible::queryAccessibleInterface(view);
        if (made && !dynamic_cast<TProcessViewAccessible *>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

TProcessViewAccessible::TProcessViewAccessible(QTreeView *view) : QAccessibleObject(view) {}

TProcessViewAccessible::~TProcessViewAccessible() {
    // The connections belong to the view, which can outlive this interface, and their lambdas hold
    // a plain pointer to it. Left connected, the next model signal would call into a deleted
    // object.
    for (const QMetaObject::Connection &c : watching_)
        QObject::disconnect(c);
    dropAll();
}

QTreeView *TProcessViewAccessible::view() const {
    return static_cast<QTreeView *>(object());
}

// With 3 columns the headers are children 0 to 2 and the cell at row 2, column 0 is (2 + 1) * 3 +
// 0 = 9. child() does the reverse, so the two have to change together.
int TProcessViewAccessible::logicalIndex(int row, int column) const {
    // The header's cells come first, as one row.
    return (row + 1) * columnCount() + column;
}

void TProcessViewAccessible::watch(QAbstractItemModel *model) const {
    // The old connections go first, also when the new model is null; otherwise a model the view
    // has left would go on shifting the slots.
    for (const QMetaObject::Connection &c : watching_)
        QObject::disconnect(c);
    watching_.clear();
    model_ = model;
    if (!model)
        return;
    // Only rows of the root are cells; the view keeps the connections no longer than itself.
    QTreeView *v = view();
    // The root is read when a signal comes and not when connecting, so a later change of the
    // view's root index is followed.
    const auto atRoot = [v](const QModelIndex &parent) { return parent == v->rootIndex(); };
    const auto on = [&](auto signal, auto slot) {
        watching_.push_back(QObject::connect(model, signal, v, slot));
    };
    using M = QAbstractItemModel;
    // Insertions and removals are handled before the model makes them. At that time rows_ and the
    // model still agree on the row count, so fit() has no reason to throw the slots away.
    on(&M::rowsAboutToBeInserted, [this, atRoot](const QModelIndex &parent, int first, int last) {
        if (atRoot(parent))
            rowsComing(first, last);
    });
    on(&M::rowsAboutToBeRemoved, [this, atRoot](const QModelIndex &parent, int first, int last) {
        if (atRoot(parent))
            rowsGoing(first, last);
    });
    const auto going = [this] { layoutGoing(); };
    const auto done = [this] { layoutDone(); };
    // A move of rows is treated like a layout change, without a look at the parents: the slots are
    // parked under persistent indexes and placed again afterwards, wherever the rows ended up.
    on(&M::rowsAboutToBeMoved, going);
    on(&M::rowsMoved, done);
    on(&M::layoutAboutToBeChanged, going);
    on(&M::layoutChanged, done);
    // New columns or none: every cell and header is another one.
    const auto reset = [this] { dropAll(); };
    on(&M::modelAboutToBeReset, reset);
    on(&M::columnsAboutToBeInserted, reset);
    on(&M::columnsAboutToBeRemoved, reset);
    on(&M::columnsAboutToBeMoved, reset);
    // By now only the QObject part of the model is left. dropAll() works from the stored ids and
    // asks the model nothing, and watch(nullptr) forgets the pointer.
    on(&M::destroyed, [this] {
        dropAll();
        watch(nullptr);
    });
}

// Has to run before rows_, headers_ or columns_ are used for a lookup. The steps build on each
// other: first the right model, then its columns, then a layout change still open, then the row
// count and the numbers.
void TProcessViewAccessible::sync() const {
    QAbstractItemModel *model = isValid() ? view()->model() : nullptr;
    if (model != model_) {
        // Dropping comes before watching, while the slots still belong to the old model. It also
        // sets columns_ to 0, so the new model's columns are taken over below.
        dropAll();
        watch(model);
    }
    if (!model)
        return;
    const int columns = model->columnCount(view()->rootIndex());
    if (columns != columns_) {
        // Each slot has one id per column, so slots made for another column count would be indexed
        // past their end. columns_ is set after dropAll() because that resets it.
        dropAll();
        columns_ = columns;
    }
    // Asked for while the view hears of a layout change before this does: the rows are in
    // their new places already.
    layoutDone();
    fit();
    renumber();
}

QModelIndex TProcessViewAccessible::cellIndex(int row, int column) const {
    // A cell may be asked before sync() has noticed a new model. Without the comparison it would
    // return an index into a model the view no longer shows.
    if (!model_ || !isValid() || view()->model() != model_)
        return {};
    return model_->index(row, column, view()->rootIndex());
}

void TProcessViewAccessible::renumber() const {
    // One pass makes up for any number of changes: an insertion at row 5 and then a removal at row
    // 2 leave the start at 2. With nothing to do the start is kNone, the largest std::size_t, and
    // the loop does not run.
    for (std::size_t r = renumberFrom_; r < rows_.size(); ++r)
        if (rows_[r])
            rows_[r]->row = static_cast<int>(r);
    renumberFrom_ = kNone;
}

void TProcessViewAccessible::drop(std::unique_ptr<Slot> &slot) const {
    if (!slot)
        return;
    // The cells go before the slot they point to. An id of 0 means that no cell was made for that
    // column. The entry itself stays in its container as null.
    for (const QAccessible::Id id : slot->cells)
        if (id)
            QAccessible::deleteAccessibleInterface(id);
    slot.reset();
}

void TProcessViewAccessible::dropAll() const {
    for (std::unique_ptr<Slot> &slot : rows_)
        drop(slot);
    rows_.clear();
    // Slots parked by a layout change under way are no longer in rows_ and have to be dropped
    // separately. With the flag cleared, the layoutChanged that follows finds nothing to place.
    for (auto &moving : moving_)
        drop(moving.second);
    moving_.clear();
    layoutPending_ = false;
    renumberFrom_ = kNone;
    for (const QAccessible::Id id : headers_)
        if (id)
            QAccessible::deleteAccessibleInterface(id);
    headers_.clear();
    // Makes the next sync() see a different column count and read it from the model again.
    columns_ = 0;
}

void TProcessViewAccessible::fit() const {
    const std::size_t count =
        model_ ? static_cast<std::size_t>(model_->rowCount(view()->rootIndex())) : 0;
    // Equal counts leave the slots alone, which is the usual case. After dropAll() rows_ is empty,
    // so a model with 200 rows gets 200 null slots here and still no interface.
    if (rows_.size() == count)
        return;
    // The first look, or rows that changed unseen: what is kept cannot be placed.
    for (std::unique_ptr<Slot> &slot : rows_)
        drop(slot);
    rows_.clear();
    rows_.resize(count);
}

void TProcessViewAccessible::rowsComing(int first, int last) const {
    // The model has its rows of before until the change is done.
    layoutDone();
    fit();
    const auto at = static_cast<std::size_t>(first);
    // Slots are held by unique pointers and cannot be copied, so the null entries are built apart
    // and moved in. With first 1 and last 2 there are two of them, and the slot that was at 1 is
    // then at 3.
    std::vector<std::unique_ptr<Slot>> none(static_cast<std::size_t>(last - first + 1));
    rows_.insert(rows_.begin() + first, std::make_move_iterator(none.begin()),
                 std::make_move_iterator(none.end()));
    // An earlier change may have left a lower start that is still waiting, so the start may only
    // go down.
    renumberFrom_ = std::min(renumberFrom_, at);
}

void TProcessViewAccessible::rowsGoing(int first, int last) const {
    layoutDone();
    fit();
    // Erasing alone would free the slots but leave their cells registered, with pointers to freed
    // memory. For first 2 and last 4, three slots are dropped, and the erase below ends at 5
    // because its end is exclusive.
    for (int r = first; r <= last; ++r)
        drop(rows_[static_cast<std::size_t>(r)]);
    rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
    renumberFrom_ = std::min(renumberFrom_, static_cast<std::size_t>(first));
}

void TProcessViewAccessible::layoutGoing() const {
    // A second announcement before the first is done changes nothing: the slots are parked already
    // and rows_ holds only nulls.
    if (layoutPending_)
        return;
    fit();
    // renumber() reaches only slots in rows_. A cell asked for its row while its slot is parked
    // would otherwise give a number that was out of date before the move began.
    renumber();
    // Only rows with a slot get a persistent index, so the cost follows what was asked for and not
    // the length of the list.
    for (std::size_t r = 0; r < rows_.size(); ++r)
        if (rows_[r])
            moving_.emplace_back(model_->index(static_cast<int>(r), 0, view()->rootIndex()),
                                 std::move(rows_[r]));
    layoutPending_ = true;
}

void TProcessViewAccessible::layoutDone() const {
    // Also called ahead of other changes and by sync(). Whoever comes first places the slots, and
    // the later calls end here.
    if (!layoutPending_)
        return;
    layoutPending_ = false;
    const QModelIndex root = view()->rootIndex();
    const int count = model_ ? model_->rowCount(root) : 0;
    rows_.clear();
    rows_.resize(static_cast<std::size_t>(count));
    for (auto &[first, slot] : moving_) {
        // The persistent index is invalid if the row went away during the change, and has another
        // parent if the row moved below some other row. Either way the slot has no place in the
        // list and is dropped.
        const int at = first.isValid() && first.parent() == root ? first.row() : -1;
        std::unique_ptr<Slot> *place =
            at >= 0 && at < count ? &rows_[static_cast<std::size_t>(at)] : nullptr;
        // Should two parked slots end on one row, the first keeps the place and the second is
        // dropped with its cells, so a row has one slot at most. When three rows are reversed, the
        // slot from row 0 lands on row 2 and gets that number right away.
        if (place && !*place) {
            slot->row = at;
            *place = std::move(slot);
        } else {
            drop(slot);
        }
    }
    moving_.clear();
}

bool TProcessViewAccessible::isValid() const {
    // Stricter than the base class, which asks only for the view to exist. Methods that need no
    // model, such as text() and rect(), use the base test and so answer for a view without a model
    // too.
    return QAccessibleObject::isValid() && view()->model();
}

QAccessible::Role TProcessViewAccessible::role() const {
    return QAccessible::Tree;
}

QAccessible::State TProcessViewAccessible::state() const {
    QAccessible::State s;
    if (!QAccessibleObject::isValid())
        return s;
    const QTreeView *v = view();
    s.invisible = !v->testAttribute(Qt::WA_WState_Visible);
    s.focusable = v->focusPolicy() != Qt::NoFocus;
    s.focused = v->hasFocus();
    s.disabled = !v->isEnabled();
    // Moving, sizing and being active are reported only where the tree is a window of its own.
    // Equal minimum and maximum sizes mean that it cannot be resized.
    if (v->isWindow()) {
        s.movable = v->windowFlags().testFlag(Qt::WindowSystemMenuHint);
        s.sizeable = v->minimumSize() != v->maximumSize();
        s.active = v->isActiveWindow();
    }
    return s;
}

QString TProcessViewAccessible::text(QAccessible::Text t) const {
    if (!QAccessibleObject::isValid())
        return {};
    return t == QAccessible::Description ? view()->accessibleDescription()
                                         : view()->accessibleName();
}

QRect TProcessViewAccessible::rect() const {
    if (!QAccessibleObject::isValid() || !view()->isVisible())
        return {};
    return QRect(view()->mapToGlobal(QPoint(0, 0)), view()->size());
}

QAccessibleInterface *TProcessViewAccessible::parent() const {
    if (!QAccessibleObject::isValid() || !view()->parent())
        return nullptr;
    return QAccessible::queryAccessibleInterface(view()->parent());
}

int TProcessViewAccessible::childCount() const {
    // The header counts as a row: 10 rows of 3 columns make 33 children, and an empty list still
    // has its 3 headers.
    return isValid() ? (rowCount() + 1) * columnCount() : 0;
}

QAccessibleInterface *TProcessViewAccessible::child(int index) const {
    const int columns = columnCount();
    // Without columns the division below would be by zero.
    if (index < 0 || columns == 0)
        return nullptr;
    if (index < columns)
        return headerCell(index);
    // With 3 columns, index 7 is row 7 / 3 - 1 = 1 and column 7 % 3 = 1. An index past the end
    // gives a row that cellAt() refuses.
    return cellAt(index / columns - 1, index % columns);
}

QAccessibleInterface *TProcessViewAccessible::headerCell(int column) const {
    // Comes before the range check, as it may change columns_.
    sync();
    if (!isValid() || column < 0 || column >= columns_)
        return nullptr;
    // Fills up with 0 after dropAll() emptied the list; at other times the length is right already
    // and the ids stay.
    headers_.resize(static_cast<std::size_t>(columns_), 0);
    QAccessible::Id &id = headers_[static_cast<std::size_t>(column)];
    if (id)
        if (QAccessibleInterface *kept =
                ownedBy<HeaderCell>(QAccessible::accessibleInterface(id), this))
            return kept;
    auto *header = new HeaderCell(this, column);
    // The id is what dropAll() later uses to delete the header. Without it the next ask would make
    // another one.
    id = QAccessible::registerAccessibleInterface(header);
    return header;
}

QAccessibleInterface *TProcessViewAccessible::cellAt(int row, int column) const {
    // Afterwards rows_ is as long as the model's list and each slot as wide as columns_, so the
    // checks below are enough for both lookups.
    sync();
    if (!isValid() || row < 0 || row >= static_cast<int>(rows_.size()) || column < 0 ||
        column >= columns_)
        return nullptr;
    std::unique_ptr<Slot> &slot = rows_[static_cast<std::size_t>(row)];
    if (!slot) {
        slot = std::make_unique<Slot>();
        slot->row = row;
        slot->cells.assign(static_cast<std::size_t>(columns_), 0);
    }
    QAccessible::Id &id = slot->cells[static_cast<std::size_t>(column)];
    // A cell made earlier is handed out again. If the id leads to no cell of this table, a new one
    // takes its place in the slot.
    if (id)
        if (QAccessibleInterface *kept = ownedBy<Cell>(QAccessible::accessibleInterface(id), this))
            return kept;
    // The slot's address stays the same when rows_ grows or the slot is parked, since only the
    // unique pointer moves. That is why a cell can keep a raw pointer to it.
    auto *cell = new Cell(this, slot.get(), column);
    id = QAccessible::registerAccessibleInterface(cell);
    return cell;
}

int TProcessViewAccessible::indexOfChild(const QAccessibleInterface *child) const {
    // The cast is there only because ownedBy() takes a pointer that is not const; nothing is
    // changed through it.
    auto *iface = const_cast<QAccessibleInterface *>(child);
    if (const Cell *cell = ownedBy<Cell>(iface, this)) {
        const QModelIndex i = cell->index();
        return i.isValid() ? logicalIndex(i.row(), i.column()) : -1;
    }
    if (const HeaderCell *header = ownedBy<HeaderCell>(iface, this))
        return header->isValid() ? header->section() : -1;
    return -1;
}

QAccessibleInterface *TProcessViewAccessible::childAt(int x, int y) const {
    if (!isValid())
        return nullptr;
    const QModelIndex i = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
    // Only rows directly under the view's root are cells, so a point over a nested row gives null.
    return i.isValid() && i.parent() == view()->rootIndex() ? cellAt(i.row(), i.column()) : nullptr;
}

QAccessibleInterface *TProcessViewAccessible::focusChild() const {
    if (!isValid())
        return nullptr;
    // This is the view's current cell, whether or not the view has the keyboard focus.
    const QModelIndex i = view()->currentIndex();
    return i.isValid() && i.parent() == view()->rootIndex() ? cellAt(i.row(), i.column()) : nullptr;
}

void *TProcessViewAccessible::interface_cast(QAccessible::InterfaceType t) {
    return t == QAccessible::TableInterface ? static_cast<QAccessibleTableInterface *>(this)
                                            : nullptr;
}

QAccessibleInterface *TProcessViewAccessible::caption() const {
    return nullptr;
}

QAccessibleInterface *TProcessViewAccessible::summary() const {
    return nullptr;
}

int TProcessViewAccessible::selectedCellCount() const {
    const QItemSelectionModel *s = isValid() ? view()->selectionModel() : nullptr;
    return s ? static_cast<int>(s->selectedIndexes().size()) : 0;
}

QList<QAccessibleInterface *> TProcessViewAccessible::selectedCells() const {
    QList<QAccessibleInterface *> cells;
    const QItemSelectionModel *s = isValid() ? view()->selectionModel() : nullptr;
    if (!s)
        return cells;
    // Cells that nobody asked for before are made here, so a large selection creates an interface
    // for each of its cells under the root.
    for (const QModelIndex &i : s->selectedIndexes())
        if (i.parent() == view()->rootIndex())
            if (QAccessibleInterface *cell = cellAt(i.row(), i.column()))
                cells.append(cell);
    return cells;
}

QString TProcessViewAccessible::columnDescription(int column) const {
    return isValid() ? view()->model()->headerData(column, Qt::Horizontal).toString() : QString();
}

QString TProcessViewAccessible::rowDescription(int) const {
    return {}; // a tree's rows have no headers
}

int TProcessViewAccessible::selectedColumnCount() const {
    return static_cast<int>(selectedColumns().size());
}

int TProcessViewAccessible::selectedRowCount() const {
    return static_cast<int>(selectedRows().size());
}

int TProcessViewAccessible::columnCount() const {
    return isValid() ? view()->model()->columnCount(view()->rootIndex()) : 0;
}

int TProcessViewAccessible::rowCount() const {
    return isValid() ? view()->model()->rowCount(view()->rootIndex()) : 0;
}

QList<int> TProcessViewAccessible::selectedColumns() const {
    QList<int> columns;
    if (const QItemSelectionModel *s = isValid() ? view()->selectionModel() : nullptr)
        for (const QModelIndex &i : s->selectedColumns())
            columns.append(i.column());
    return columns;
}

QList<int> TProcessViewAccessible::selectedRows() const {
    QList<int> rows;
    if (const QItemSelectionModel *s = isValid() ? view()->selectionModel() : nullptr)
        for (const QModelIndex &i : s->selectedRows())
            rows.append(i.row());
    return rows;
}

bool TProcessViewAccessible::isColumnSelected(int column) const {
    const QItemSelectionModel *s = isValid() ? view()->selectionModel() : nullptr;
    return s && s->isColumnSelected(column, view()->rootIndex());
}

bool TProcessViewAccessible::isRowSelected(int row) const {
    const QItemSelectionModel *s = isValid() ? view()->selectionModel() : nullptr;
    return s && s->isRowSelected(row, view()->rootIndex());
}

bool TProcessViewAccessible::selectRow(int row) {
    QItemSelectionModel *s = isValid() ? view()->selectionModel() : nullptr;
    const QModelIndex i = s ? view()->model()->index(row, 0, view()->rootIndex()) : QModelIndex();
    // The index doubles as the range check for the row. A view that selects whole columns refuses,
    // as a row could not be selected there by itself.
    if (!i.isValid() || view()->selectionBehavior() == QAbstractItemView::SelectColumns)
        return false;
    switch (view()->selectionMode()) {
    case QAbstractItemView::NoSelection:
        return false;
    case QAbstractItemView::SingleSelection:
        // One cell at a time cannot hold a row of several.
        if (view()->selectionBehavior() != QAbstractItemView::SelectRows && columnCount() > 1)
            return false;
        view()->clearSelection();
        break;
    case QAbstractItemView::ContiguousSelection:
        // With rows 3 to 5 selected, row 6 touches the run and extends it, while row 9 does not
        // and replaces it.
        if (!isRowSelected(row - 1) && !isRowSelected(row + 1))
            view()->clearSelection();
        break;
    default:
        break;
    }
    // The index names only the first cell; the Rows flag widens it to the whole row. In multi and
    // extended mode this adds to what is selected.
    s->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    return true;
}

bool TProcessViewAccessible::selectColumn(int column) {
    QItemSelectionModel *s = isValid() ? view()->selectionModel() : nullptr;
    // The cell in row 0 stands for the column, so a list without rows has no column to select and
    // the result is false.
    const QModelIndex i =
        s ? view()->model()->index(0, column, view()->rootIndex()) : QModelIndex();
    if (!i.isValid() || view()->selectionBehavior() == QAbstractItemView::SelectRows)
        return false;
    switch (view()->selectionMode()) {
    case QAbstractItemView::NoSelection:
        return false;
    case QAbstractItemView::SingleSelection:
        // Unless the view selects whole columns, single selection holds one cell, which makes up a
        // column only in a list of one row.
        if (view()->selectionBehavior() != QAbstractItemView::SelectColumns && rowCount() > 1)
            return false;
        [[fallthrough]];
    case QAbstractItemView::ContiguousSelection:
        if (!isColumnSelected(column - 1) && !isColumnSelected(column + 1))
            view()->clearSelection();
        break;
    default:
        break;
    }
    s->select(i, QItemSelectionModel::Select | QItemSelectionModel::Columns);
    return true;
}

bool TProcessViewAccessible::unselectRow(int row) {
    QItemSelectionModel *s = isValid() ? view()->selectionModel() : nullptr;
    const QModelIndex i = s ? view()->model()->index(row, 0, view()->rootIndex()) : QModelIndex();
    if (!i.isValid())
        return false;
    // Starts as one cell. The flag in the final select() widens it to the full row, so column 0 is
    // enough.
    QItemSelection going(i, i);
    switch (view()->selectionMode()) {
    case QAbstractItemView::SingleSelection:
        // A click cannot empty these selections.
        if (selectedRowCount() == 1)
            return false;
        break;
    case QAbstractItemView::ContiguousSelection:
        if (selectedRowCount() == 1)
            return false;
        // Out of the middle of a run: the run below goes with it, so one run stays.
        if ((row == 0 || isRowSelected(row - 1)) && isRowSelected(row + 1))
            going =
                QItemSelection(i, view()->model()->index(rowCount() - 1, 0, view()->rootIndex()));
        break;
    default:
        break;
    }
    s->select(going, QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    return true;
}

bool TProcessViewAccessible::unselectColumn(int column) {
    QItemSelectionModel *s = isValid() ? view()->selectionModel() : nullptr;
    const QModelIndex i =
        s ? view()->model()->index(0, column, view()->rootIndex()) : QModelIndex();
    if (!i.isValid())
        return false;
    QItemSelection going(i, i);
    switch (view()->selectionMode()) {
    case QAbstractItemView::SingleSelection:
        if (selectedColumnCount() == 1)
            return false;
        break;
    case QAbstractItemView::ContiguousSelection:
        if (selectedColumnCount() == 1)
            return false;
        // The same rule across columns: with 1 to 4 of six columns selected, taking out column 2
        // deselects columns 2 to 5 and leaves column 1.
        if ((column == 0 || isColumnSelected(column - 1)) && isColumnSelected(column + 1))
            going = QItemSelection(
                i, view()->model()->index(0, columnCount() - 1, view()->rootIndex()));
        break;
    default:
        break;
    }
    s->select(going, QItemSelectionModel::Deselect | QItemSelectionModel::Columns);
    return true;
}

void TProcessViewAccessible::modelChange(QAccessibleTableModelChangeEvent *) {
    // The model's own signals keep the cells in step, also while no assistive technology
    // listens and so no such event comes.
}
