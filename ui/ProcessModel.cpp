#include "ProcessModel.h"

#include "ShownText.h"

#include <algorithm>
#include <numeric>

ProcessModel::ProcessModel(QObject *parent) : QAbstractTableModel(parent) {}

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
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        switch (index.column()) {
        case NameColumn:
            return row.caption;
        case PidColumn:
            return QString::number(row.record->PID);
        case ThreadsColumn:
            return QString::number(row.record->Threads);
        case PriorityColumn:
            return QString::number(row.record->Priority);
        }
    }
    if (role == Qt::TextAlignmentRole && index.column() != NameColumn)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole ||
        (role == Qt::AccessibleDescriptionRole && index.column() == NameColumn))
        return who(row, role);
    return {};
}

void ProcessModel::ask(const Row &row) const {
    row.asked = true;
    if (reader_)
        reader_(row.record->Key());
}

void ProcessModel::AskDetails(int row) {
    if (row >= 0 && row < rowCount())
        ask(rows_[static_cast<std::size_t>(row)]);
}

QVariant ProcessModel::who(const Row &row, int role) const {
    // Looking again is no new ask: a view reads its data many times, and every answer makes it
    // read again.
    if (!row.asked && reader_)
        ask(row);
    if (row.who.isEmpty())
        return {};
    if (role != Qt::ToolTipRole)
        return row.who;
    // Rich text that holds only escaped text: a command line may look like markup. A long
    // word may break anywhere, so that no line runs off the screen.
    return QStringLiteral("<qt>") +
           shownText::breakable(row.who).toHtmlEscaped().replace(QLatin1Char('\n'),
                                                                 QStringLiteral("<br>")) +
           QStringLiteral("</qt>");
}

namespace {

// The command line as details show it; a kernel thread has none, its name is all there is.
QString commandOf(const platform::ProcessDetails &details, const TProcess &process) {
    if (details.commandLine.empty())
        return shownText::shortened(QString::fromStdString(process.Name));
    return shownText::shortened(shownText::clipped(QString::fromStdString(details.commandLine),
                                                   shownText::kCommandLineShown));
}

} // namespace

QString ProcessModel::DetailsText(const platform::ProcessDetails &details,
                                  const TProcess &process) {
    return QStringLiteral("Befehlszeile: ") + commandOf(details, process) +
           QStringLiteral("\nBenutzer: ") + QString::fromStdString(details.user) +
           QStringLiteral("\nPID: ") + QString::number(process.PID);
}

QString ProcessModel::DetailsLine(const platform::ProcessDetails *details,
                                  const TProcess &process) {
    QString line = QStringLiteral("PID ") + QString::number(process.PID);
    if (details)
        line += QStringLiteral(" \u00b7 Benutzer ") + QString::fromStdString(details->user) +
                QStringLiteral(" \u00b7 ") + commandOf(*details, process);
    return line;
}

