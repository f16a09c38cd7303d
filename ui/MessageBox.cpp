#include "MessageBox.h"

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
