#pragma once

#include <QObject>

class QTreeView;

// Gives the room a widened list gains to its name column: the column is its base width (its
// start width, or the width the user last dragged it to) plus what the list's visible width
// has gained since then, never less than the base. A narrowed list scrolls as before.
class TNameColumnFit : public QObject {
    Q_OBJECT
public:
    TNameColumnFit(QTreeView *view, int column);

    int Base() const { return base_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply();
    void sectionResized(int logical, int oldSize, int newSize);
    int visibleWidth() const;

    QTreeView *view_;
    // Kept: the view is half gone when its viewport's last events come.
    QWidget *viewport_;
    int column_;
    int base_ = 0;
    int reference_ = -1; // visible width when the base was set; -1 before the list is first painted
    bool applying_ = false;
};
