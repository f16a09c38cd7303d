#pragma once

#include <QObject>
#include <QRect>
#include <QSize>
#include <QVector>

#include <memory>
#include <vector>

class ProcessModel;
class QScrollBar;
class QTreeView;
class TProcess;

// Keeps rows that come, go or move off screen from repainting the list. A tree view answers
// every insert, removal and sort with a new layout that repaints its whole viewport, header and
// scroll bar, although the visible rows mostly show what they showed. From the first such change
// until the layout is done (at the next turn of the event loop, or before any event reaches the
// list, whichever is first) the viewport, the header and the vertical scroll bar take no
// updates; then only the rows that show otherwise than before are repainted, the scroll bar
// where its slider or arrows moved, and all of it when anything else moved.
class TLayoutPaint : public QObject {
    Q_OBJECT
public:
    TLayoutPaint(QTreeView *view, ProcessModel *model);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What decides the pixels of one row's place on screen.
    struct Slot {
        std::shared_ptr<const TProcess> record; // null: no row there
        bool selected = false;
        bool current = false;
    };
    // What decides the pixels of the viewport and header besides the rows.
    struct Frame {
        QSize viewport;
        QSize headerViewport;
        int rowTop = 0;
        int rowHeight = 0;
        int horizontal = 0;
        int headerOffset = 0;
        int sortSection = -1;
        int sortOrder = 0;
        bool focus = false;
        bool active = false;
        QVector<int> sections; // position and size of each column
        bool operator==(const Frame &) const = default;
    };
    // What decides the pixels of the vertical scroll bar: a row more or less among many moves
    // neither its slider nor its arrows.
    struct Bar {
        bool visible = false;
        bool enabled = false;
        QSize size;
        QRect slider;
        bool scrolls = false;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Bar &) const = default;
    };
    struct Shown {
        Frame frame;
        Bar bar;
        std::vector<Slot> places;
    };

    void begin();
    void settle();
    void hold(bool held);
    Shown shown() const;
    Bar barShown() const;
    // The height of a row, while the view knows its rows.
    void measureRow() const;
    // Repaints what differs between two states of the row place at `top`.
    void repaintChanged(int top, const Slot &was, const Slot &is);

    QTreeView *view_;
    ProcessModel *model_;
    QWidget *viewport_;
    QWidget *headerViewport_;
    QScrollBar *bar_;
    Shown before_;
    bool holding_ = false;
    bool settling_ = false;
    int changing_ = 0; // inside a change of the model's rows, which are then not to be read
    bool everything_ = false;
    mutable int rowHeight_ = 0;
};
