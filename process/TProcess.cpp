/*
 * Builds a process record from a table entry, looked up by PID here or already read by the caller,
 * and ends the process through the table it keeps.
 */
#include "TProcess.h"

TProcess::TProcess(int32_t pid, std::shared_ptr<platform::ProcessTable> table)
    : table_(std::move(table)) {
    // The idle pseudo-entry is never a record of its own.
    if (!table_ || pid == 0)
        return;
    if (auto e = table_->lookup(pid)) {
        Name = std::move(e->name);
        PID = e->pid;
        Threads = e->threads;
        Priority = e->priority;
        startTime_ = e->startTime;
    }
}

TProcess::TProcess(platform::ProcessEntry entry, std::shared_ptr<platform::ProcessTable> table)
    : Name(std::move(entry.name)), PID(entry.pid), Threads(entry.threads), Priority(entry.priority),
      table_(std::move(table)), startTime_(entry.startTime) {}

bool TProcess::Terminate() const {
    // An empty record stops at the first two tests and never reaches the table.
    return table_ && PID > 0 && table_->terminate(Key());
}
