#pragma once

#include <QMessageBox>
#include <QStringList>

class QLabel;

// The program's message boxes. Every text shows as plain text, never as markup: process names
// and typed texts come from outside. A box is wide enough for its whole title in the window
// manager's title bar, and never larger than the screen's free area: a word too long for a line
// wraps anywhere, and the buttons stay on the screen.
class TMessageBox : public QMessageBox {
    Q_OBJECT
public:
    TMessageBox(QWidget *owner, Icon icon, const QString &title, const QString &text,
                StandardButtons buttons);

    // Warning icon, Yes and No, titled "Bestätigen"; true only for Yes. `lines` and `note`, if
    // any, show below the question as SetInformative shows them.
    static bool Confirm(QWidget *owner, const QString &text, const QStringList &lines = {},
                        const QString &note = {});
    // Error icon and OK.
    static void Error(QWidget *owner, const QString &text, const QString &title);

    // The width a box needs for `title`: the title in the application's bold font and room
    // for the title bar's buttons, at most the width of the screen's free area.
    static int TitleWidth(const QString &title, const QScreen *screen);

    // Plain text below the box's text: each of `lines` on one line of its own, shortened with
    // an ellipsis to the box's width, so that no line's text can start another; `note` below
    // them, wrapped where it must be.
    void SetInformative(const QStringList &lines, const QString &note = {});

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // The informative text with each line shortened to `room` pixels.
    QString informative(int room) const;
    // Room for the lines as wide as they are, within a limit and the screen.
    void widenForLines();
    // Shortens the lines to the room their label has now.
    void fitLines();
    void widenForTitle();
    // Keeps the box, its title bar and its buttons within the screen's free area.
    void fitScreen();
    bool widening_ = false;
    QLabel *informative_ = nullptr;
    QStringList lines_;
    QString note_;
};
