#include "Info.h"

#include "Picture.h"
#include "WindowFont.h"

#include <QKeyEvent>
#include <QScreen>

namespace {

QFont fontOf(const char *family, int pixelSize, bool bold = false) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

} // namespace

TInfoForm::TInfoForm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint) {
    setFont(windowFont()); // before the children, as in the main window
    setupUi(this);
    Label1->setFont(fontOf("Arial", 24));
    Label3->setFont(fontOf("Arial", 13, true));
    Label5->setFont(fontOf("Arial", 13, true));
    // A dialog border: the client area has the size of the definition and cannot be resized.
    setFixedSize(337, 305);

    const QPixmap picture = transparentPicture(QStringLiteral(":/info.png"));
    Image1->setPixmap(picture);
    if (!picture.isNull())
        Image1->resize(picture.size());
    Button1->setDefault(true);
    Button1->setFocus();
    connect(Button1, &QPushButton::clicked, this, &TInfoForm::Button1Click);
}

// These labels take the size of their text.
void TInfoForm::sizeLabels() {
    for (QLabel *label : {Label1, Label3, Label4, Label5, Label6})
        label->adjustSize();
}

void TInfoForm::Button1Click() {
    close();
}

// Button1 is the cancel button as well: Esc presses it.
void TInfoForm::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Button1->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Centred on the screen, not over the main window as a dialog would be by default.
void TInfoForm::showEvent(QShowEvent *event) {
    // Measured here, not when polished: the main window's show polishes its hidden dialogs too,
    // and measuring loads these labels' fonts, which the start has no use for.
    sizeLabels();
    const QWidget *owner = parentWidget() ? parentWidget() : this;
    if (const QScreen *screen = owner->screen()) {
        const QSize outer = frameGeometry().size();
        const QRect area = screen->geometry();
        // move() places the frame, as far as the window manager lets a program place it.
        move(area.x() + (area.width() - outer.width()) / 2,
             area.y() + (area.height() - outer.height()) / 2);
    }
    QDialog::showEvent(event);
}
