#include "NameColumnFit.h"

#include <QEvent>
#include <QHeaderView>
#include <QScopedValueRollback>
#include <QTreeView>
#include <algorithm>

TNameColumnFit::TNameColumnFit(QTreeView *view, int column)
    : QObject(view), view_(view), viewport_(view->viewport()), column_(column) {
    viewport_->installEventFilter(this);
    connect(view_->header(), &QHeaderView::sectionResized, this, &TNameColumnFit::sectionResized);
}

int TNameColumnFit::visibleWidth() const {
    return viewport_->width();
}

bool TNameColumnFit::eventFilter(QObject *watched, QEvent *event) {
    if (watched == viewport_) {
        if (event->type() == QEvent::Paint && reference_ < 0) {
            // The start: the widths of the definition at the window's first size, once the
            // layouts have placed the list (they have by its first paint).
            base_ = view_->columnWidth(column_);
            reference_ = visibleWidth();
        } else if (event->type() == QEvent::Resize) {
            apply();
        }
    }
    return QObject::eventFilter(watched, event);
}

void TNameColumnFit::apply() {
    if (reference_ < 0)
        return;
    const int width = base_ + std::max(0, visibleWidth() - reference_);
    if (view_->columnWidth(column_) == width)
        return;
    const QScopedValueRollback<bool> guard(applying_, true);
    view_->setColumnWidth(column_, width);
}

void TNameColumnFit::sectionResized(int logical, int, int newSize) {
    if (logical != column_ || applying_ || reference_ < 0)
        return;
    // The user's width counts from the list's width at that moment.
    base_ = newSize;
    reference_ = visibleWidth();
}
