#include "Unit1.h"

#include "Execute.h"
#include "Info.h"
#include "LayoutPaint.h"
#include "ListDelegate.h"
#include "MessageBox.h"
#include "NameColumnFit.h"
#include "ProcessTips.h"
#include "ProcessViewAccessible.h"
#include "RoomKeeper.h"
#include "RowPaint.h"
#include "ShortcutDispatch.h"
#include "ShownText.h"
#include "WindowFont.h"
#include "WindowManager.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QWindow>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr QSize kOuterSize(463, 508);
constexpr QPoint kPosition(297, 134);

// Keeps the process shown at the top of a scrolled list at the top while rows come, go and
// move; a list scrolled to its start stays at its start.
class TopRowKeeper {
public:
    TopRowKeeper(QTreeView *view, const ProcessModel *model) : view_(view), model_(model) {
        if (view_->verticalScrollBar()->value() == 0)
            return;
        const QModelIndex top = view_->indexAt(QPoint(0, 0));
        if (top.isValid()) {
            pid_ = model_->record(top.row())->PID;
            row_ = top.row();
        }
    }
    ~TopRowKeeper() {
        if (row_ < 0)
            return;
        const int row = model_->rowOf(pid_);
        if (row >= 0 && row != row_)
            view_->scrollTo(model_->index(row, 0), QAbstractItemView::PositionAtTop);
    }
    TopRowKeeper(const TopRowKeeper &) = delete;
    TopRowKeeper &operator=(const TopRowKeeper &) = delete;

private:
    QTreeView *view_;
    const ProcessModel *model_;
    int32_t pid_ = 0;
    int row_ = -1;
};

} // namespace

void TUpdateTimer::SetInterval(int ms) {
    if (ms == interval_)
        return;
    interval_ = ms;
    if (ms == 0)
        stop();
    else
        start(ms);
}

TForm1::TForm1(std::shared_ptr<platform::ProcessTable> table, Reads reads, QWidget *parent)
    : QMainWindow(parent), reader_(std::make_unique<SnapshotReader>(std::move(table))),
      room_(std::make_unique<TRoomKeeper>([this] { reader_->makeRoom(); })) {
    // Before the children are made, so that they take it as they are made, not all again after.
    setFont(windowFont());
    setupUi(this);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    move(kPosition);
    resize(kOuterSize);

    setUpProcessView();
    setUpDetails();
    setUpTaskView();
    setUpMenus();
    connectCommands();
    watchRows();
    setUpTimer();

    ProcessBottomPnl->installEventFilter(this);
    TaskBottomPnl->installEventFilter(this);
    new TShortcutDispatch(this, MainMenu);

    FormCreate();

    if (reads == Reads::InBackground)
        reader_->start();
}

void TForm1::setUpProcessView() {
    model_ = new ProcessModel(this);
    ProcessView->setModel(model_);
    // Every row is one line of the same font. Without this the view asks the rows above the
    // visible ones for their heights again after inserts, removals and sorts.
    ProcessView->setUniformRowHeights(true);
    QHeaderView *header = ProcessView->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setStretchLastSection(false);
    for (int c = 0; c < ProcessModel::ColumnCount; ++c)
        ProcessView->setColumnWidth(c, ProcessColumns[static_cast<std::size_t>(c)].Width);
    new TNameColumnFit(ProcessView, ProcessModel::NameColumn);
    new TRowPaint(ProcessView);
    new TLayoutPaint(ProcessView, model_);
    ProcessView->setItemDelegate(new TListDelegate(ProcessView));
    TProcessViewAccessible::Install(ProcessView);
}

void TForm1::setUpDetails() {
    // Who a process is, read by the reader when a tip, a description or the confirmation asks.
    details_ =
        std::make_unique<TDetailsKeeper>([reader = reader_.get()](platform::ProcessKey process) {
            return reader->requestDetails(process);
        });
    connect(reader_.get(), &SnapshotReader::detailsRead, details_.get(), &TDetailsKeeper::answer);
    model_->SetDetailsKeeper(details_.get());
    connect(reader_.get(), &SnapshotReader::changesRead, this, &TForm1::changesRead);
    new TProcessTips(ProcessView, model_, details_.get());
}

