#pragma once

#include "DetailsKeeper.h"
#include "ProcessModel.h"
#include "SnapshotReader.h"
#include "platform/ProcessTable.h"
#include "ui_Unit1.h"

#include <QMainWindow>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class QMenu;
class TExecuteForm;
class TRoomKeeper;
class TInfoForm;

// The timer of the automatic refresh. A new interval restarts it; the interval it already has
// changes nothing; 0 stops it without disabling it.
class TUpdateTimer : public QTimer {
    Q_OBJECT
public:
    using QTimer::QTimer;
    int Interval() const { return interval_; }
    void SetInterval(int ms);

private:
    int interval_ = 0;
};

// The main window: the process list and its commands.
class TForm1 : public QMainWindow, public Ui::TForm1 {
    Q_OBJECT
public:
    // Where the timer, F5 and the page change read the table: on the reader's own thread, or,
    // for tests that want each read done when the call returns, on the window's. The first
    // fill is always read before the constructor returns.
    enum class Reads { OnWindowThread, InBackground };

    // `table` is the process table to show.
    explicit TForm1(std::shared_ptr<platform::ProcessTable> table,
                    Reads reads = Reads::InBackground, QWidget *parent = nullptr);
    ~TForm1() override;

    // Sort state: the column sorted by, a ProcessModel::Column.
    uint8_t SortColumn = 0;
    bool SortAscending = false;

    QMenu *ProcessMenu = nullptr;
    QMenu *TaskMenu = nullptr;
    QAction *N1 = nullptr;
    QAction *N2 = nullptr;
    TUpdateTimer *UpdateTime = nullptr;

    // The two dialogs the program body created for this window; they live as long as it does.
    TInfoForm *InfoForm = nullptr;
    TExecuteForm *ExecuteForm = nullptr;
    void UseDialogs(TInfoForm *info, TExecuteForm *execute);

    ProcessModel *processModel() const { return model_; }
    TDetailsKeeper *detailsKeeper() const { return details_.get(); }

    // Reads the table and merges it, all before it returns.
    void UpdateProcessView();
    int ProcessViewCompare(const TProcess &Item1, const TProcess &Item2) const;

    void FormCreate();
    void FormResize();
    void PageControlChange();
    void ProcessViewColumnClick(int column);
    void ProcessViewChange();
    void FinalizeProcessBtnClick();
    void ExecuteBtnClick();
    void HelpInfoItemClick();
    void FileQuitItemClick();
    void OptionsMinimizeAfterExecutingItemClick();
    void OptionsAlwaysOnTopItemClick();
    void OptionsHideWhenIsMinimizedItemClick();
    void UpdateTimeTimer();
    void ViewUpdateItemClick();
    void ViewUpdateTimeClick(QAction *Sender);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    // The parts of the window the definition does not give, in the order they are made.
    void setUpProcessView();
    void setUpDetails();
    void setUpTaskView();
    void setUpMenus();
    void connectCommands();
    void watchRows();
    void setUpTimer();

    bool processesPageActive() const;
    int selectedProcessCount() const;
    // `afterMerge`: the rows were in order before the merge that just ran.
    void sortProcessView(bool afterMerge = false);
    // `fresh`: what is shown next must be read after this call.
    void requestProcessView(bool fresh);
    void changesRead();
    void mergeChanges(const TProcessChanges &changes);
    void rowsChanged();
    void fitOuterSize();

    // The parts of ending processes. The selected rows in list order.
    std::vector<int> selectedProcessRows() const;
    // Asks whether the processes of `rows` are to end; true for Yes.
    bool confirmEnd(const std::vector<int> &rows);
    // Ends the processes of `rows` that are among `asked`; the number that failed.
    int endProcesses(const std::vector<int> &rows,
                     const std::set<platform::ProcessKey> &asked) const;
    // The error box for `failures` of the `asked` processes, if any failed.
    void reportEndFailures(std::size_t asked, int failures);

    ProcessModel *model_ = nullptr;
    std::unique_ptr<SnapshotReader> reader_;
    // Both ask reader_, so they go first.
    std::unique_ptr<TDetailsKeeper> details_;
    std::unique_ptr<TRoomKeeper> room_;
    bool refreshing_ = false;
    bool rowsChanged_ = false;
    bool shown_ = false;
    bool outerFitted_ = false; // the frame was known once and the outer size fitted to it
};
