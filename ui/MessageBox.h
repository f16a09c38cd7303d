#pragma once

#include <QMessageBox>

// The program's message boxes. Every text shows as plain text, never as markup: process names
// and typed texts come from outside. A box is wide enough for its whole title in the window
// manager's title bar, and never larger than the screen's free area: a word too long for a line
// wraps anywhere, and the buttons stay on the screen.
class TMessageBox : public QMessageBox {
    Q_OBJECT
public:
    TMessageBox(QWidget *owner, Icon icon, const QString &title, const QString &text,
                StandardButtons buttons);

    // Warning icon, Yes and No, titled "Bestätigen"; true only for Yes. `informative`, if any,
    // shows below the question.
    static bool Confirm(QWidget *owner, const QString &text, const QString &informative = {});
    // Error icon and OK.
    static void Error(QWidget *owner, const QString &text, const QString &title);

    // The width a box needs for `title`: the title in the application's bold font and room
    // for the title bar's buttons, at most the width of the screen's free area.
    static int TitleWidth(const QString &title, const QScreen *screen);

    // Plain text below the box's text.
    void SetInformative(const QString &text);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void widenForTitle();
    // Keeps the box, its title bar and its buttons within the screen's free area.
    void fitScreen();
    bool widening_ = false;
};
