/*
 * Answers process-table queries from the in-memory entries, so whatever a test adds, edits or
 * removes shows in the next snapshot or lookup. Those two hand out copies, while add() and find()
 * reach the stored entry itself.
 */
#include "FakeProcessTable.h"

#include <algorithm>

std::vector<platform::ProcessEntry> FakeProcessTable::snapshot() {
    // Counted before the failure check, so failed reads count too.
    ++snapshots;
    if (failing)
        return {};
    std::vector<platform::ProcessEntry> out;
    // An empty table still yields this one entry, which tells it from a failed read.
    out.push_back(platform::idleEntry());
    out.insert(out.end(), entries.begin(), entries.end());
    return out;
}

std::optional<platform::ProcessEntry> FakeProcessTable::lookup(int32_t pid) {
    if (auto *e = find(pid))
        return *e;
    return std::nullopt;
}

bool FakeProcessTable::terminate(platform::ProcessKey process) {
    auto *e = find(process.pid);
    // The whole key must match, not just the PID.
    if (!e || e->key() != process || e->kernelThread || e->zombie || refuse.count(process.pid))
        return false;
    // The entry stays in the table until the test calls remove().
    ended.push_back(process.pid);
    return true;
}

std::optional<platform::ProcessDetails> FakeProcessTable::details(platform::ProcessKey process) {
    ++detailReads;
    const auto it = known.find(process);
    if (it == known.end())
        return std::nullopt;
    return it->second;
}

platform::ProcessEntry &FakeProcessTable::add(int32_t pid, std::string name, int32_t threads,
                                              int32_t priority, uint64_t startTime) {
    platform::ProcessEntry e;
    e.pid = pid;
    e.name = std::move(name);
    e.threads = threads;
    e.priority = priority;
    e.startTime = startTime;
    entries.push_back(std::move(e));
    // The reference points into the vector: a later add() or remove() can invalidate it.
    return entries.back();
}

void FakeProcessTable::remove(int32_t pid) {
    std::erase_if(entries, [&](const auto &e) { return e.pid == pid; });
}

platform::ProcessEntry *FakeProcessTable::find(int32_t pid) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](auto &e) { return e.pid == pid; });
    return it == entries.end() ? nullptr : &*it;
}
