#pragma once

#include <QAccessibleObject>
#include <QMetaObject>
#include <QPersistentModelIndex>

#include <memory>
#include <utility>
#include <vector>

class QAbstractItemModel;
class QTreeView;

// What assistive technologies see of a flat list in a QTreeView: the tree with its column
// headers and one cell per row and column, as Qt shows it. Qt's own tree makes a new interface
// for a cell on every ask and keeps each one until the program ends, so a screen reader that
// reads the list over and over grows memory without bound. This one keeps at most one interface
// per cell, which follows its row when rows move and goes when its row goes.
class TProcessViewAccessible : public QAccessibleObject, public QAccessibleTableInterface {
public:
    // Gives `view` this interface from then on; call before anything asks for its interface.
    static void Install(QTreeView *view);

    explicit TProcessViewAccessible(QTreeView *view);
    ~TProcessViewAccessible() override;

    QTreeView *view() const;
    // Where a cell of `row` (a row of the model's root) and `column` is among the children.
    int logicalIndex(int row, int column) const;

    // QAccessibleInterface
    bool isValid() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    QRect rect() const override;
    QAccessibleInterface *parent() const override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;
    void *interface_cast(QAccessible::InterfaceType t) override;

    // QAccessibleTableInterface
    QAccessibleInterface *caption() const override;
    QAccessibleInterface *summary() const override;
    QAccessibleInterface *cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface *> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int selectedColumnCount() const override;
    int selectedRowCount() const override;
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override;
    QList<int> selectedRows() const override;
    bool isColumnSelected(int column) const override;
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int column) override;
    bool unselectRow(int row) override;
    bool unselectColumn(int column) override;
    void modelChange(QAccessibleTableModelChangeEvent *event) override;

    // The header cell of `column`, or null.
    QAccessibleInterface *headerCell(int column) const;

    // The interfaces made for one row, by column (0: none yet), and the row they are on.
    struct Slot {
        int row = 0;
        std::vector<QAccessible::Id> cells;
    };
    // Brings the rows' numbers in the slots up to date after rows came or went.
    void renumber() const;
    // The model's index of a cell; invalid once the view has another model.
    QModelIndex cellIndex(int row, int column) const;

private:
    // Follows a new model of the view, a layout change under way and rows that changed unseen.
    void sync() const;
    void watch(QAbstractItemModel *model) const;
    void drop(std::unique_ptr<Slot> &slot) const;
    void dropAll() const;
    // Makes rows_ as long as the model has rows; what it kept is dropped if it was not.
    void fit() const;
    void rowsComing(int first, int last) const;
    void rowsGoing(int first, int last) const;
    // Rows move: each slot is held by its row's first cell, which the model moves with the row,
    // and put at that row's place when the move is done.
    void layoutGoing() const;
    void layoutDone() const;

    mutable QAbstractItemModel *model_ = nullptr;
    mutable std::vector<QMetaObject::Connection> watching_;
    // By row; null: no interface made for that row. A slot follows its row only by being
    // moved along here: holding a model index for every row would make each row that comes or
    // goes cost the model as many updates as there are rows.
    mutable std::vector<std::unique_ptr<Slot>> rows_;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    mutable std::size_t renumberFrom_ = kNone; // slots from here on may hold old numbers
    mutable std::vector<std::pair<QPersistentModelIndex, std::unique_ptr<Slot>>> moving_;
    mutable bool layoutPending_ = false;
    mutable std::vector<QAccessible::Id> headers_;
    mutable int columns_ = 0;
};