void TForm1::setUpTaskView() {
    TaskView->setColumnWidth(0, 230);
    TaskView->setColumnWidth(1, 167);
    TaskView->header()->setStretchLastSection(false);
}

void TForm1::setUpMenus() {
    N2 = new QAction(this);
    N2->setObjectName(QStringLiteral("N2"));
    N2->setSeparator(true);
    FileMenu->insertAction(FileQuitItem, N2);

    ProcessMenu = new QMenu(this);
    ProcessMenu->setObjectName(QStringLiteral("ProcessMenu"));
    ProcessMenu->addAction(ProcessFinalizeItem);
    TaskMenu = new QMenu(this);
    TaskMenu->setObjectName(QStringLiteral("TaskMenu"));
    N1 = new QAction(this);
    N1->setObjectName(QStringLiteral("N1"));
    N1->setSeparator(true);
    N1->setEnabled(false);
    TaskMenu->addActions({TaskTurnToItem, TaskBringToFrontItem, N1, TaskFinalizeItem});
    TaskMenu->setDefaultAction(TaskTurnToItem);
    connect(ProcessView, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        ProcessMenu->popup(ProcessView->viewport()->mapToGlobal(pos));
    });
    connect(TaskView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { TaskMenu->popup(TaskView->viewport()->mapToGlobal(pos)); });
}

void TForm1::connectCommands() {
    // The window's definition binds the "Anwendungen" page's two buttons and its end entry to
    // the process end as well. They stay disabled: nothing on that page is ever filled.
    for (QPushButton *b : {FinalizeProcessBtn, FinalizeTaskBtn, BringToFrontBtn})
        connect(b, &QPushButton::clicked, this, &TForm1::FinalizeProcessBtnClick);
    for (QAction *a : {FileFinalizeProcessItem, ProcessFinalizeItem, TaskFinalizeItem})
        connect(a, &QAction::triggered, this, &TForm1::FinalizeProcessBtnClick);
    connect(ExecuteBtn, &QPushButton::clicked, this, &TForm1::ExecuteBtnClick);
    connect(FileExecuteItem, &QAction::triggered, this, &TForm1::ExecuteBtnClick);
    connect(FileQuitItem, &QAction::triggered, this, &TForm1::FileQuitItemClick);
    connect(OptionsMinimizeAfterExecutingItem, &QAction::triggered, this,
            &TForm1::OptionsMinimizeAfterExecutingItemClick);
    connect(OptionsAlwaysOnTopItem, &QAction::triggered, this,
            &TForm1::OptionsAlwaysOnTopItemClick);
    connect(OptionsHideWhenIsMinimizedItem, &QAction::triggered, this,
            &TForm1::OptionsHideWhenIsMinimizedItemClick);
    connect(ViewUpdateItem, &QAction::triggered, this, &TForm1::ViewUpdateItemClick);
    for (QAction *a : {ViewUpdateTimeHighItem, ViewUpdateTimeNormalItem, ViewUpdateTimeLowItem,
                       ViewUpdateTimeStoppedItem})
        connect(a, &QAction::triggered, this, [this, a] { ViewUpdateTimeClick(a); });
    connect(HelpInfoItem, &QAction::triggered, this, &TForm1::HelpInfoItemClick);
    connect(PageControl, &QTabWidget::currentChanged, this, &TForm1::PageControlChange);
    connect(ProcessView->header(), &QHeaderView::sectionClicked, this,
            &TForm1::ProcessViewColumnClick);
}

void TForm1::watchRows() {
    // Every change of a row of either list, its selection included.
    for (QAbstractItemView *view : {static_cast<QAbstractItemView *>(ProcessView),
                                    static_cast<QAbstractItemView *>(TaskView)}) {
        QAbstractItemModel *m = view->model();
        connect(m, &QAbstractItemModel::dataChanged, this, &TForm1::rowsChanged);
        connect(m, &QAbstractItemModel::rowsInserted, this, &TForm1::rowsChanged);
        connect(m, &QAbstractItemModel::rowsRemoved, this, &TForm1::rowsChanged);
        connect(m, &QAbstractItemModel::layoutChanged, this, &TForm1::rowsChanged);
        connect(m, &QAbstractItemModel::modelReset, this, &TForm1::rowsChanged);
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &TForm1::rowsChanged);
    }
}

