#pragma once

#include "SnapshotReader.h"
#include "platform/ProcessTable.h"
#include "process/TProcess.h"

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// Who a process is (command line, user) for the tool tip, the accessible description and the
// confirmation: the one place that asks for it, keeps the answers and forgets them when a row
// goes. On the window's thread only.
//
// A look (a hover, a screen reader reading a description) asks again, so what is kept follows
// an exec or a change of user; looks at a process whose answer has not come yet are one ask.
// The reader keeps the newest asks only: a dropped ask is asked again by the next look, or at
// once while the confirmation waits for it.
class TDetailsKeeper : public QObject {
    Q_OBJECT
public:
    // Asks the reader to read one process; the answer comes back by `answer`.
    using Reader = std::function<SnapshotReader::DetailsAsk(platform::ProcessKey process)>;

    explicit TDetailsKeeper(Reader reader, QObject *parent = nullptr);

    // Reads who the process is again, unless an ask for it is still unanswered.
    void look(const TProcess &process);
    // What the last answer said, as a screen reader gets it: "Befehlszeile: …\nBenutzer: …\nPID:
    // …"; empty when nothing is kept, among them after the process ran another program.
    QString description(const TProcess &process) const;

    // Who each process is, read after this call, for the confirmation, which keeps its size
    // while open: waits `ms` at most, serving events but no user input meanwhile. Nothing for a
    // process that did not answer in time or is gone.
    std::vector<std::optional<platform::ProcessDetails>>
    readAfresh(const std::vector<std::shared_ptr<TProcess>> &processes, int ms);
    // Who a process is in one line, "PID 4432 · Benutzer anna · /usr/bin/sleep 1000"; the PID
    // alone without details.
    static QString line(const platform::ProcessDetails *details, const TProcess &process);

    // The reader's answer, from a read begun after every ask numbered up to `servedUpTo`.
    void answer(platform::ProcessKey process,
                const std::optional<platform::ProcessDetails> &details, quint64 servedUpTo);
    // The process's row goes: nothing of it is kept any more.
    void forget(platform::ProcessKey process);

signals:
    // What is kept of the process shows differently now.
    void changed(platform::ProcessKey process);

private:
    struct Kept {
        uint64_t asked = 0;   // the number of the ask not answered yet; 0: none
        std::string askedFor; // the name the process had when last asked about
        std::optional<platform::ProcessDetails> details; // the last answer
        std::string answeredFor;                         // the name it was the answer for
    };
    // The asks the confirmation waits for, by the number of the last ask for each.
    struct Awaited {
        std::map<platform::ProcessKey, uint64_t> asks;
        std::map<platform::ProcessKey, std::optional<platform::ProcessDetails>> answers;
        std::function<void()> done;
    };
    // Asks the reader and returns the ask's number (0: not taken). A dropped ask is no longer
    // on its way; one the confirmation waits for is asked again.
    uint64_t ask(platform::ProcessKey process);

    Reader reader_;
    std::map<platform::ProcessKey, Kept> kept_;
    Awaited *awaited_ = nullptr;
};