void ProcessModel::SetDetails(platform::ProcessKey process,
                              const std::optional<platform::ProcessDetails> &details) {
    emit DetailsAnswered(process, details);
    const int r = rowOf(process.pid);
    if (r < 0)
        return;
    Row &row = rows_[static_cast<std::size_t>(r)];
    if (row.record->Key() != process)
        return;
    row.asked = true;
    row.details = details;
    row.who = details ? DetailsText(*details, *row.record) : QString();
    emit dataChanged(index(r, 0), index(r, ColumnCount - 1),
                     {Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
}

const platform::ProcessDetails *ProcessModel::KeptDetails(int row) const {
    if (row < 0 || row >= rowCount())
        return nullptr;
    const Row &r = rows_[static_cast<std::size_t>(row)];
    return r.who.isEmpty() || !r.details ? nullptr : &*r.details;
}

QVariant ProcessModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        if (section >= 0 && section < ColumnCount)
            return QString::fromUtf8(Captions[section]);
    }
    if (role == Qt::TextAlignmentRole && section != NameColumn)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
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

bool ProcessModel::merge(const TProcessChanges &changes) {
    rewritten_.clear();
    appendedFrom_ = -1;
    if (changes.Empty())
        return false;
    bool changed = false;
    // Rows to remove; made only when some row goes.
    std::vector<char> gone;
    const auto remove = [&](int r) {
        if (gone.empty())
            gone.assign(rows_.size(), 0);
        gone[static_cast<std::size_t>(r)] = 1;
    };
    std::vector<std::shared_ptr<TProcess>> fresh;
    fresh.reserve(changes.Added.size());
    // A record whose PID has a row of another process replaces that row, as any new process
    // comes; it can only arrive as added, but a row is never shown twice for one PID.
    const auto take = [&](const std::shared_ptr<TProcess> &p) {
        const int r = rowOf(p->PID);
        if (r >= 0 && record(r)->Key() == p->Key()) {
            if (update(r, p)) {
                rewritten_.push_back(p->PID);
                changed = true;
            }
            return;
        }
        if (r >= 0)
            remove(r);
        fresh.push_back(p);
    };
    for (const auto &p : changes.Changed)
        take(p);
    for (const auto &p : changes.Added)
        take(p);
    for (const platform::ProcessKey &k : changes.Gone) {
        const int r = rowOf(k.pid);
        if (r >= 0 && record(r)->Key() == k)
            remove(r);
    }

    // Rows of processes that are gone, removed in runs from the back so indices stay valid.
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
    if (firstRemoved >= 0) {
        changed = true;
        reindex(static_cast<std::size_t>(firstRemoved));
    }

    if (!fresh.empty()) {
        const int first = static_cast<int>(rows_.size());
        appendedFrom_ = first;
        beginInsertRows({}, first, first + static_cast<int>(fresh.size()) - 1);
        for (auto &p : fresh) {
            index_.emplace(p->PID, static_cast<int>(rows_.size()));
            rows_.push_back(Row{p, QString::fromStdString(p->Name), QString(), false});
        }
        endInsertRows();
        changed = true;
    }
    return changed;
}

bool ProcessModel::update(int r, const std::shared_ptr<TProcess> &p) {
    Row &row = rows_[static_cast<std::size_t>(r)];
    const TProcess &old = *row.record;
    const bool cells[ColumnCount] = {old.Name != p->Name, old.PID != p->PID,
                                     old.Threads != p->Threads, old.Priority != p->Priority};
    if (cells[NameColumn]) {
        row.caption = QString::fromStdString(p->Name);
        // A new program: its command line is another one, to be read when asked for.
        row.who.clear();
        row.asked = false;
    }
    // The newest record, so comparisons read the numbers the row shows.
    row.record = p;
    const int first = static_cast<int>(std::find(cells, cells + ColumnCount, true) - cells);
    if (first == ColumnCount)
        return false;
    const int last = static_cast<int>(
        ColumnCount - 1 -
        (std::find(std::rbegin(cells), std::rend(cells), true) - std::rbegin(cells)));
    emit dataChanged(index(r, first), index(r, last), {Qt::DisplayRole});
    return true;
}

bool ProcessModel::touchedInOrder(const std::function<bool(const Row &, const Row &)> &less) const {
    const int n = rowCount();
    // Rows r - 1 and r; a removed row leaves its neighbours in order, as the order is transitive.
    const auto inOrder = [&](int r) {
        return r <= 0 || r >= n ||
               !less(rows_[static_cast<std::size_t>(r)], rows_[static_cast<std::size_t>(r - 1)]);
    };
    for (const int32_t pid : rewritten_) {
        const int r = rowOf(pid);
        if (r >= 0 && (!inOrder(r) || !inOrder(r + 1)))
            return false;
    }
    for (int r = appendedFrom_; r >= 0 && r < n; ++r)
        if (!inOrder(r))
            return false;
    return true;
}

void ProcessModel::sortRows(const Compare &compare, bool afterMerge) {
    const auto less = [&](const Row &a, const Row &b) { return compare(*a.record, *b.record) < 0; };
    if (afterMerge ? touchedInOrder(less) : std::is_sorted(rows_.begin(), rows_.end(), less))
        return;

    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> order(rows_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return less(rows_[static_cast<std::size_t>(a)], rows_[static_cast<std::size_t>(b)]);
    });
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
