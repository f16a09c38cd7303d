#pragma once

#include "FakeProcessTable.h"
#include "ui/Unit1.h"

#include <QList>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// How a test's window is made. By default only the test refreshes it: its timer is stopped,
// and it reads on the window's thread, so a read is done when the call that asked returns (the
// program's windows read in the background).
struct WindowSetup {
    TForm1::Reads reads = TForm1::Reads::OnWindowThread;
    bool timerRuns = false;
    bool shown = false;
    // Runs before the window is destroyed, e.g. to let a read that waits go on.
    std::function<void()> beforeClose;
};

// A main window of the test over any table, the real /proc included, with helpers that find
// and select rows by PID.
class WindowFixture {
public:
    explicit WindowFixture(std::shared_ptr<platform::ProcessTable> table, WindowSetup setup = {});
    ~WindowFixture();
    WindowFixture(const WindowFixture &) = delete;
    WindowFixture &operator=(const WindowFixture &) = delete;

    std::unique_ptr<TForm1> form;

    ProcessModel *model() const;
    QItemSelectionModel *selection() const;
    bool shows(int32_t pid) const;
    int32_t pidAt(int row) const;
    std::vector<int32_t> pidsOfRows(int first, int count) const;
    // The texts of one column, top to bottom.
    QStringList column(int c) const;
    // What a cell of PID's row holds in `role`.
    QVariant data(int32_t pid, int column = 0, int role = Qt::DisplayRole) const;

    // Selects exactly the rows from `first` on, `count` of them.
    void selectRows(int first, int count) const;
    // Adds PID's row to the selection.
    void selectPid(int32_t pid) const;
    QList<int32_t> selectedPids() const; // ascending

private:
    std::function<void()> beforeClose_;
};

// A process the test's in-memory table starts with.
struct FakeProcess {
    int32_t pid = 0;
    std::string name;
    uint64_t startTime = 100;
};

// PIDs 100, 200, ... named alpha, beta, ... (five at most), started at 1000, 1001, ...
std::vector<FakeProcess> namedProcesses(int count);

// A window over an in-memory table that the test changes as it goes; `Table` is
// FakeProcessTable or a table derived from it.
template <class Table = FakeProcessTable> class FakeWindow : public WindowFixture {
public:
    // Over a new table with these processes, in this order.
    explicit FakeWindow(const std::vector<FakeProcess> &processes, WindowSetup setup = {})
        : FakeWindow(filled(std::make_shared<Table>(), processes), std::move(setup)) {}
    explicit FakeWindow(std::shared_ptr<Table> t, WindowSetup setup = {})
        : WindowFixture(t, std::move(setup)), table(std::move(t)) {}

    const std::shared_ptr<Table> table;

private:
    static std::shared_ptr<Table> filled(std::shared_ptr<Table> t,
                                         const std::vector<FakeProcess> &processes) {
        for (const FakeProcess &p : processes)
            t->add(p.pid, p.name, 1, 20, p.startTime);
        return t;
    }
};
