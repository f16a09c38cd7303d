#pragma once

#include "TProcess.h"

#include <memory>
#include <vector>

// The records of one snapshot of the process table, in table order, without its first
// (idle) entry.
class TProcessList {
public:
    explicit TProcessList(const std::shared_ptr<platform::ProcessTable> &table);

    int Count() const { return static_cast<int>(items_.size()); }
    const std::shared_ptr<TProcess> &Items(int index) const { return items_.at(index); }
    // The table gave no answer: its snapshot came back without even the idle entry.
    bool Failed() const { return failed_; }

private:
    std::vector<std::shared_ptr<TProcess>> items_;
    bool failed_ = false;
};
