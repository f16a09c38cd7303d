#pragma once

#include <QMessageBox>

// The program's message boxes. Every text shows as plain text, never as markup: process names
// and typed texts come from outside.
class TMessageBox : public QMessageBox {
    Q_OBJECT
public:
    TMessageBox(QWidget *owner, Icon icon, const QString &title, const QString &text,
                StandardButtons buttons);

    // Warning icon, Yes and No, titled "Bestätigen"; true only for Yes.
    static bool Confirm(QWidget *owner, const QString &text);
    // Error icon and OK.
    static void Error(QWidget *owner, const QString &text, const QString &title);
};
