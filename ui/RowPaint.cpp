#include "RowPaint.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QScopedValueRollback>
#include <QTreeView>
#include <climits>

TRowPaint::TRowPaint(QTreeView *view) : QObject(view), view_(view), viewport_(view->viewport()) {
    viewport_->installEventFilter(this);
}

bool TRowPaint::eventFilter(QObject *watched, QEvent *event) {
    if (watched != viewport_ || event->type() != QEvent::Paint || painting_)
        return QObject::eventFilter(watched, event);
    const QRegion region = static_cast<QPaintEvent *>(event)->region();
    if (region.rectCount() < 2 || !rowsApart(region))
        return QObject::eventFilter(watched, event);
    // Still inside the viewport's paint: its background is filled and its painter may begin.
    const QScopedValueRollback<bool> guard(painting_, true);
    for (const QRect &rect : region) {
        QPaintEvent part(rect);
        QCoreApplication::sendEvent(viewport_, &part);
    }
    return true;
}

bool TRowPaint::rowsApart(const QRegion &region) const {
    if (!view_->uniformRowHeights())
        return false;
    const QRect top = view_->visualRect(view_->indexAt(QPoint(0, 0)));
    if (top.height() <= 0 || top.top() > 0)
        return false;
    const auto row = [&](int y) { return (y - top.top()) / top.height(); };
    // A region's rectangles come top to bottom; those side by side share their rows.
    int last = INT_MIN;
    for (const QRect &rect : region) {
        if (row(rect.top()) <= last)
            return false;
        last = row(rect.bottom());
    }
    return true;
}
