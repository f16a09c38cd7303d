#include "MessageBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLayout>
#include <QScopedValueRollback>
#include <QScreen>
#include <algorithm>

namespace {

// What a title bar needs besides the title: its buttons and the window manager's margins.
constexpr int kTitleBarButtons = 150;

} // namespace

TMessageBox::TMessageBox(QWidget *owner, Icon icon, const QString &title, const QString &text,
                         StandardButtons buttons)
    : QMessageBox(icon, title, QString(), buttons, owner) {
    setTextFormat(Qt::PlainText);
    setText(text);
}

bool TMessageBox::Confirm(QWidget *owner, const QString &text) {
    TMessageBox box(owner, Warning, QStringLiteral("Bestätigen"), text, Yes | No);
    return box.exec() == Yes;
}

void TMessageBox::Error(QWidget *owner, const QString &text, const QString &title) {
    TMessageBox box(owner, Critical, title, text, Ok);
    box.exec();
}

int TMessageBox::TitleWidth(const QString &title, const QScreen *screen) {
    QFont bold = QApplication::font();
    bold.setBold(true);
    const int wanted = QFontMetrics(bold).horizontalAdvance(title) + kTitleBarButtons;
    return screen ? std::min(wanted, screen->availableGeometry().width()) : wanted;
}

bool TMessageBox::event(QEvent *event) {
    const bool handled = QMessageBox::event(event);
    // Qt sizes the box again whenever its texts or layout change; the title's room comes
    // after that.
    if ((event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) &&
        isVisible() && !widening_)
        widenForTitle();
    return handled;
}

void TMessageBox::showEvent(QShowEvent *event) {
    QMessageBox::showEvent(event);
    widenForTitle();
}

void TMessageBox::widenForTitle() {
    const int wanted = TitleWidth(windowTitle(), screen());
    if (width() >= wanted)
        return;
    const QScopedValueRollback<bool> guard(widening_, true);
    QLayout *box = layout();
    const int h = box && box->hasHeightForWidth() ? box->totalHeightForWidth(wanted) : height();
    setFixedSize(wanted, std::max(h, box ? box->totalMinimumSize().height() : h));
}
