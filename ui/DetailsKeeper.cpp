#include "DetailsKeeper.h"

#include "ShownText.h"

#include <QEventLoop>
#include <QTimer>
#include <utility>

namespace {

bool sameDetails(const std::optional<platform::ProcessDetails> &a,
                 const std::optional<platform::ProcessDetails> &b) {
    if (!a || !b)
        return !a && !b;
    return a->commandLine == b->commandLine && a->uid == b->uid && a->user == b->user;
}

// The command line as details show it; a kernel thread has none, its name is all there is.
QString commandOf(const platform::ProcessDetails &details, const TProcess &process) {
    if (details.commandLine.empty())
        return shownText::shortened(QString::fromStdString(process.Name));
    return shownText::shortened(shownText::clipped(QString::fromStdString(details.commandLine),
                                                   shownText::kCommandLineShown));
}

} // namespace

TDetailsKeeper::TDetailsKeeper(Reader reader, QObject *parent)
    : QObject(parent), reader_(std::move(reader)) {}

uint64_t TDetailsKeeper::ask(platform::ProcessKey process) {
    uint64_t number = 0;
    std::optional<platform::ProcessKey> next = process;
    // Each awaited ask asked again drops another one; so at most as many times as are awaited.
    std::size_t again = awaited_ ? awaited_->asks.size() : 0;
    for (bool first = true; next; first = false) {
        const SnapshotReader::DetailsAsk asked =
            reader_ ? reader_(*next) : SnapshotReader::DetailsAsk{};
        if (first)
            number = asked.number;
        else if (asked.number != 0)
            awaited_->asks[*next] = asked.number;
        next.reset();
        if (!asked.dropped)
            break;
        const platform::ProcessKey dropped = *asked.dropped;
        if (const auto it = kept_.find(dropped); it != kept_.end())
            it->second.asked = 0;
        if (awaited_ && awaited_->asks.count(dropped) && again > 0) {
            --again;
            next = dropped;
        }
    }
    return number;
}

void TDetailsKeeper::look(const TProcess &process) {
    Kept &kept = kept_[process.Key()];
    // An answer on its way is as good, unless it is about the program run before an exec.
    if (kept.asked != 0 && kept.askedFor == process.Name)
        return;
    kept.askedFor = process.Name;
    kept.asked = ask(process.Key());
}

QString TDetailsKeeper::description(const TProcess &process) const {
    const auto it = kept_.find(process.Key());
    if (it == kept_.end() || !it->second.details || it->second.answeredFor != process.Name)
        return {};
    const platform::ProcessDetails &details = *it->second.details;
    return QStringLiteral("Befehlszeile: ") + commandOf(details, process) +
           QStringLiteral("\nBenutzer: ") + QString::fromStdString(details.user) +
           QStringLiteral("\nPID: ") + QString::number(process.PID);
}

QString TDetailsKeeper::line(const platform::ProcessDetails *details, const TProcess &process) {
    QString line = QStringLiteral("PID ") + QString::number(process.PID);
    if (details)
        line += QStringLiteral(" \u00b7 Benutzer ") + QString::fromStdString(details->user) +
                QStringLiteral(" \u00b7 ") + commandOf(*details, process);
    return line;
}

std::vector<std::optional<platform::ProcessDetails>>
TDetailsKeeper::readAfresh(const std::vector<std::shared_ptr<TProcess>> &processes, int ms) {
    QEventLoop loop;
    Awaited awaited;
    awaited.done = [&loop] { loop.quit(); };
    Awaited *const outer = std::exchange(awaited_, &awaited);
    for (const auto &process : processes) {
        const platform::ProcessKey key = process->Key();
        if (awaited.asks.count(key))
            continue;
        const uint64_t number = ask(key);
        if (number == 0)
            continue;
        awaited.asks[key] = number;
        // Looks meanwhile wait for this read.
        if (const auto it = kept_.find(key); it != kept_.end()) {
            it->second.asked = number;
            it->second.askedFor = process->Name;
        }
    }
    if (!awaited.asks.empty()) {
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        timeout.start(ms);
        // Refreshes go on meanwhile; a click waits for the box.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    awaited_ = outer;
    std::vector<std::optional<platform::ProcessDetails>> out;
    out.reserve(processes.size());
    for (const auto &process : processes) {
        const auto it = awaited.answers.find(process->Key());
        out.push_back(it == awaited.answers.end() ? std::nullopt : it->second);
    }
    return out;
}

void TDetailsKeeper::answer(platform::ProcessKey process,
                            const std::optional<platform::ProcessDetails> &details,
                            quint64 servedUpTo) {
    if (awaited_) {
        // Only a read begun after the confirmation's ask counts for it.
        const auto it = awaited_->asks.find(process);
        if (it != awaited_->asks.end() && servedUpTo >= it->second) {
            awaited_->answers[process] = details;
            awaited_->asks.erase(it);
            if (awaited_->asks.empty())
                awaited_->done();
        }
    }
    const auto it = kept_.find(process);
    if (it == kept_.end())
        return; // its row went meanwhile
    Kept &kept = it->second;
    if (servedUpTo >= kept.asked)
        kept.asked = 0;
    const bool differs = !sameDetails(kept.details, details) || kept.answeredFor != kept.askedFor;
    kept.details = details;
    kept.answeredFor = kept.askedFor;
    // The same answer again changes nothing shown: views need not read it again, and a view
    // that reads on every change does not ask for ever.
    if (differs)
        emit changed(process);
}

void TDetailsKeeper::forget(platform::ProcessKey process) {
    kept_.erase(process);
}
