#include "TProcessList.h"

TProcessList::TProcessList(const std::shared_ptr<platform::ProcessTable> &table) {
    if (!table)
        return;
    auto entries = table->snapshot();
    if (entries.empty()) {
        failed_ = true;
        return;
    }
    items_.reserve(entries.size() - 1);
    // Each record comes from the entry of this one snapshot: a process that ended meanwhile
    // is simply not in it, and the table is read once.
    for (std::size_t i = 1; i < entries.size(); ++i)
        items_.push_back(std::make_shared<TProcess>(std::move(entries[i]), table));
}
