#include "WindowManager.h"

#include <QApplication>
#include <QWidget>

void setStayOnTop(QWidget *window, bool onTop) {
    if (!window || window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
        return;
    const QRect geometry = window->geometry();
    const bool visible = window->isVisible();
    // Changing a window flag hides the window; show it again where it was.
    window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    window->setGeometry(geometry);
    if (visible) {
        window->show();
        window->raise();
        window->activateWindow();
    }
}

void minimizeApplication() {
    // Windows and dialogs only: an open menu or tool tip is no window of its own to minimise.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog))
            w->showMinimized();
}