void TForm1::setUpTimer() {
    UpdateTime = new TUpdateTimer(this);
    UpdateTime->setObjectName(QStringLiteral("UpdateTime"));
    connect(UpdateTime, &QTimer::timeout, this, &TForm1::UpdateTimeTimer);
    UpdateTime->SetInterval(1000);
}

TForm1::~TForm1() {
    reader_->stop();
    // Children send signals while they are torn down; no handler may run on a half-gone window.
    for (QObject *child : findChildren<QObject *>())
        child->disconnect(this);
}

void TForm1::FormCreate() {
    // The task bar shows "Wendrix" from this window's own title and the desktop file name. No
    // application display name: Qt would append it to every other window's title.
    SortColumn = ProcessModel::PidColumn;
    SortAscending = true;
    ProcessView->header()->setSortIndicator(SortColumn, Qt::AscendingOrder);
    UpdateProcessView();
    FormResize();
}

void TForm1::FormResize() {
    const int y = FinalizeProcessBtn->y();
    FinalizeProcessBtn->move(ProcessBottomPnl->width() - FinalizeProcessBtn->width() - 10, y);
    FileFinalizeProcessItem->setVisible(PageControl->currentWidget() == ProcessesTab);
    FileFinalizeTaskItem->setVisible(PageControl->currentWidget() == TasksTab);
    FileBringToFrontItem->setVisible(PageControl->currentWidget() == TasksTab);
    FinalizeTaskBtn->move(TaskBottomPnl->width() - FinalizeTaskBtn->width() - 10, y);
    BringToFrontBtn->move(FinalizeTaskBtn->x() - BringToFrontBtn->width() - 5, y);
    ExecuteBtn->move(BringToFrontBtn->x() - ExecuteBtn->width() - 5, y);
}

void TForm1::PageControlChange() {
    FormResize();
    if (processesPageActive())
        requestProcessView(true);
}

bool TForm1::processesPageActive() const {
    return PageControl->currentWidget() == ProcessesTab;
}

void TForm1::UpdateProcessView() {
    // What is read must be merged: no read inside a merge.
    if (refreshing_)
        return;
    mergeChanges(reader_->readNow());
}

void TForm1::requestProcessView(bool fresh) {
    reader_->refresh(fresh ? SnapshotReader::Refresh::Fresh : SnapshotReader::Refresh::Tick);
}

void TForm1::changesRead() {
    // A merge never hands control to the event loop, so it cannot run inside itself; should a
    // signal handler ever ask for one, the finding waits until the merge is done.
    if (refreshing_) {
        QMetaObject::invokeMethod(this, &TForm1::changesRead, Qt::QueuedConnection);
        return;
    }
    if (const auto changes = reader_->take())
        mergeChanges(*changes);
}

void TForm1::mergeChanges(const TProcessChanges &changes) {
    // Nothing changed: no signal, no text, no paint.
    if (changes.Empty())
        return;
    {
        QScopedValueRollback<bool> guard(refreshing_, true);
        rowsChanged_ = false;
        const TopRowKeeper keeper(ProcessView, model_);
        if (model_->merge(changes))
            sortProcessView(true);
    }
    // Once for the whole merge rather than once per changed row.
    if (rowsChanged_)
        ProcessViewChange();
}

void TForm1::sortProcessView(bool afterMerge) {
    model_->sortRows(
        [this](const TProcess &a, const TProcess &b) { return ProcessViewCompare(a, b); },
        afterMerge);
}

int TForm1::ProcessViewCompare(const TProcess &Item1, const TProcess &Item2) const {
    int result =
        SortColumn < ProcessColumns.size() ? ProcessColumns[SortColumn].Compare(Item1, Item2) : 0;
    if (result == 0)
        result = CompareNumbers(Item1.PID, Item2.PID);
    return SortAscending ? result : -result;
}

void TForm1::ProcessViewColumnClick(int column) {
    const QString caption = model_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    uint8_t key = SortColumn;
    for (uint8_t k = 0; k < ProcessModel::ColumnCount; ++k)
        if (caption == QString::fromUtf8(ProcessColumns[k].Caption))
            key = k;
    SortAscending = key == SortColumn ? !SortAscending : true;
    SortColumn = key;
    ProcessView->header()->setSortIndicator(SortColumn, SortAscending ? Qt::AscendingOrder
                                                                      : Qt::DescendingOrder);
    const TopRowKeeper keeper(ProcessView, model_);
    sortProcessView();
}

