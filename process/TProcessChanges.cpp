/*
 * Compares two snapshots by PID and sorts the differences into added, changed and gone, asking the
 * column table whether a record looks different.
 */
#include "TProcessChanges.h"

#include "TProcessColumns.h"

bool SameShown(const TProcess &a, const TProcess &b) {
    for (const TProcessColumn &column : ProcessColumns)
        if (!column.Same(a, b))
            return false;
    return true;
}

TProcessChanges TProcessChanges::Between(const TProcessesByPid &before, const TProcessList &after,
                                         TProcessesByPid *next) {
    TProcessChanges out;
    TProcessesByPid own;
    TProcessesByPid &seen = next ? *next : own;
    // Cleared before `before` is read, so `next` must not be that same map, or every process would
    // count as added.
    seen.clear();
    seen.reserve(static_cast<std::size_t>(after.Count()));
    for (int i = 0; i < after.Count(); ++i) {
        const std::shared_ptr<TProcess> &p = after.Items(i);
        const auto [slot, first] = seen.try_emplace(p->PID, p);
        if (!first)
            continue;
        const auto old = before.find(p->PID);
        if (old == before.end()) {
            out.Added.push_back(p);
        } else if (old->second->Key() != p->Key()) {
            out.Gone.push_back(old->second->Key());
            out.Added.push_back(p);
        } else if (!SameShown(*old->second, *p)) {
            out.Changed.push_back(p);
        } else {
            slot->second = old->second;
        }
    }
    // A reused PID is in `seen`, so its old record, already put in Gone above, is not added twice.
    for (const auto &[pid, record] : before)
        if (!seen.count(pid))
            out.Gone.push_back(record->Key());
    return out;
}
