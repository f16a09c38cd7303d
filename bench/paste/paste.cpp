// A long paste through the real run dialog: the time from Enter to the error box, from the
// box's OK to a usable dialog again, from showing the dialog again to its first paint, and
// from opening the field's list, which now holds the text, to its first paint.
// Usage: wendrix_paste [CHARS]   (default 1000000)
#include "ui/Execute.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// What a paste brings: one long word, or words with spaces and umlauts.
QString pasteText(qsizetype chars, bool words) {
    if (!words)
        return QString(chars, QLatin1Char('x'));
    const QString sentence =
        QStringLiteral("Größere Mengen Text, über die Zwischenablage geholt. ");
    QString text;
    text.reserve(chars);
    while (text.size() < chars)
        text += sentence;
    text.truncate(chars);
    return text;
}

double ms(const QElapsedTimer &t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// Lets the dialog lay itself out and paint.
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

void pressEnter(QWidget *target) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
}

void run(qsizetype chars, bool words) {
    QWidget owner;
    owner.resize(400, 300);
    owner.show();
    // No registry: a pasted text that names something is never handed to a desktop.
    TExecuteForm form(nullptr, &owner);
    form.show();
    settle();

    const QString text = pasteText(chars, words);
    QElapsedTimer timer;
    timer.start();
    QGuiApplication::clipboard()->setText(text);
    form.edt->lineEdit()->selectAll();
    form.edt->lineEdit()->paste();
    settle();
    const double paste = ms(timer);
    if (form.edt->currentText() != text)
        std::printf("  the field does not hold the pasted text\n");

    // Enter until the error box is up and painted; then its OK until the dialog is back.
    double box = -1;
    QElapsedTimer closing;
    std::function<void()> answer = [&] {
        auto *shown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!shown || !shown->isVisible()) {
            QTimer::singleShot(0, answer);
            return;
        }
        settle();
        box = ms(timer);
        closing.start();
        shown->button(QMessageBox::Ok)->click();
    };
    QTimer::singleShot(0, answer);
    timer.restart();
    pressEnter(form.edt);
    settle();
    const double close = closing.isValid() ? ms(closing) : -1;

    form.close();
    settle();
    timer.restart();
    form.show();
    settle();
    const double reopen = ms(timer);

    timer.restart();
    form.edt->showPopup();
    settle();
    const double list = ms(timer);
    form.edt->hidePopup();

    std::printf("  %-10s %9lld  %9.1f  %9.1f  %9.1f  %9.1f  %9.1f\n", words ? "words" : "one word",
                static_cast<long long>(chars), paste, box, close, reopen, list);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    const qsizetype chars = argc > 1 ? std::atoll(argv[1]) : 1000000;
    std::printf("Run dialog, long paste (ms):\n");
    std::printf("  %-10s %9s  %9s  %9s  %9s  %9s  %9s\n", "text", "chars", "paste", "error box",
                "close", "reopen", "list");
    for (const bool words : {false, true})
        run(chars, words);
    return 0;
}
