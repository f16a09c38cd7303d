/*
 * Shows a row's tool tip once its fresh details have come in. A tool tip event on the viewport
 * stores the cell and the screen position and asks the details keeper about that row, then goes on
 * to the view as usual. When the model reports a change of that row's tip, the stored cell and
 * position are used to show it.
 */
#include "ProcessTips.h"

#include "DetailsKeeper.h"
#include "ProcessModel.h"

#include <QAccessible>
#include <QCursor>
#include <QHelpEvent>
#include <QToolTip>
#include <QTreeView>

TProcessTips::TProcessTips(QTreeView *view, ProcessModel *model, TDetailsKeeper *details)
    : QObject(view), view_(view), viewport_(view->viewport()), model_(model), details_(details) {
    viewport_->installEventFilter(this);
    connect(model_, &QAbstractItemModel::dataChanged, this, &TProcessTips::answered);
    // A view without a model has no selection model yet, and setModel() brings a new one, so the
    // view needs its model before this object is built.
    if (view_->selectionModel())
        connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
                &TProcessTips::currentMoved);
}

void TProcessTips::look(int row) {
    if (details_ && row >= 0 && row < model_->rowCount())
        details_->look(*model_->record(row));
}

void TProcessTips::currentMoved(const QModelIndex &current) {
    if (current.isValid() && QAccessible::isActive())
        look(current.row());
}

bool TProcessTips::eventFilter(QObject *watched, QEvent *event) {
    if (watched == viewport_) {
        if (event->type() == QEvent::ToolTip) {
            const auto *help = static_cast<QHelpEvent *>(event);
            asked_ = view_->indexAt(help->pos());
            at_ = help->globalPos();
            // Before the view reads the tip: it shows what is known until the answer comes.
            if (asked_.isValid())
                look(asked_.row());
        } else if (event->type() == QEvent::Leave) {
            asked_ = QPersistentModelIndex();
        }
    }
    return QObject::eventFilter(watched, event);
}

void TProcessTips::answered(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                            const QList<int> &roles) {
    // An ask for row 4 is answered by a change of rows 3 to 5 that names the tool tip role.
    if (!roles.contains(Qt::ToolTipRole) || !asked_.isValid() || asked_.row() < topLeft.row() ||
        asked_.row() > bottomRight.row())
        return;
    // The pointer may have moved on to another row meanwhile.
    const QModelIndex under = view_->indexAt(viewport_->mapFromGlobal(QCursor::pos()));
    if (!under.isValid() || under.row() != asked_.row())
        return;
    const QString tip = asked_.data(Qt::ToolTipRole).toString();
    // An empty text would make showText() hide the tip.
    if (!tip.isEmpty())
        QToolTip::showText(at_, tip, viewport_, view_->visualRect(asked_));
}
