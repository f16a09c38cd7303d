#include "ProcessModel.h"

#include "DetailsKeeper.h"
#include "ShownText.h"

#include <algorithm>
#include <numeric>
#include <string_view>

static_assert(std::string_view(ProcessColumns[ProcessModel::NameColumn].Caption) == "Name" &&
              std::string_view(ProcessColumns[ProcessModel::PidColumn].Caption) == "PID" &&
              std::string_view(ProcessColumns[ProcessModel::ThreadsColumn].Caption) == "Threads" &&
              std::string_view(ProcessColumns[ProcessModel::PriorityColumn].Caption) ==
                  "Priorität");

namespace {

QString cellText(const TProcess &process, int column) {
    return QString::fromStdString(ProcessColumns[static_cast<std::size_t>(column)].Text(process));
}

QVariant alignment(int column) {
    // Left is what the view and the header do by themselves.
    if (column < 0 || column >= ProcessModel::ColumnCount ||
        ProcessColumns[static_cast<std::size_t>(column)].Align == TColumnAlign::Left)
        return {};
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
}

} // namespace

ProcessModel::ProcessModel(QObject *parent) : QAbstractTableModel(parent) {
    // What is kept of a process goes with its row.
    connect(this, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) {
                if (details_)
                    for (int r = first; r <= last; ++r)
                        details_->forget(record(r)->Key());
            });
}

int ProcessModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ProcessModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ProcessModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row &row = rows_[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return cellText(*row.record, index.column());
    if (role == Qt::TextAlignmentRole)
        return alignment(index.column());
    if (role == Qt::ToolTipRole ||
        (role == Qt::AccessibleDescriptionRole && index.column() == NameColumn))
        return who(row, role);
    return {};
}

void ProcessModel::SetDetailsKeeper(TDetailsKeeper *keeper) {
    if (details_)
        disconnect(details_, nullptr, this, nullptr);
    details_ = keeper;
    if (details_)
        connect(details_, &TDetailsKeeper::changed, this, &ProcessModel::detailsChanged);
}

QVariant ProcessModel::who(const Row &row, int role) const {
    if (!details_)
        return {};
    // A screen reader reads the description as a person hovers for the tip: each read asks
    // again, so the next one follows an exec or a change of user.
    if (role == Qt::AccessibleDescriptionRole)
        details_->look(*row.record);
    const QString who = details_->description(*row.record);
    if (who.isEmpty())
        return {};
    if (role != Qt::ToolTipRole)
        return who;
    // Rich text that holds only escaped text: a command line may look like markup. A long
    // word may break anywhere, so that no line runs off the screen.
    return QStringLiteral("<qt>") +
           shownText::breakable(who).toHtmlEscaped().replace(QLatin1Char('\n'),
                                                             QStringLiteral("<br>")) +
           QStringLiteral("</qt>");
}

