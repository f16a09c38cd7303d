#pragma once

#include <QObject>
#include <QPointer>

class QAction;
class QKeySequence;
class QWidget;

// Sends each key of a window to the first entry in menu order that carries it, hidden or not:
// Qt would ignore the key of a hidden entry and call two entries with one key ambiguous. A key
// that belongs to an entry never reaches the widget it was typed into; an entry disabled on
// purpose swallows its key.
class TShortcutDispatch : public QObject {
    Q_OBJECT
public:
    // Watches the keys typed into `window` and its children; `menu` (a menu bar or a menu) is
    // walked with its submenus, in order.
    TShortcutDispatch(QWidget *window, QWidget *menu);
    ~TShortcutDispatch() override;

    // The first entry carrying `key`, or nullptr.
    QAction *entryFor(const QKeySequence &key) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *window_;
    QPointer<QWidget> menu_;
};
