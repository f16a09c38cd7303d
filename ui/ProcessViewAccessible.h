#pragma once

#include <QAccessibleObject>
#include <QMetaObject>
#include <QPersistentModelIndex>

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

private:
    // The interfaces made for one row, by column; 0: none yet. `row` is the row's first cell,
    // which moves with the row; it is set once an interface is made.
    struct Row {
        QPersistentModelIndex row;
        std::vector<QAccessible::Id> cells;
    };

    // Follows a new model of the view, and the rows after a change they did not tell of.
    void sync() const;
    void watch(QAbstractItemModel *model) const;
    void dropAll() const;
    void dropRow(Row &row) const;
    // Whether rows_ matches the rows; marks it stale if not.
    bool inStep() const;
    void rowsComing(int first, int last) const;
    void rowsGoing(int first, int last) const;
    // Puts every row's interfaces where its row now is; those of rows that went are dropped.
    void rearrange() const;

    mutable QAbstractItemModel *model_ = nullptr;
    mutable std::vector<QMetaObject::Connection> watching_;
    mutable std::vector<Row> rows_;
    mutable std::vector<QAccessible::Id> headers_;
    mutable int columns_ = 0;
    // rows_ is not in step with the rows: they are moving, or went a way not followed.
    mutable bool stale_ = false;
};