void ProcessModel::detailsChanged(platform::ProcessKey process) {
    const int r = rowOf(process.pid);
    if (r < 0 || record(r)->Key() != process)
        return;
    emit dataChanged(index(r, 0), index(r, columnCount() - 1),
                     {Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
}

QVariant ProcessModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return QString::fromUtf8(ProcessColumns[static_cast<std::size_t>(section)].Caption);
    if (role == Qt::TextAlignmentRole)
        return alignment(section);
    return {};
}

int ProcessModel::rowOf(int32_t pid) const {
    const auto it = index_.find(pid);
    return it == index_.end() ? -1 : it->second;
}

bool ProcessModel::merge(const TProcessList &list) {
    if (list.Failed())
        return false;
    TProcessesByPid shown;
    shown.reserve(rows_.size());
    for (const Row &row : rows_)
        shown.emplace(row.record->PID, row.record);
    return merge(TProcessChanges::Between(shown, list));
}

void ProcessModel::Plan::remove(int row, std::size_t rows) {
    if (gone.empty())
        gone.assign(rows, 0);
    gone[static_cast<std::size_t>(row)] = 1;
}

bool ProcessModel::merge(const TProcessChanges &changes) {
    rewritten_.clear();
    appendedFrom_ = -1;
    if (changes.Empty())
        return false;
    Plan plan;
    plan.fresh.reserve(changes.Added.size());
    for (const auto &p : changes.Changed)
        take(p, plan);
    for (const auto &p : changes.Added)
        take(p, plan);
    for (const platform::ProcessKey &k : changes.Gone) {
        const int r = rowOf(k.pid);
        if (r >= 0 && record(r)->Key() == k)
            plan.remove(r, rows_.size());
    }
    // Marked while the rows still stand where the plan found them.
    markRewritten(plan.rewritten);
    const bool removed = removeGone(plan.gone);
    const bool appended = appendFresh(plan.fresh);
    return !plan.rewritten.empty() || removed || appended;
}

// A record whose PID has a row of another process replaces that row, as any new process comes;
// it can only arrive as added, but a row is never shown twice for one PID.
void ProcessModel::take(const std::shared_ptr<TProcess> &p, Plan &plan) {
    const int r = rowOf(p->PID);
    if (r >= 0 && record(r)->Key() == p->Key()) {
        if (rewrite(r, p, plan.rewritten))
            rewritten_.push_back(p->PID);
        return;
    }
    if (r >= 0)
        plan.remove(r, rows_.size());
    plan.fresh.push_back(p);
}

bool ProcessModel::rewrite(int r, const std::shared_ptr<TProcess> &p, std::vector<Cell> &cells) {
    Row &row = rows_[static_cast<std::size_t>(r)];
    const std::size_t before = cells.size();
    for (int c = 0; c < ColumnCount; ++c)
        if (!ProcessColumns[static_cast<std::size_t>(c)].Same(*row.record, *p))
            cells.push_back({r, c});
    // The newest record, so comparisons read the numbers the row shows.
    row.record = p;
    return cells.size() > before;
}

void ProcessModel::markRewritten(const std::vector<Cell> &cells) {
    // Cell by cell: the view repaints the whole run between the corners of a range.
    for (const Cell &c : cells)
        emit dataChanged(index(c.row, c.column), index(c.row, c.column), {Qt::DisplayRole});
}

bool ProcessModel::removeGone(const std::vector<char> &gone) {
    // In runs from the back, so indices stay valid.
    int firstRemoved = -1;
    for (int end = static_cast<int>(gone.size()) - 1; end >= 0;) {
        if (!gone[static_cast<std::size_t>(end)]) {
            --end;
            continue;
        }
        int begin = end;
        while (begin > 0 && gone[static_cast<std::size_t>(begin - 1)])
            --begin;
        beginRemoveRows({}, begin, end);
        for (int r = begin; r <= end; ++r)
            index_.erase(rows_[static_cast<std::size_t>(r)].record->PID);
        rows_.erase(rows_.begin() + begin, rows_.begin() + end + 1);
        endRemoveRows();
        firstRemoved = begin;
        end = begin - 1;
    }
    if (firstRemoved < 0)
        return false;
    reindex(static_cast<std::size_t>(firstRemoved));
    return true;
}

bool ProcessModel::appendFresh(const std::vector<std::shared_ptr<TProcess>> &fresh) {
    if (fresh.empty())
        return false;
    const int first = static_cast<int>(rows_.size());
    appendedFrom_ = first;
    beginInsertRows({}, first, first + static_cast<int>(fresh.size()) - 1);
    for (const auto &p : fresh) {
        index_.emplace(p->PID, static_cast<int>(rows_.size()));
        rows_.push_back(Row{p});
    }
    endInsertRows();
    return true;
}

ProcessModel::Order
ProcessModel::orderAfterMerge(const std::function<bool(const Row &, const Row &)> &less) const {
    const int n = rowCount();
    const int tail = appendedFrom_ >= 0 && appendedFrom_ < n ? appendedFrom_ : n;
    // Rows r - 1 and r below `end`; a removed row leaves its neighbours in order, as the order
    // is transitive.
    const auto inOrder = [&](int r, int end) {
        return r <= 0 || r >= end ||
               !less(rows_[static_cast<std::size_t>(r)], rows_[static_cast<std::size_t>(r - 1)]);
    };
    for (const int32_t pid : rewritten_) {
        const int r = rowOf(pid);
        if (r >= tail || (r >= 0 && (!inOrder(r, tail) || !inOrder(r + 1, tail))))
            return Order::Unsorted;
    }
    for (int r = tail; r < n; ++r)
        if (!inOrder(r, n))
            return Order::TailOnly;
    return Order::Sorted;
}

void ProcessModel::sortRows(const Compare &compare, bool afterMerge) {
    const auto less = [&](const Row &a, const Row &b) { return compare(*a.record, *b.record) < 0; };
    const Order before = afterMerge                                         ? orderAfterMerge(less)
                         : std::is_sorted(rows_.begin(), rows_.end(), less) ? Order::Sorted
                                                                            : Order::Unsorted;
    if (before == Order::Sorted)
        return;

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> order(rows_.size());
    std::iota(order.begin(), order.end(), 0);
    const auto rowLess = [&](int a, int b) {
        return less(rows_[static_cast<std::size_t>(a)], rows_[static_cast<std::size_t>(b)]);
    };
    if (before == Order::TailOnly) {
        // The rows above the appended ones are in order: the new rows go into place by one
        // merge, as a stable sort of all would put them (new processes after a PID wrap).
        const auto tail = order.begin() + appendedFrom_;
        std::stable_sort(tail, order.end(), rowLess);
        std::inplace_merge(order.begin(), tail, order.end(), rowLess);
    } else {
        std::stable_sort(order.begin(), order.end(), rowLess);
    }
    std::vector<int> newRowOf(rows_.size());
    std::vector<Row> sorted;
    sorted.reserve(rows_.capacity()); // room kept for rows yet to come
    for (std::size_t i = 0; i < order.size(); ++i) {
        newRowOf[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
        sorted.push_back(std::move(rows_[static_cast<std::size_t>(order[i])]));
    }
    rows_ = std::move(sorted);
    reindex(0);

    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex &i : from)
        to.append(index(newRowOf[static_cast<std::size_t>(i.row())], i.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ProcessModel::reindex(std::size_t from) {
    // The PIDs are in the index already; only their rows moved, so no node is rebuilt.
    for (std::size_t i = from; i < rows_.size(); ++i)
        index_[rows_[i].record->PID] = static_cast<int>(i);
}
