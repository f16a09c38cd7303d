#include "MessageBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QScopedValueRollback>
#include <QScreen>
#include <algorithm>

namespace {

// What a title bar needs besides the title: its buttons and the window manager's margins.
constexpr int kTitleBarButtons = 150;
// Room for the window manager's frame and title bar before it has framed the box.
constexpr int kFrameGuess = 40;

} // namespace

TMessageBox::TMessageBox(QWidget *owner, Icon icon, const QString &title, const QString &text,
                         StandardButtons buttons)
    : QMessageBox(icon, title, QString(), buttons, owner) {
    setTextFormat(Qt::PlainText);
    setText(text);
}

bool TMessageBox::Confirm(QWidget *owner, const QString &text, const QString &informative) {
    TMessageBox box(owner, Warning, QStringLiteral("Bestätigen"), text, Yes | No);
    if (!informative.isEmpty())
        box.SetInformative(informative);
    return box.exec() == Yes;
}

void TMessageBox::SetInformative(const QString &text) {
    setInformativeText(text);
    // Qt guesses the format of this one by itself; a command line may look like markup.
    for (QLabel *label : findChildren<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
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
        isVisible() && !widening_) {
        widenForTitle();
        fitScreen();
    }
    return handled;
}

void TMessageBox::showEvent(QShowEvent *event) {
    QMessageBox::showEvent(event);
    widenForTitle();
    fitScreen();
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

void TMessageBox::fitScreen() {
    const QScreen *shownOn = screen();
    QLayout *box = layout();
    if (!shownOn || !box)
        return;
    const QScopedValueRollback<bool> guard(widening_, true);
    const QRect free = shownOn->availableGeometry();
    const int frameWidth = std::max(0, frameGeometry().width() - width());
    int frameHeight = frameGeometry().height() - height();
    if (frameHeight <= 0)
        frameHeight = kFrameGuess;
    // The width as the title's rule has it; the height leaves room for the title bar, so that
    // the buttons at the bottom stay in sight.
    const int maxWidth = free.width();
    const int maxHeight = std::max(1, free.height() - frameHeight);
    const auto heightFor = [&](int w) {
        return std::max(box->hasHeightForWidth() ? box->totalHeightForWidth(w) : height(),
                        box->totalMinimumSize().height());
    };

    int w = std::min(width(), maxWidth);
    int h = heightFor(w);
    if (h > maxHeight) {
        // Wider, the texts need fewer lines.
        w = maxWidth;
        h = heightFor(w);
    }
    if (h > maxHeight) {
        // Still too tall: the texts give way, never the buttons.
        for (QLabel *label : findChildren<QLabel *>()) {
            QSizePolicy policy = label->sizePolicy();
            policy.setVerticalPolicy(QSizePolicy::Ignored);
            label->setSizePolicy(policy);
            label->setMinimumHeight(0);
        }
        h = std::min(heightFor(w), maxHeight);
    }
    if (w != width() || h != height())
        setFixedSize(w, h);

    // Inside the free area, title bar included.
    const QSize frame(w + frameWidth, h + frameHeight);
    const QPoint at = frameGeometry().topLeft();
    const QPoint inside(
        std::max(free.left(), std::min(at.x(), free.left() + free.width() - frame.width())),
        std::max(free.top(), std::min(at.y(), free.top() + free.height() - frame.height())));
    if (inside != at)
        move(inside);
}
