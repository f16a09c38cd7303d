#pragma once

#include "process/TProcessList.h"

#include <QAbstractTableModel>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

// The rows of the process list: caption = name, then PID, threads and priority. Each row
// carries the record it shows and stands for one process: its PID together with its start
// time, so a reused PID gets a row of its own.
class ProcessModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { NameColumn, PidColumn, ThreadsColumn, PriorityColumn, ColumnCount };
    // The header captions, by column.
    static constexpr const char *Captions[ColumnCount] = {"Name", "PID", "Threads", "Priorität"};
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

    // Brings the rows in step with `list`: rows of processes still there stay (their changed
    // cells rewritten, the newest record attached), new ones are appended in list order,
    // the others are removed, among them the row of a PID that now holds another process
    // (another start time). True when anything changed.
    bool merge(const TProcessList &list);

    // Orders the rows; selection and current row follow their processes.
    void sortRows(const Compare &compare);

private:
    struct Row {
        std::shared_ptr<TProcess> record;
        QString caption;
    };
    // Points the index at the rows from `from` on.
    void reindex(std::size_t from);

    std::vector<Row> rows_;
    std::unordered_map<int32_t, int> index_;
};