int TForm1::selectedProcessCount() const {
    return static_cast<int>(ProcessView->selectionModel()->selectedRows().size());
}

void TForm1::rowsChanged() {
    if (refreshing_)
        rowsChanged_ = true;
    else
        ProcessViewChange();
}

void TForm1::ProcessViewChange() {
    const int n = selectedProcessCount();
    const QString caption =
        n >= 2 ? QStringLiteral("Prozesse beenden") : QStringLiteral("Prozess beenden");
    if (n >= 1)
        FinalizeProcessBtn->setText(caption);
    FinalizeProcessBtn->setEnabled(n >= 1);
    for (QAction *a : {ProcessFinalizeItem, FileFinalizeProcessItem}) {
        a->setText(caption);
        a->setEnabled(n >= 1);
    }
}

namespace {

// Who the processes of `rows` are, one line each, at most ten, for the confirmation. The box
// keeps its size while open, so every line is there before it shows: read afresh on the
// reader's thread, and waited for 200 ms at most, without the window's thread ever waiting
// for the table.
QStringList whoLines(TDetailsKeeper &details, const ProcessModel &model,
                     const std::vector<int> &rows) {
    constexpr std::size_t kLines = 10;
    std::vector<std::shared_ptr<TProcess>> records;
    for (std::size_t i = 0; i < std::min(rows.size(), kLines); ++i)
        records.push_back(model.record(rows[i]));
    const auto answers = details.readAfresh(records, 200);
    QStringList lines;
    for (std::size_t i = 0; i < records.size(); ++i)
        lines << TDetailsKeeper::line(answers[i] ? &*answers[i] : nullptr, *records[i]);
    if (rows.size() > records.size())
        lines << QStringLiteral("\u2026 und ") + QString::number(rows.size() - records.size()) +
                     QStringLiteral(" weitere");
    return lines;
}

} // namespace

void TForm1::FinalizeProcessBtnClick() {
    const std::vector<int> rows = selectedProcessRows();
    if (rows.empty())
        return;
    // Before the details for the box are read, and the box shows.
    room_->MakeRoom();
    // Only the processes the user was asked about may end, not others that took their PIDs.
    std::set<platform::ProcessKey> asked;
    for (int row : rows)
        asked.insert(model_->record(row)->Key());
    if (!confirmEnd(rows))
        return;
    // The rows as they are now: refreshes went on while the box was open. For one process,
    // the first selected row is the one it asked about, if any still is.
    std::vector<int> now = selectedProcessRows();
    if (rows.size() == 1 && now.size() > 1)
        now.resize(1);
    reportEndFailures(rows.size(), endProcesses(now, asked));
}

