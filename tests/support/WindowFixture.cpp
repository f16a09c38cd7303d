/*
 * Owns a main window for a test and turns PIDs into rows and back through its model and selection.
 * Rows are looked up afresh on each call, so PIDs stay usable after a refresh or sort, while row
 * numbers hold only until the next one.
 */
#include "WindowFixture.h"

#include <QItemSelectionModel>

#include <algorithm>

WindowFixture::WindowFixture(std::shared_ptr<platform::ProcessTable> table, WindowSetup setup)
    : form(std::make_unique<TForm1>(std::move(table), setup.reads)),
      beforeClose_(std::move(setup.beforeClose)) {
    if (!setup.timerRuns)
        form->UpdateTime->stop();
    if (setup.shown)
        form->show();
}

WindowFixture::~WindowFixture() {
    // The callback runs while the window still exists. A FakeWindow's own table member is already
    // destroyed here, so a callback that needs the table must hold its own pointer.
    if (form && beforeClose_)
        beforeClose_();
    form.reset();
}

ProcessModel *WindowFixture::model() const {
    return form->processModel();
}

QItemSelectionModel *WindowFixture::selection() const {
    return form->ProcessView->selectionModel();
}

bool WindowFixture::shows(int32_t pid) const {
    return model()->rowOf(pid) >= 0;
}

int32_t WindowFixture::pidAt(int row) const {
    return model()->record(row)->PID;
}

std::vector<int32_t> WindowFixture::pidsOfRows(int first, int count) const {
    std::vector<int32_t> out;
    for (int r = first; r < first + count; ++r)
        out.push_back(pidAt(r));
    return out;
}

QStringList WindowFixture::column(int c) const {
    QStringList out;
    for (int r = 0; r < model()->rowCount(); ++r)
        out << model()->index(r, c).data().toString();
    return out;
}

QVariant WindowFixture::data(int32_t pid, int column, int role) const {
    return model()->index(model()->rowOf(pid), column).data(role);
}

void WindowFixture::selectRows(int first, int count) const {
    // Handled apart because a range needs a last row: first 3 with count 0 would run from 3 to 2.
    if (count == 0) {
        selection()->clearSelection();
        return;
    }
    // First 3 and count 2 span rows 3 to 4; the Rows flag widens column 0 to whole rows.
    const QItemSelection rows(model()->index(first, 0), model()->index(first + count - 1, 0));
    selection()->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void WindowFixture::selectPid(int32_t pid) const {
    selection()->select(model()->index(model()->rowOf(pid), 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

QList<int32_t> WindowFixture::selectedPids() const {
    QList<int32_t> out;
    for (const QModelIndex &i : selection()->selectedRows())
        out << pidAt(i.row());
    // The selection's order depends on how it was made; sorting makes results comparable.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<FakeProcess> namedProcesses(int count) {
    static const char *const names[] = {"alpha", "beta", "gamma", "delta", "epsilon"};
    std::vector<FakeProcess> out;
    // The cap keeps the index inside names; a count of zero or less gives an empty list.
    for (int i = 0; i < std::min(count, 5); ++i)
        out.push_back({100 * (i + 1), names[i], 1000 + static_cast<uint64_t>(i)});
    return out;
}
