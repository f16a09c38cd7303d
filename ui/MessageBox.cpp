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
// The widest lines below the question make a box: wider ones are read by their start.
constexpr int kLinesWidth = 640;
// The lines' width before the box is laid out: short enough that Qt's sizing of the box never
// takes one for a word too long for the screen.
constexpr int kLinesBeforeShow = 400;
// Pixels kept free at a line's end, for rounding in the label's own layout.
constexpr int kLineSlack = 2;

} // namespace

TMessageBox::TMessageBox(QWidget *owner, Icon icon, const QString &title, const QString &text,
                         StandardButtons buttons)
    : QMessageBox(icon, title, QString(), buttons, owner) {
    setTextFormat(Qt::PlainText);
    setText(text);
}

bool TMessageBox::Confirm(QWidget *owner, const QString &text, const QStringList &lines,
                          const QString &note) {
    TMessageBox box(owner, Warning, QStringLiteral("Bestätigen"), text, Yes | No);
    if (!lines.isEmpty() || !note.isEmpty())
        box.SetInformative(lines, note);
    return box.exec() == Yes;
}

void TMessageBox::SetInformative(const QStringList &lines, const QString &note) {
    lines_ = lines;
    note_ = note;
    setInformativeText(informative(kLinesBeforeShow));
    informative_ = findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!informative_)
        return;
    // Qt guesses the format of this one by itself; a command line may look like markup.
    informative_->setTextFormat(Qt::PlainText);
    // Its width is known only once the box is laid out, and changes with the box.
    informative_->installEventFilter(this);
}

QString TMessageBox::informative(int room) const {
    const QFontMetrics metrics(informative_ ? informative_->font() : font());
    QStringList shown;
    for (const QString &line : lines_)
        shown << metrics.elidedText(line, Qt::ElideRight, std::max(1, room - kLineSlack));
    if (!note_.isEmpty())
        shown << note_;
    return shown.join(QLatin1Char('\n'));
}

bool TMessageBox::eventFilter(QObject *watched, QEvent *event) {
    if (watched == informative_ && event->type() == QEvent::Resize)
        fitLines();
    return QMessageBox::eventFilter(watched, event);
}

void TMessageBox::fitLines() {
    if (!informative_ || lines_.isEmpty())
        return;
    const QString text = informative(informative_->contentsRect().width());
    // Set on the label itself: the box's own setter would lay the whole box out anew.
    if (text != informative_->text())
        informative_->setText(text);
}

void TMessageBox::widenForLines() {
    QLayout *box = layout();
    if (!informative_ || lines_.isEmpty() || !box || !screen())
        return;
    const QScopedValueRollback<bool> guard(widening_, true);
    box->activate();
    const QFontMetrics metrics(informative_->font());
    int wanted = metrics.horizontalAdvance(note_);
    for (const QString &line : lines_)
        wanted = std::max(wanted, metrics.horizontalAdvance(line));
    const int room = informative_->contentsRect().width();
    const int besides = width() - room;
    const int frameWidth = std::max(0, frameGeometry().width() - width());
    wanted = std::min({wanted + kLineSlack, kLinesWidth,
                       screen()->availableGeometry().width() - frameWidth - besides});
    if (room >= wanted)
        return;
    const int w = width() + wanted - room;
    const int h = box->hasHeightForWidth() ? box->totalHeightForWidth(w) : height();
    setFixedSize(w, std::max(h, box->totalMinimumSize().height()));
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
        widenForLines();
        widenForTitle();
        fitScreen();
    }
    return handled;
}

void TMessageBox::showEvent(QShowEvent *event) {
    QMessageBox::showEvent(event);
    widenForLines();
    widenForTitle();
    fitScreen();
    fitLines();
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
