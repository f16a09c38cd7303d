/*
 * Compares two snapshots of what decides the pixels, one taken before the model's rows change and
 * one after the view's new layout, and asks for repaints only where they differ. The model's
 * signals lead to begin(), which takes the first snapshot and holds updates back; settle() takes
 * the second, ends the hold and repaints. Changes that follow each other before settle() runs
 * share one hold and one comparison.
 */
#include "LayoutPaint.h"

#include "ProcessModel.h"

#include <QEvent>
#include <QHeaderView>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTreeView>

TLayoutPaint::TLayoutPaint(QTreeView *view, ProcessModel *model)
    : QObject(view), view_(view), model_(model), viewport_(view->viewport()),
      headerViewport_(view->header()->viewport()), bar_(view->verticalScrollBar()) {
    for (QObject *o :
         {static_cast<QObject *>(view_), static_cast<QObject *>(viewport_),
          static_cast<QObject *>(view_->header()), static_cast<QObject *>(headerViewport_),
          static_cast<QObject *>(bar_), static_cast<QObject *>(view_->window())})
        o->installEventFilter(this);
    // begin() has to come before the count goes up: it reads the model's old rows and returns at
    // once while a change is counted. So in nested changes only the outermost takes the snapshot.
    const auto starts = [this] {
        begin();
        ++changing_;
    };
    const auto ends = [this] { --changing_; };
    connect(model_, &QAbstractItemModel::rowsAboutToBeInserted, this, starts);
    connect(model_, &QAbstractItemModel::rowsInserted, this, ends);
    connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this, starts);
    connect(model_, &QAbstractItemModel::rowsRemoved, this, ends);
    connect(model_, &QAbstractItemModel::layoutAboutToBeChanged, this, starts);
    connect(model_, &QAbstractItemModel::layoutChanged, this, ends);
    // Anything else the model does is left to the view as it is.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // A reset starts no hold. If one is already running, the flag makes settle() repaint
        // everything; the next begin() that holds clears it.
        everything_ = true;
        ++changing_;
    });
    connect(model_, &QAbstractItemModel::modelReset, this, ends);
    connect(model_, &QAbstractItemModel::columnsAboutToBeInserted, this,
            [this] { everything_ = true; });
    connect(model_, &QAbstractItemModel::columnsAboutToBeRemoved, this,
            [this] { everything_ = true; });
}

// While a hold runs, before_ must stay the state last left on screen, so further changes do not
// replace it.
void TLayoutPaint::begin() {
    if (holding_ || changing_ > 0)
        return;
    // Rows of one height, no children on the viewport (they would be moved by a scroll that
    // the held viewport skips): otherwise the view paints as it does.
    if (!viewport_->isVisible() || !viewport_->updatesEnabled() ||
        !headerViewport_->updatesEnabled() || !view_->uniformRowHeights() ||
        !viewport_->children().isEmpty())
        return;
    before_ = shown();
    // No row or no measured height: there is nothing to compare by, and the view paints by itself.
    if (before_.frame.rowHeight <= 0)
        return;
    everything_ = false;
    hold(true);
    QMetaObject::invokeMethod(this, &TLayoutPaint::settle, Qt::QueuedConnection);
}

// Qt drops an update() on a widget whose updates are disabled, it does not save it for later.
// Whatever the view asks for during the hold is lost, so settle() has to ask again for all that
// changed.
void TLayoutPaint::hold(bool held) {
    holding_ = held;
    // Not setUpdatesEnabled: enabling again would repaint all. A parent that has updates
    // disabled meanwhile keeps them disabled.
    viewport_->setAttribute(Qt::WA_UpdatesDisabled, held || !view_->updatesEnabled());
    headerViewport_->setAttribute(Qt::WA_UpdatesDisabled,
                                  held || !view_->header()->updatesEnabled());
    bar_->setAttribute(Qt::WA_UpdatesDisabled, held || !view_->updatesEnabled());
}

// Settles before the event is passed on. settling_ keeps out the events that settle() itself
// causes; a paint outside a hold is used to learn the row height.
bool TLayoutPaint::eventFilter(QObject *watched, QEvent *event) {
    // Whatever reaches the list meets it as it is laid out and takes its updates.
    if (holding_ && !settling_ && changing_ == 0)
        settle();
    else if (watched == viewport_ && event->type() == QEvent::Paint && !holding_)
        measureRow();
    return QObject::eventFilter(watched, event);
}

void TLayoutPaint::settle() {
    if (!holding_ || settling_)
        return;
    // The event loop ran in the middle of a change: the rows cannot be read yet, so the call is
    // queued again.
    if (changing_ > 0) {
        QMetaObject::invokeMethod(this, &TLayoutPaint::settle, Qt::QueuedConnection);
        return;
    }
    const QScopedValueRollback<bool> guard(settling_, true);
    // Runs the layout the view put off, while the viewport and header are held.
    view_->indexAt(QPoint(0, 0));
    // The order matters: the snapshot follows the layout, and the hold ends before the first
    // update() below, which would otherwise be dropped.
    const Shown after = shown();
    hold(false);
    if (everything_ || !(after.bar == before_.bar))
        bar_->update();
    if (everything_ || !(after.frame == before_.frame) ||
        after.places.size() != before_.places.size()) {
        viewport_->update();
        headerViewport_->update();
    } else {
        // With equal frames, place i lies at the same height in both snapshots: with rowTop -5 and
        // rows of 20 pixels, place 2 starts at -5 + 2 * 20 = 35.
        for (std::size_t i = 0; i < after.places.size(); ++i)
            repaintChanged(after.frame.rowTop + static_cast<int>(i) * after.frame.rowHeight,
                           before_.places[i], after.places[i]);
    }
    // Lets go of the process records the snapshot shares.
    before_ = {};
}

