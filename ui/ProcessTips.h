#pragma once

#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>

class ProcessModel;
class QTreeView;
class TDetailsKeeper;

// The tool tip of a row of the process list. Who a process is is read again on each hover, so
// the answer comes after the view showed the last one (or nothing); it shows then, as long as
// the pointer is still over that row. With an assistive technology running, moving to a row is
// a new ask for its description as well.
class TProcessTips : public QObject {
    Q_OBJECT
public:
    TProcessTips(QTreeView *view, ProcessModel *model, TDetailsKeeper *details);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void currentMoved(const QModelIndex &current);
    void look(int row);
    void answered(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                  const QList<int> &roles);

    QTreeView *view_;
    // Kept: the view is half gone when its viewport's last events come.
    QWidget *viewport_;
    ProcessModel *model_;
    QPointer<TDetailsKeeper> details_;
    QPersistentModelIndex asked_; // the cell a tip was last asked for
    QPoint at_;                   // where, on the screen
};
