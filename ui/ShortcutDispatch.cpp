#include "ShortcutDispatch.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QWidget>

#include <functional>

TShortcutDispatch::TShortcutDispatch(QWidget *window, QWidget *menu)
    : QObject(window), window_(window), menu_(menu) {
    // Keys go to the focus widget, wherever it is in the window: only the application sees
    // them all first.
    qApp->installEventFilter(this);
}

TShortcutDispatch::~TShortcutDispatch() {
    qApp->removeEventFilter(this);
}

QAction *TShortcutDispatch::entryFor(const QKeySequence &key) const {
    std::function<QAction *(const QList<QAction *> &)> walk =
        [&](const QList<QAction *> &actions) -> QAction * {
        for (QAction *a : actions) {
            if (QMenu *sub = a->menu()) {
                if (QAction *found = walk(sub->actions()))
                    return found;
            } else if (!a->isSeparator() && a->shortcuts().contains(key)) {
                return a;
            }
        }
        return nullptr;
    };
    return menu_ ? walk(menu_->actions()) : nullptr;
}

bool TShortcutDispatch::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != window_)
        return false;
    auto *ke = static_cast<QKeyEvent *>(event);
    const int k = ke->key();
    if (k == 0 || k == Qt::Key_unknown || k == Qt::Key_Shift || k == Qt::Key_Control ||
        k == Qt::Key_Alt || k == Qt::Key_Meta)
        return false;
    const QKeySequence key(QKeyCombination(ke->modifiers() & ~Qt::KeypadModifier, Qt::Key(k)));
    QAction *entry = entryFor(key);
    if (!entry)
        return false;
    // Accepting the override keeps Qt's own shortcuts out; the key press itself stops here.
    event->accept();
    // A hidden entry reads as disabled, yet its key still works; trigger() ignores only an
    // entry that was disabled on purpose, which swallows its key.
    if (event->type() == QEvent::KeyPress)
        entry->trigger();
    return true;
}