// The same record pointer counts as unchanged content, without a look at the cells; two empty
// places are equal this way too.
void TLayoutPaint::repaintChanged(int top, const Slot &was, const Slot &is) {
    if (was.record == is.record && was.selected == is.selected && was.current == is.current)
        return;
    const int height = before_.frame.rowHeight;
    // Another process, or another selection or focus frame: the whole row.
    if (!was.record || !is.record || was.record->Key() != is.record->Key() ||
        was.selected != is.selected || was.current != is.current) {
        viewport_->update(0, top, viewport_->width(), height);
        return;
    }
    // The same process: only the cells that read otherwise.
    const QHeaderView *header = view_->header();
    for (int c = 0; c < ProcessModel::ColumnCount; ++c)
        if (!ProcessColumns[static_cast<std::size_t>(c)].Same(*was.record, *is.record))
            viewport_->update(header->sectionViewportPosition(c), top, header->sectionSize(c),
                              height);
}

TLayoutPaint::Bar TLayoutPaint::barShown() const {
    Bar b;
    b.visible = bar_->isVisible();
    b.enabled = bar_->isEnabled();
    b.size = bar_->size();
    b.scrolls = bar_->maximum() > bar_->minimum();
    b.atMinimum = bar_->value() <= bar_->minimum();
    b.atMaximum = bar_->value() >= bar_->maximum();
    // The slider where the style puts it, from the option the bar paints with.
    QStyleOptionSlider option;
    option.initFrom(bar_);
    option.subControls = QStyle::SC_All;
    option.orientation = bar_->orientation();
    if (option.orientation == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    option.minimum = bar_->minimum();
    option.maximum = bar_->maximum();
    option.sliderPosition = bar_->sliderPosition();
    option.sliderValue = bar_->value();
    option.singleStep = bar_->singleStep();
    option.pageStep = bar_->pageStep();
    option.upsideDown = bar_->invertedAppearance();
    // The rectangle is in whole pixels, so a small change of the range can leave it equal and the
    // bar unpainted.
    b.slider = bar_->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                             QStyle::SC_ScrollBarSlider, bar_);
    return b;
}

// Keeps the last height when no row is found at the top, so that shown() can still work while the
// view has forgotten its rows.
void TLayoutPaint::measureRow() const {
    const QModelIndex any = view_->indexAt(QPoint(0, 0));
    if (any.isValid())
        rowHeight_ = view_->visualRect(any).height();
}

TLayoutPaint::Shown TLayoutPaint::shown() const {
    Shown s;
    const QHeaderView *header = view_->header();
    Frame &f = s.frame;
    f.viewport = viewport_->size();
    f.headerViewport = header->isVisible() ? headerViewport_->size() : QSize();
    f.horizontal = view_->horizontalScrollBar()->value();
    f.headerOffset = header->offset();
    f.sortSection = header->isSortIndicatorShown() ? header->sortIndicatorSection() : -1;
    f.sortOrder = static_cast<int>(header->sortIndicatorOrder());
    f.focus = view_->hasFocus();
    f.active = view_->isActiveWindow();
    for (int c = 0; c < header->count(); ++c)
        f.sections << (header->isSectionHidden(c) ? -1 : header->sectionViewportPosition(c))
                   << header->sectionSize(c);
    s.bar = barShown();
    // From the scroll bar and the height of a row: the view forgets its rows as they are removed.
    measureRow();
    // The row height stays 0 and there are no places. When the last row goes, the frames therefore
    // differ and settle() repaints all.
    if (rowHeight_ <= 0 || model_->rowCount() == 0)
        return s;
    f.rowHeight = rowHeight_;
    const int value = view_->verticalScrollBar()->value();
    const bool perPixel = view_->verticalScrollMode() == QAbstractItemView::ScrollPerPixel;
    // Scrolling per pixel with value 45 and rows of 20: the top row is 2 and starts at -5. Per
    // item, the value is the row itself.
    const int topRow = perPixel ? value / rowHeight_ : value;
    f.rowTop = perPixel ? -(value % rowHeight_) : 0;
    const QItemSelectionModel *selection = view_->selectionModel();
    const int current = view_->currentIndex().row();
    const int rows = model_->rowCount();
    // Runs to the bottom of the viewport, past the last row: places below it keep a null record,
    // so a row that vanishes there is seen as a difference.
    for (int y = f.rowTop, r = topRow; y < f.viewport.height(); y += f.rowHeight, ++r) {
        Slot slot;
        if (r < rows) {
            slot.record = model_->record(r);
            slot.selected = selection && selection->isRowSelected(r, {});
            slot.current = r == current;
        }
        s.places.push_back(std::move(slot));
    }
    return s;
}
