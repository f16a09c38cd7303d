#pragma once

#include "process/TProcessChanges.h"
#include "process/TProcessColumns.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class TDetailsKeeper;

// The rows of the process list, one cell per entry of ProcessColumns. Each row carries the
// record it shows and stands for one process: its PID together with its start time, so a reused
// PID gets a row of its own.
class ProcessModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The columns that code names, by their place in ProcessColumns.
    enum Column { NameColumn, PidColumn, ThreadsColumn, PriorityColumn };
    static constexpr int ColumnCount = static_cast<int>(ProcessColumns.size());
    // Negative: a goes first; 0: equal; positive: b goes first.
    using Compare = std::function<int(const TProcess &a, const TProcess &b)>;

    explicit ProcessModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const std::shared_ptr<TProcess> &record(int row) const { return rows_.at(row).record; }
    // The row of a PID, or -1.
    int rowOf(int32_t pid) const;

    // Brings the rows in step with what changed: rows of processes still there stay, a changed
    // one with its changed cells rewritten and the newest record attached; new ones are
    // appended in snapshot order; gone ones are removed, among them the row of a PID that now
    // holds another process (another start time). True when anything changed; no changes
    // touch nothing.
    bool merge(const TProcessChanges &changes);
    // The same for a whole list, compared with the rows. A list that failed changes nothing.
    bool merge(const TProcessList &list);

    // Orders the rows; selection and current row follow their processes. `afterMerge`: the
    // rows were in order before the last merge, so only the pairs of rows it rewrote or
    // appended can be out of order, and only those are compared before anything moves.
    void sortRows(const Compare &compare, bool afterMerge = false);

    // Who a process is shows as the tool tip of its row and the accessible description of its
    // name, as `keeper` keeps it; a read of the description is a new look. Without a keeper
    // rows have none.
    void SetDetailsKeeper(TDetailsKeeper *keeper);

private:
    struct Row {
        std::shared_ptr<TProcess> record;
    };
    struct Cell {
        int row;
        int column;
    };
    // What a merge does to the rows, worked out before any row moves.
    struct Plan {
        std::vector<Cell> rewritten;
        std::vector<char> gone; // by row; empty while no row goes
        std::vector<std::shared_ptr<TProcess>> fresh;
        void remove(int row, std::size_t rows);
    };
    QVariant who(const Row &row, int role) const;
    void detailsChanged(platform::ProcessKey process);
    // A newer record of a shown process rewrites its row; any other becomes a new row.
    void take(const std::shared_ptr<TProcess> &p, Plan &plan);
    // Attaches `p`, a newer record of the row's process; true when a cell shows otherwise now.
    bool rewrite(int row, const std::shared_ptr<TProcess> &p, std::vector<Cell> &cells);
    void markRewritten(const std::vector<Cell> &cells);
    // Removes the rows marked gone; true when there were any.
    bool removeGone(const std::vector<char> &gone);
    bool appendFresh(const std::vector<std::shared_ptr<TProcess>> &fresh);
    // Points the index at the rows from `from` on.
    void reindex(std::size_t from);
    // Whether the rows the last merge rewrote or appended stand in order with their neighbours;
    // TailOnly: only the appended ones are out of place.
    enum class Order { Sorted, TailOnly, Unsorted };
    Order orderAfterMerge(const std::function<bool(const Row &, const Row &)> &less) const;

    std::vector<Row> rows_;
    std::unordered_map<int32_t, int> index_;
    // What the last merge did: the PIDs of the rows whose cells it rewrote, and the first row
    // it appended (-1: none).
    std::vector<int32_t> rewritten_;
    int appendedFrom_ = -1;
    QPointer<TDetailsKeeper> details_;
};