std::vector<int> TForm1::selectedProcessRows() const {
    std::vector<int> rows;
    for (const QModelIndex &i : ProcessView->selectionModel()->selectedRows())
        rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

bool TForm1::confirmEnd(const std::vector<int> &rows) {
    const std::size_t n = rows.size();
    // The table gives names sanitized, and the box shows them as plain text.
    const QString question =
        n > 1 ? QStringLiteral("Sind Sie sicher, dass sie diese ") + QString::number(n) +
                    QStringLiteral(" Prozesse beenden möchten?")
              : QStringLiteral("Sind Sie sicher, dass sie den Prozess \"") +
                    shownText::shortened(model_->index(rows.front(), 0).data().toString()) +
                    QStringLiteral("\" beenden möchten?");
    // The end is SIGKILL: nothing gets the chance to save its work.
    const QString note =
        n > 1 ? QStringLiteral("Die Prozesse werden sofort beendet; ungespeicherte Daten gehen "
                               "verloren.")
              : QStringLiteral("Der Prozess wird sofort beendet; ungespeicherte Daten gehen "
                               "verloren.");
    // Which process: two of one name look alike in the question.
    return TMessageBox::Confirm(this, question, whoLines(*details_, *model_, rows), note);
}

int TForm1::endProcesses(const std::vector<int> &rows,
                         const std::set<platform::ProcessKey> &asked) const {
    int failures = 0;
    for (int row : rows) {
        const std::shared_ptr<TProcess> &record = model_->record(row);
        if (asked.count(record->Key()) && !record->Terminate())
            ++failures;
    }
    return failures;
}

void TForm1::reportEndFailures(std::size_t asked, int failures) {
    if (failures == 0)
        return;
    if (asked == 1)
        TMessageBox::Error(this, QStringLiteral("Der Prozess konnte nicht beendet werden."),
                           QStringLiteral("Fehler beim Beenden vom Prozess"));
    else if (failures == 1)
        TMessageBox::Error(this, QStringLiteral("Ein Prozess konnte nicht beendet werden."),
                           QStringLiteral("Fehler beim Beenden von Prozessen"));
    else
        TMessageBox::Error(this,
                           QString::number(failures) + QStringLiteral(" Prozesse konnten ") +
                               QStringLiteral("nicht beendet werden."),
                           QStringLiteral("Fehler beim Beenden von Prozessen"));
}

void TForm1::UseDialogs(TInfoForm *info, TExecuteForm *execute) {
    InfoForm = info;
    if (ExecuteForm)
        disconnect(ExecuteForm, nullptr, this, nullptr);
    ExecuteForm = execute;
    // The option is this window's; the dialog only tells that something was started.
    if (ExecuteForm)
        connect(ExecuteForm, &TExecuteForm::launched, this, [this] {
            if (OptionsMinimizeAfterExecutingItem->isChecked())
                minimizeApplication();
        });
}

void TForm1::ExecuteBtnClick() {
    if (ExecuteForm)
        ExecuteForm->exec();
}

void TForm1::HelpInfoItemClick() {
    if (InfoForm)
        InfoForm->exec();
}

void TForm1::FileQuitItemClick() {
    close();
}

// A checkable entry turns its own check mark. The first option is read when the run dialog
// has started something; nothing reads the second.
void TForm1::OptionsMinimizeAfterExecutingItemClick() {}

void TForm1::OptionsHideWhenIsMinimizedItemClick() {}

void TForm1::OptionsAlwaysOnTopItemClick() {
    setStayOnTop(this, OptionsAlwaysOnTopItem->isChecked());
}

void TForm1::UpdateTimeTimer() {
    // Whatever the page: descriptors may have run short since the last tick. A read makes room
    // at its start, so the window's thread asks only where nothing is read.
    if (processesPageActive()) {
        room_->MadeByRead();
        requestProcessView(false);
    } else {
        room_->MakeRoom();
    }
}

void TForm1::ViewUpdateItemClick() {
    if (processesPageActive())
        requestProcessView(true);
}

void TForm1::ViewUpdateTimeClick(QAction *Sender) {
    static const struct {
        QAction *TForm1::*entry;
        int interval;
    } speeds[] = {{&TForm1::ViewUpdateTimeHighItem, 300},
                  {&TForm1::ViewUpdateTimeNormalItem, 1000},
                  {&TForm1::ViewUpdateTimeLowItem, 2000},
                  {&TForm1::ViewUpdateTimeStoppedItem, 0}};
    const int tag = Sender ? Sender->property("tag").toInt() : 0;
    if (tag < 1 || tag > static_cast<int>(std::size(speeds)))
        return;
    (this->*speeds[tag - 1].entry)->setChecked(true);
    UpdateTime->SetInterval(speeds[tag - 1].interval);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::Resize &&
        (watched == ProcessBottomPnl || watched == TaskBottomPnl))
        FormResize();
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::resizeEvent(QResizeEvent *event) {
    QMainWindow::resizeEvent(event);
    fitOuterSize();
    FormResize();
}

void TForm1::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    // A Wayland client's frame exists only once the window is shown.
    QTimer::singleShot(0, this, &TForm1::fitOuterSize);
    fitOuterSize();
    FormResize();
}

void TForm1::moveEvent(QMoveEvent *event) {
    QMainWindow::moveEvent(event);
    fitOuterSize();
}

// The definition gives the outer size, frame included. An X11 window manager tells the frame
// some time after the show, with a move or resize of the window; fit the size once, when the
// margins are first known, so that a size the user gives later stays.
void TForm1::fitOuterSize() {
    if (!shown_ || outerFitted_)
        return;
    const QMargins m = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (m.isNull())
        return;
    outerFitted_ = true;
    resize(kOuterSize.shrunkBy(m));
}
