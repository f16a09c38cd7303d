#pragma once

#include <QObject>

class QRegion;
class QTreeView;

// Lets a list paint only the cells an update asked for. Handed a region of several rectangles
// (a few changed cells in different rows), a tree view paints every cell of each row they touch;
// handed the rectangles one at a time, it paints only the cells in each. That is done only where
// no two rectangles touch one row, so no cell and no row's focus frame is drawn twice.
class TRowPaint : public QObject {
    Q_OBJECT
public:
    explicit TRowPaint(QTreeView *view);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool rowsApart(const QRegion &region) const;

    QTreeView *view_;
    QWidget *viewport_;
    bool painting_ = false;
};
