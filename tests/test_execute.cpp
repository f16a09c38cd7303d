/*
 * Drives the "Ausführen" dialog through real key presses and clicks and checks what it remembers,
 * launches, reports and closes. A new main window and a new dialog are built before a test runs,
 * while the folder and the recorder of opened addresses are shared and the recorder is emptied
 * each time. A message box or modal dialog blocks the call that opens it, so the tests queue their
 * answer with a zero timer first and look at the results once that call has returned. Tests with
 * relative names make a temporary folder the current one for the launch and go back before they
 * compare.
 */
#include "support/FakeProcessTable.h"
#include "support/UrlRecorder.h"
#include "ui/Execute.h"
#include "ui/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <functional>

namespace {

// What a message box showed before it was answered with OK.
struct SeenBox {
    // Stays false when no box came up; the other fields then hold their defaults.
    bool seen = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    Qt::TextFormat format = Qt::AutoText;
    int width = 0;
    int wanted = 0; // the width its title needs in a title bar, at most the screen's
};

// Answers the next modal message box, once it is up, with OK.
void answerNextBox(SeenBox *seen) {
    // The zero timer fires in the next event loop to run, which is the box's own once it is open.
    // So this is called before the action that raises the box. Where no box comes, the caller has
    // to let events run while its SeenBox still exists, because the timer writes through the
    // pointer.
    QTimer::singleShot(0, [seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        seen->seen = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->buttons = box->standardButtons();
        seen->format = box->textFormat();
        seen->width = box->width();
        QFont bold = QApplication::font();
        bold.setBold(true);
        // A title of 2000 pixels on a screen 1024 wide wants min(2150, 1024) = 1024, so a long
        // title asks for no more than the screen has.
        seen->wanted = std::min(QFontMetrics(bold).horizontalAdvance(box->windowTitle()) + 150,
                                box->screen()->availableGeometry().width());
        // Clicking ends the box's event loop and lets the blocked launch go on, so everything is
        // read before this.
        box->button(QMessageBox::Ok)->click();
    });
}

// Texts in list order, so comparing the result also checks which entry came first.
QStringList items(const QComboBox *combo) {
    QStringList list;
    for (int i = 0; i < combo->count(); ++i)
        list << combo->itemText(i);
    return list;
}

} // namespace

class TestExecute : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs initTestCase once, and init and cleanup around every test function and every
    // data row. A slot ending in _data supplies the rows for the slot of the same name without it.
    void initTestCase();
    void init();
    void cleanup();

    void definition();
    void opensCentredWithFocusOnField();
    void history_data();
    void history();
    void historyMatchesExactly_data();
    void historyMatchesExactly();
    void okFollowsText();
    void failedLaunchShowsErrorAndStays();
    void longTextShortenedInBox_data();
    void longTextShortenedInBox();
    void badInputKeptAndReported_data();
    void badInputKeptAndReported();
    void successfulLaunchCloses_data();
    void successfulLaunchCloses();
    void modalRunEndsAfterLaunch();
    void mainWindowRunsIt();
    void onlyTheHandedDialogMinimises();
    void browserMadeWhenFirstNeeded();
    void browseCancelledOnlyReevaluatesOk();
    void browsePicksFile();
    void browserShowsPrograms();

private:
    void type(const QString &text);
    void showDialog();

    // One folder for the whole run: what a test leaves in it is still there for the next.
    QTemporaryDir dir_;
    // The dialogs keep being handed its address, so it has to outlive them; as a member it does.
    UrlRecorder recorder_;
    // Owns form_ as its Qt parent, so only this one is deleted.
    TForm1 *main_ = nullptr;
    TExecuteForm *form_ = nullptr;
};

void TestExecute::initTestCase() {
    // QTemporaryDir reports a failed creation only here. When this check fails, QtTest runs none
    // of the tests.
    QVERIFY(dir_.isValid());
}

void TestExecute::init() {
    // The recorder outlives the window, so the last test's addresses would otherwise count for
    // this one.
    recorder_.clear();
    // The real main window, handed its dialog as the program body does.
    main_ = new TForm1(std::make_shared<FakeProcessTable>());
    form_ = new TExecuteForm(&recorder_, main_);
    main_->UseDialogs(nullptr, form_);
    // Only the tests of the option minimise.
    main_->OptionsMinimizeAfterExecutingItem->setChecked(false);
    main_->show();
    main_->activateWindow(); // no window manager may be there to do it
    // Activation arrives as an event, so this keeps the event loop running until it has come.
    QTRY_COMPARE(QApplication::activeWindow(), main_);
}

void TestExecute::cleanup() {
    // Deletes the dialog too, as a child of the window. Both pointers are then cleared, since
    // form_ would point to freed memory.
    delete main_;
    main_ = nullptr;
    form_ = nullptr;
}

void TestExecute::showDialog() {
    // show returns at once, where exec would hold the test until the dialog closed.
    form_->show();
    form_->activateWindow();
    // The window system reports the window active before the application has moved the focus.
    QTRY_COMPARE(QApplication::activeWindow(), form_);
}

// Replaces the field's text the way the keyboard does.
void TestExecute::type(const QString &text) {
    // The first key replaces the selection, so the old text goes with it. An empty text brings no
    // key of its own, so Delete removes the selection instead.
    form_->edt->lineEdit()->selectAll();
    if (text.isEmpty())
        QTest::keyClick(form_->edt, Qt::Key_Delete);
    // Key by key, umlauts included, as far as the keyboard goes.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, form_->edt, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void TestExecute::definition() {
    // Finding it by name below the main window also shows that the window is its parent, on which
    // cleanup relies.
    QCOMPARE(main_->findChild<QDialog *>(QStringLiteral("ExecuteForm")), form_);
    QVERIFY(!form_->isVisible());
    QCOMPARE(form_->windowTitle(), QStringLiteral("Ausführen"));
    QCOMPARE(form_->size(), QSize(341, 154));
    // Equal limits mean that the user cannot resize the dialog.
    QCOMPARE(form_->minimumSize(), form_->maximumSize());
    QVERIFY(form_->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    QVERIFY(form_->windowFlags().testFlag(Qt::WindowSystemMenuHint));
    QCOMPARE(form_->font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(form_->font().pixelSize(), 11);

    QCOMPARE(form_->img->geometry(), QRect(13, 20, 32, 32));
    QCOMPARE(form_->img->alignment(), Qt::AlignCenter);
    // At least the defined 245 x 30; taller where the font needs another line, never over edt.
    const QRect prompt = form_->lbl1->geometry();
    QCOMPARE(prompt.topLeft(), QPoint(55, 19));
    QCOMPARE(prompt.width(), 245);
    QVERIFY(prompt.height() >= 30);
    // 41 is the room between the label's top at 19 and the field's at 60. A font needing 39 pixels
    // must get 39; one needing 52 is held to 41, which ends at 19 + 41 - 1 = 59, just above the
    // field.
    QVERIFY(prompt.height() >= std::min(form_->lbl1->heightForWidth(245), 41));
    QVERIFY(prompt.bottom() < form_->edt->y());
    QVERIFY(form_->lbl1->wordWrap());
    QCOMPARE(form_->lbl1->text(), QStringLiteral("Geben Sie den Namen eines Programms, Ordners, "
                                                 "Dokuments oder einer Internetressource an."));
    QCOMPARE(form_->lbl2->geometry(), QRect(13, 62, 40, 15));
    QCOMPARE(form_->lbl2->text(), QStringLiteral("Öffnen:"));
    QCOMPARE(form_->edt->geometry(), QRect(55, 60, 275, 21));
    QVERIFY(form_->edt->isEditable());
    QCOMPARE(form_->edt->count(), 0);
    QCOMPARE(form_->bok->geometry(), QRect(54, 115, 89, 23));
    QCOMPARE(form_->bok->text(), QStringLiteral("OK"));
    QVERIFY(form_->bok->isDefault());
    QCOMPARE(form_->bcl->geometry(), QRect(148, 115, 89, 23));
    QCOMPARE(form_->bcl->text(), QStringLiteral("Abbrechen"));
    QCOMPARE(form_->bbr->geometry(), QRect(243, 115, 89, 23));
    QCOMPARE(form_->bbr->text(), QStringLiteral("Durchsuchen..."));

    // Tab order: bok, bcl, bbr, edt, and round again.
    form_->edt->setEditText(QStringLiteral("x"));
    showDialog();
    // A disabled button takes no focus and Tab skips it; the text set above keeps "OK" enabled for
    // the round.
    form_->bok->setFocus();
    for (QWidget *next : {static_cast<QWidget *>(form_->bcl), static_cast<QWidget *>(form_->bbr),
                          static_cast<QWidget *>(form_->edt), static_cast<QWidget *>(form_->bok)}) {
        // The key goes to whatever has the focus now, so each step starts where the last one
        // ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }

    QFileDialog *open = form_->OpenDialog();
    QVERIFY(open);
    QCOMPARE(open->objectName(), QStringLiteral("OpenDialog"));
    QCOMPARE(open->fileMode(), QFileDialog::ExistingFile);
    QCOMPARE(open->acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(open->nameFilters(),
             QStringList({QStringLiteral("Programme (*)"), QStringLiteral("Alle Dateien (*)")}));
    // Comparing only the start holds whether or not the pattern in brackets is returned with the
    // name.
    QVERIFY(open->selectedNameFilter().startsWith(QStringLiteral("Programme")));
    QVERIFY(open->testOption(QFileDialog::HideNameFilterDetails));
}

void TestExecute::opensCentredWithFocusOnField() {
    form_->edt->setEditText(QStringLiteral("abc"));
    form_->bcl->setFocus(); // where a former showing may have left it
    showDialog();
    // The frame counts, title bar included, and the centre is that of the whole screen, not of the
    // part that panels leave free.
    QCOMPARE(form_->frameGeometry().center(), form_->screen()->geometry().center());
    QTRY_COMPARE(QApplication::focusWidget(), form_->edt);
    QVERIFY(form_->bok->isEnabled());
    QCOMPARE(QApplication::activeWindow(), form_);
}

void TestExecute::history_data() {
    // The words in this column are matched one by one in history(); a word unknown there would do
    // nothing.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("closed");
    const QStringList kept{QStringLiteral("Text")};
    QTest::newRow("tab to next control") << "tab" << kept << false;
    // A click focuses the button before it closes the dialog, so the field has been left for
    // another control by then. Esc and the title bar close it with the focus still in the field.
    QTest::newRow("click Abbrechen") << "click cancel" << kept << true;
    QTest::newRow("Esc") << "escape" << QStringList() << true;
    QTest::newRow("title bar close") << "window close" << QStringList() << true;
    // The opening list takes the keyboard from the field, but no other control was chosen, so
    // nothing is remembered.
    QTest::newRow("drop-down list") << "popup" << QStringList() << false;
}

// Leaving the field for another control remembers it; the dialog closing under it does not.
void TestExecute::history() {
    QFETCH(QString, how);
    QFETCH(QStringList, expected);
    QFETCH(bool, closed);
    showDialog();
    type(QStringLiteral("Text"));
    // Without the focus in the field there would be no leaving it, and the rows that expect an
    // empty list would prove nothing.
    QCOMPARE(QApplication::focusWidget(), form_->edt);
    // The "window close" way goes through the native window, as the title bar's button does.
    // windowHandle() is null until a window has been shown, so showDialog has to come first.
    if (how == "tab")
        QTest::keyClick(form_->edt, Qt::Key_Tab);
    else if (how == "click cancel")
        QTest::mouseClick(form_->bcl, Qt::LeftButton);
    else if (how == "escape")
        QTest::keyClick(form_->edt, Qt::Key_Escape);
    else if (how == "window close")
        form_->windowHandle()->close();
    else if (how == "popup")
        form_->edt->showPopup();
    QCOMPARE(items(form_->edt), expected);
    QCOMPARE(form_->isVisible(), !closed);
    QCOMPARE(form_->edt->currentText(), QStringLiteral("Text"));
    if (closed) {
        // The next showing keeps the text and puts the focus back into the field.
        showDialog();
        QCOMPARE(form_->edt->currentText(), QStringLiteral("Text"));
        QTRY_COMPARE(QApplication::focusWidget(), form_->edt);
    } else if (how == "popup") {
        // An open list holds the mouse and keyboard, so it is put away before cleanup deletes the
        // window.
        form_->edt->hidePopup();
    }
}

void TestExecute::historyMatchesExactly_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<QStringList>("launched"); // what each launch did, in order

    const auto row = [](const char *tag, const QString &first, const QString &second,
                        const QStringList &history, const QStringList &launched) {
        QTest::newRow(tag) << first << second << history << launched;
    };
    // New texts go to the end of the list, so the first one launched stays in front.
    const auto both = [](const QString &first, const QString &second) {
        return QStringList{first, second};
    };
    // A repeat is launched again but stored once: two results, one entry.
    row("exact repeat", "x/PIC.png", "x/PIC.png", {"x/PIC.png"},
        {"opened x/PIC.png", "opened x/PIC.png"});
    // Names that differ only in letter case are two files here: the second is never replaced by
    // the first one stored.
    row("documents differing in case", "x/PIC.png", "x/pic.png", both("x/PIC.png", "x/pic.png"),
        {"opened x/PIC.png", "opened x/pic.png"});
    row("programs differing in case", "./RunMe", "./runme", both("./RunMe", "./runme"),
        {"ran RunMe", "ran runme"});
    row("umlauts in another case", "x/ärger", "x/ÄRGER", both("x/ärger", "x/ÄRGER"),
        {"opened x/ärger", "opened x/ÄRGER"});
    row("folders in mixed case", "x/Straße/Ölfeld", "x/sTRAßE/öLFELD",
        both("x/Straße/Ölfeld", "x/sTRAßE/öLFELD"),
        {"opened x/Straße/Ölfeld", "opened x/sTRAßE/öLFELD"});
    row("addresses differing in case", "https://example.org/A", "https://example.org/a",
        both("https://example.org/A", "https://example.org/a"),
        {"opened https://example.org/A", "opened https://example.org/a"});
    // Nothing of these names is created, so both launches end in the error box, whose title is the
    // text itself.
    row("missing names differing in case", "gibtsnicht", "GIBTSNICHT",
        both("gibtsnicht", "GIBTSNICHT"), {"box gibtsnicht", "box GIBTSNICHT"});
}

// Each text is remembered and launched exactly as typed, whatever the list holds.
void TestExecute::historyMatchesExactly() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QStringList, history);
    QFETCH(QStringList, launched);
    // A folder for this row alone, so the markers that programs write here cannot be mistaken for
    // another row's.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    // mkpath also creates "x", which has to exist before the files below can be opened in it.
    for (const char *folder : {"x/Straße/Ölfeld", "x/sTRAßE/öLFELD"})
        QVERIFY(root.mkpath(QString::fromUtf8(folder)));
    for (const char *name : {"x/PIC.png", "x/pic.png", "x/ärger", "x/ÄRGER"}) {
        QFile file(root.filePath(QString::fromUtf8(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    for (const QString name : {QStringLiteral("RunMe"), QStringLiteral("runme")}) {
        QFile file(root.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The script leaves an empty file named after itself: RunMe writes ran-RunMe. The path is
        // absolute, so it lands here whatever folder the program is started in.
        file.write("#!/bin/sh\n: > '" + QFile::encodeName(root.filePath("ran-" + name)) + "'\n");
        // Closing writes the script out, and Linux refuses to run a file that is still open for
        // writing.
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
    }
    // The relative texts are looked up from the current folder, so the launches need it to be the
    // one just filled.
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));

    // What one launch of `text` did: the box's title, what the opener got or which program ran.
    const auto launch = [&](const QString &text) -> QString {
        // Emptied for each launch, so that the first address below belongs to this one.
        recorder_.clear();
        showDialog();
        type(text);
        SeenBox box;
        answerNextBox(&box);
        QTest::keyClick(form_->edt, Qt::Key_Return);
        QTest::qWait(10); // the box's answer runs here when there was no box
        if (box.seen)
            return QStringLiteral("box ") + box.title;
        if (!recorder_.urls.isEmpty()) {
            // Local paths are cut back to the form the rows use: a file x/PIC.png below the
            // temporary folder gives "opened x/PIC.png", while a web address stays whole.
            const QUrl url = recorder_.urls.first();
            return QStringLiteral("opened ") +
                   (url.isLocalFile() ? root.relativeFilePath(url.toLocalFile()) : url.toString());
        }
        QStringList ran;
        // The program runs as its own process and may write its marker after the launch has
        // returned. If none appears before the wait runs out, the result is a bare "ran ", which
        // matches no row.
        QTest::qWaitFor([&] {
            ran = root.entryList({QStringLiteral("ran-*")});
            return !ran.isEmpty();
        });
        // Removed so that the second launch sees only its own marker. The names were read before:
        // ran-RunMe comes back as "ran RunMe".
        for (const QString &marker : ran)
            QFile::remove(root.filePath(marker));
        return QStringLiteral("ran ") + ran.join(QLatin1Char(' ')).remove(QStringLiteral("ran-"));
    };
    // Items in braces are evaluated from left to right, so the first text is launched before the
    // second.
    const QStringList did{launch(first), launch(second)};
    // Restored ahead of the comparisons, because a failing one returns at once and would leave the
    // process in a folder about to be deleted.
    QDir::setCurrent(saved);
    QCOMPARE(did, launched);
    QCOMPARE(items(form_->edt), history);
    // The field still holds what was typed last.
    showDialog();
    QCOMPARE(form_->edt->currentText(), second);
}

void TestExecute::okFollowsText() {
    showDialog();
    QVERIFY(!form_->bok->isEnabled());
    // Enter on an empty field launches nothing and asks nothing.
    SeenBox box;
    answerNextBox(&box);
    QTest::keyClick(form_->edt, Qt::Key_Return);
    // Lets the queued answer run while box still exists, and gives a box that should not come the
    // time to show itself.
    QTest::qWait(20);
    QVERIFY(!box.seen);
    QVERIFY(form_->isVisible());
    QVERIFY(recorder_.urls.isEmpty());
    QCOMPARE(form_->edt->count(), 0);

    type(QStringLiteral("a"));
    QVERIFY(form_->bok->isEnabled());
    // This takes the Delete way through type(), so "OK" has to follow a deletion as well as typed
    // letters.
    type(QString());
    QVERIFY(!form_->bok->isEnabled());
}

void TestExecute::failedLaunchShowsErrorAndStays() {
    // With the option on, a window that stays up at the end shows that a failed launch does not
    // count as one.
    main_->OptionsMinimizeAfterExecutingItem->setChecked(true);
    QSignalSpy launched(form_, &TExecuteForm::launched);
    showDialog();
    // Shown as rich text, the tags would vanish and "file" would turn bold; the plain text format
    // checked below keeps them readable.
    const QString text = dir_.filePath(QStringLiteral("missing <b>file</b>"));
    type(text);
    SeenBox box;
    answerNextBox(&box);
    QTest::keyClick(form_->edt, Qt::Key_Return);
    // No wait is needed: the key press returns only after the box was answered.
    QVERIFY(box.seen);
    QCOMPARE(box.title, text);
    QCOMPARE(box.text, QStringLiteral("Die Datei \"") + text +
                           QStringLiteral(
                               "\" (oder eine ihrer Komponenten) wurde nicht gefunden. Stellen Sie "
                               "sicher, dass die Pfad- und Dateinamenangaben stimmen und alle "
                               "erforderlichen Bibilotheken verfügbar sind."));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.format, Qt::PlainText);
    QVERIFY(recorder_.urls.isEmpty());

    QVERIFY(form_->isVisible());
    QCOMPARE(items(form_->edt), QStringList{text});
    QTRY_COMPARE(QApplication::focusWidget(), form_->edt);
    // With the whole text selected, the next key typed replaces it.
    QCOMPARE(form_->edt->lineEdit()->selectedText(), text);
    QCOMPARE(launched.count(), 0);
    QVERIFY(!main_->isMinimized());
}

void TestExecute::longTextShortenedInBox_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString ellipsis(QChar(0x2026));
    const QString emoji = QString::fromUtf8("\xf0\x9f\x98\x80"); // two UTF-16 units
    // 1 + 149 = 150 characters, and end has 149 + 1 as well, so together they make exactly the 300
    // still shown whole. The S and E at the outer ends reveal a cut that keeps the wrong part.
    const QString start = QStringLiteral("S") + QString(149, QLatin1Char('a'));
    const QString end = QString(149, QLatin1Char('z')) + QStringLiteral("E");

    QTest::newRow("300 characters, whole") << start + end << start + end;
    QTest::newRow("301 characters") << start + QStringLiteral("m") + end << start + ellipsis + end;
    // 150 + 999,700 + 150 = 1,000,000.
    QTest::newRow("a paste of 1,000,000")
        << start + QString(999700, QLatin1Char('m')) + end << start + ellipsis + end;
    QTest::newRow("words and umlauts")
        << start + QStringLiteral("Größe über alles ").repeated(1000) + end
        << start + ellipsis + end;
    // A character of two units at either cut is left out, not cut in two.
    const QString head = QString(149, QLatin1Char('a'));
    // The emoji fills units 150 and 151, so a cut after 150 would keep half of it. Dropping that
    // half leaves 149 characters, and the same happens at the other end: 149 + 1 + 149 = 299 are
    // shown.
    const QString tail = QString(149, QLatin1Char('z'));
    QTest::newRow("surrogate pairs at the cuts")
        << head + emoji + QString(500, QLatin1Char('m')) + emoji + tail << head + ellipsis + tail;
}

// The box shows a long text by its ends; the field, the list and the selection keep it whole.
void TestExecute::longTextShortenedInBox() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    const QString saved = QDir::currentPath();
    // The text is a relative name, looked up in a folder that has no such file, so the launch
    // fails and the box appears.
    QVERIFY(QDir::setCurrent(dir_.path()));
    showDialog();
    QGuiApplication::clipboard()->setText(text);
    // Pasted in one step, since a million single key events would take far too long.
    form_->edt->lineEdit()->paste();
    // A QLineEdit holds 32767 characters by default and cuts off the rest, so the longest row
    // passes only if the dialog has raised that limit.
    QCOMPARE(form_->edt->currentText(), text);
    SeenBox box;
    answerNextBox(&box);
    QTest::keyClick(form_->edt, Qt::Key_Return);
    // Put back before the checks, since a failing one leaves the function at once.
    QDir::setCurrent(saved);
    QVERIFY(box.seen);
    QCOMPARE(box.title, shown);
    QCOMPARE(box.text, TExecuteForm::ErrorText(shown));
    QVERIFY(box.text.startsWith(QStringLiteral("Die Datei \"") + shown + QStringLiteral("\" (")));
    QCOMPARE(box.format, Qt::PlainText);
    QVERIFY2(box.width >= box.wanted,
             qPrintable(QStringLiteral("%1 < %2").arg(box.width).arg(box.wanted)));
    QCOMPARE(form_->edt->currentText(), text);
    QCOMPARE(items(form_->edt), QStringList{text});
    QCOMPARE(form_->edt->lineEdit()->selectedText(), text);
    QVERIFY(recorder_.urls.isEmpty());
    // The list shows the item as the box does.
    const auto *delegate = qobject_cast<QStyledItemDelegate *>(form_->edt->itemDelegate());
    QVERIFY(delegate);
    // The shortening happens while drawing, in displayText; the stored item is still the full
    // text, as items() has just shown.
    QCOMPARE(delegate->displayText(form_->edt->itemData(0, Qt::DisplayRole), QLocale()), shown);
    // Shown again, the dialog still holds it all.
    form_->close();
    showDialog();
    QCOMPARE(form_->edt->currentText(), text);
    QTRY_COMPARE(QApplication::focusWidget(), form_->edt);
}

void TestExecute::badInputKeptAndReported_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("very long") << QString(100000, QLatin1Char('x'));
    QTest::newRow("leading dash") << QStringLiteral("-rf");
    QTest::newRow("control characters") << QStringLiteral("a\x01\x1b[2J\tb");
    QTest::newRow("newline") << QStringLiteral("a\nb");
    // fromUtf8 turns bytes it cannot decode into U+FFFD, so the field receives those characters
    // and not the raw bytes.
    QTest::newRow("invalid UTF-8") << QString::fromUtf8("\xff\xfe\xc3");
    // This row and the next two would create a file X in the current folder if a shell ever read
    // the text.
    QTest::newRow("command substitution") << QStringLiteral("$(touch X)");
    QTest::newRow("backquotes") << QStringLiteral("`touch X`");
    QTest::newRow("sequence") << QStringLiteral("; touch X");
    QTest::newRow("pipe") << QStringLiteral("a | b");
    // The whole line counts as one name and is not split at its spaces, so sh is not started.
    QTest::newRow("program with argument") << QStringLiteral("sh -c touch");
}

void TestExecute::badInputKeptAndReported() {
    QFETCH(QString, text);
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_.path()));
    showDialog();
    // Set directly, because a line edit does not take control characters from key presses as text.
    form_->edt->setEditText(text);
    SeenBox box;
    answerNextBox(&box);
    QTest::mouseClick(form_->bok, Qt::LeftButton);
    QDir::setCurrent(saved);
    QVERIFY(box.seen);
    // The title is one line of visible text: each control character shows as U+FFFD.
    QString title = text;
    // Works on a copy, since the list is compared with the unchanged text. In the row with control
    // characters three are replaced, \x01, \x1b and the tab, while the visible "[2J" stays.
    for (QChar &c : title)
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    // The 100,000 characters of the first row become 150 + 1 + 150 = 301; the short rows appear in
    // full.
    QCOMPARE(box.title,
             title.size() > 300 ? title.first(150) + QChar(0x2026) + title.last(150) : title);
    QCOMPARE(items(form_->edt), QStringList{text});
    QVERIFY(form_->isVisible());
    QVERIFY(recorder_.urls.isEmpty());
    // The folder was current during the launch, so a command run from the text would have left its
    // file here.
    QVERIFY(!QFile::exists(dir_.filePath(QStringLiteral("X"))));
}

void TestExecute::successfulLaunchCloses_data() {
    QTest::addColumn<bool>("minimise");
    QTest::newRow("option checked") << true;
    QTest::newRow("option unchecked") << false;
}

void TestExecute::successfulLaunchCloses() {
    QFETCH(bool, minimise);
    // A window unrelated to the main one: the option is expected to minimise it as well.
    QWidget other;
    other.show();
    // It has to be on the screen before the launch, so that its state afterwards is the launch's
    // doing.
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    main_->OptionsMinimizeAfterExecutingItem->setChecked(minimise);
    QSignalSpy launched(form_, &TExecuteForm::launched);
    showDialog();
    type(dir_.path());
    QTest::keyClick(form_->edt, Qt::Key_Return);
    QCOMPARE(launched.count(), 1);
    QCOMPARE(recorder_.urls, QList<QUrl>{QUrl::fromLocalFile(dir_.path())});
    QVERIFY(!form_->isVisible());
    // Tells a close after a launch from a cancelled one, which would also hide the dialog.
    QCOMPARE(form_->result(), int(QDialog::Accepted));
    QCOMPARE(items(form_->edt), QStringList{dir_.path()});
    QCOMPARE(main_->isMinimized(), minimise);
    QCOMPARE(other.isMinimized(), minimise);
}

// The way the main window runs it: modal, until a launch closes it.
void TestExecute::modalRunEndsAfterLaunch() {
    bool wasModal = false;
    // Queued first because exec blocks; it runs inside the dialog's own event loop, where the
    // dialog counts as the active modal window.
    QTimer::singleShot(0, this, [&] {
        wasModal = QApplication::activeModalWidget() == form_;
        type(QStringLiteral("mailto:a@example.org"));
        QTest::keyClick(form_->edt, Qt::Key_Return);
    });
    // If the launch did not close the dialog, exec would never return. After five seconds this
    // rejects it, so the run goes on.
    QTimer watchdog;
    connect(&watchdog, &QTimer::timeout, form_, &QDialog::reject);
    watchdog.start(5000);
    form_->exec();
    QVERIFY(wasModal);
    QCOMPARE(recorder_.urls, QList<QUrl>{QUrl(QStringLiteral("mailto:a@example.org"))});
    // init switched the option off, so the launch leaves the window as it was.
    QVERIFY(!main_->isMinimized());
}

// The real main window: its run command shows the dialog, its option minimises after a launch.
void TestExecute::mainWindowRunsIt() {
    TForm1 &window = *main_;
    TExecuteForm *form = form_;
    window.OptionsMinimizeAfterExecutingItem->setChecked(true);
    bool wasModal = false;
    QTimer::singleShot(0, this, [&] {
        wasModal = QApplication::activeModalWidget() == form;
        form->edt->setEditText(QStringLiteral("https://example.org/"));
        // A click on a disabled button does nothing, so the text has to be set first.
        form->bok->click();
    });
    QTimer watchdog;
    connect(&watchdog, &QTimer::timeout, form, &QDialog::reject);
    watchdog.start(5000);
    // Returns only once the dialog has closed, so the checks can follow directly.
    window.FileExecuteItem->trigger();
    QVERIFY(wasModal);
    QVERIFY(!form->isVisible());
    QCOMPARE(recorder_.urls, QList<QUrl>{QUrl(QStringLiteral("https://example.org/"))});
    QVERIFY(window.isMinimized());
}

// The window minimises for the dialog it was handed, once per launch, and for no other.
void TestExecute::onlyTheHandedDialogMinimises() {
    main_->OptionsMinimizeAfterExecutingItem->setChecked(true);
    // Its parent is the main window, so cleanup deletes it along with form_.
    auto *stranger = new TExecuteForm(&recorder_, main_);
    // The signal is sent by hand, which tests the window's connection without a launch.
    emit stranger->launched();
    QVERIFY(!main_->isMinimized());

    // Handing over a new dialog also has to end the link to the old one, which the next signal
    // checks.
    main_->UseDialogs(nullptr, stranger);
    emit form_->launched();
    QVERIFY(!main_->isMinimized());
    emit stranger->launched();
    QTRY_VERIFY(main_->isMinimized());
}

// The browser's model reads and watches a folder: nothing of it is made until "Durchsuchen...".
void TestExecute::browserMadeWhenFirstNeeded() {
    showDialog();
    type(QStringLiteral("abc"));
    QVERIFY(!form_->findChild<QFileDialog *>());
    QVERIFY(!form_->findChild<QFileSystemModel *>());
    // Queued before the click, which does not return until the browser is closed.
    QTimer::singleShot(0, this, [&] { form_->OpenDialog()->reject(); });
    QTest::mouseClick(form_->bbr, Qt::LeftButton);
    QFileDialog *made = form_->findChild<QFileDialog *>();
    QVERIFY(made);
    QCOMPARE(made, form_->OpenDialog());
    // The calls to OpenDialog() above gave back the one that exists and made no second.
    QCOMPARE(form_->findChildren<QFileDialog *>().size(), 1);
}

void TestExecute::browseCancelledOnlyReevaluatesOk() {
    showDialog();
    type(QStringLiteral("abc"));
    // Leaving the field puts "abc" into the list; the end of the test checks that cancelling
    // neither removes it nor adds to it.
    QTest::keyClick(form_->edt, Qt::Key_Tab);
    // An empty field whose "OK" was left enabled behind its back.
    {
        // The block ends right after the change, so the field's signals are on again when the
        // browser runs.
        const QSignalBlocker block(form_->edt);
        form_->edt->setEditText(QString());
    }
    QVERIFY(form_->bok->isEnabled());
    bool ran = false;
    QTimer::singleShot(0, this, [&] {
        ran = QApplication::activeModalWidget() == form_->OpenDialog();
        form_->OpenDialog()->reject();
    });
    // Blocks until the timer above has rejected the browser; only then is "OK" judged again by the
    // empty field.
    form_->bbrClick();
    QVERIFY(ran);
    QVERIFY(!form_->bok->isEnabled());
    QCOMPARE(form_->edt->currentText(), QString());
    QCOMPARE(items(form_->edt), QStringList{QStringLiteral("abc")});
    QVERIFY(recorder_.urls.isEmpty());
}

void TestExecute::browsePicksFile() {
    const QString file = dir_.filePath(QStringLiteral("picked.txt"));
    QFile f(file);
    // The browser accepts existing files only, so the file has to be there before it is picked.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    showDialog();
    bool ran = false;
    QTimer::singleShot(0, this, [&] {
        ran = QApplication::activeModalWidget() == form_->OpenDialog();
        form_->OpenDialog()->selectFile(file);
        // accept is protected in QFileDialog but public in QDialog. The call is virtual, so it
        // still runs the file dialog's own version with its check of the selection.
        static_cast<QDialog *>(form_->OpenDialog())->accept(); // as its "Öffnen" button does
    });
    QTest::mouseClick(form_->bbr, Qt::LeftButton);
    QVERIFY(ran);
    QCOMPARE(form_->edt->currentText(), file);
    // Picking a file remembers it at once, but launches nothing: the dialog stays open and the
    // recorder empty.
    QCOMPARE(items(form_->edt), QStringList{file});
    QVERIFY(form_->bok->isEnabled());
    QVERIFY(form_->isVisible());
    QVERIFY(recorder_.urls.isEmpty());
}

void TestExecute::browserShowsPrograms() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto make = [&](const QString &name, QFile::Permissions permissions) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(f.setPermissions(permissions));
    };
    // No right to execute, so files made with this can count as programs only by their names.
    const QFile::Permissions plain = QFile::ReadOwner | QFile::WriteOwner;
    make(QStringLiteral("setup.exe"), plain);
    // The ending has to match in capitals too.
    make(QStringLiteral("RUN.BAT"), plain);
    make(QStringLiteral("old.com"), plain);
    // No ending at all: the right to execute makes it a program.
    make(QStringLiteral("tool"), plain | QFile::ExeOwner | QFile::ExeUser);
    make(QStringLiteral("readme.txt"), plain);
    // The name is "exe" without a dot, so it has no ending and must not pass for a program.
    make(QStringLiteral("exe"), plain);
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));

    QFileDialog *open = form_->OpenDialog();
    open->setDirectory(dir.path());
    auto *proxy = qobject_cast<QSortFilterProxyModel *>(open->proxyModel());
    QVERIFY(proxy);
    // The file system model reads the folder and the proxy above it decides which rows are seen,
    // so the test asks the proxy.
    auto *files = qobject_cast<QFileSystemModel *>(proxy->sourceModel());
    QVERIFY(files);
    const auto shown = [&] {
        QStringList names;
        // Looked up anew on each call, because an index kept from before may no longer be valid
        // after the filter or the folder's rows change.
        const QModelIndex root = proxy->mapFromSource(files->index(dir.path()));
        for (int row = 0; row < proxy->rowCount(root); ++row)
            names << proxy->index(row, 0, root).data().toString();
        // Sorting goes by character code, which puts capitals first: "RUN.BAT" comes before
        // "old.com".
        names.sort();
        return names;
    };
    // The folder "sub" stays in the list so that the user can go into it; "readme.txt" and "exe"
    // are left out.
    const QStringList programs{"RUN.BAT", "old.com", "setup.exe", "sub", "tool"};
    // The model reads the folder in the background, so the list is taken again until it matches or
    // time runs out.
    QTRY_COMPARE(shown(), programs);

    // The user picks the other choice in the browser's list of file types.
    auto *types = open->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
    // Qt gives this name to the list in its own file dialog; the system's native dialog would have
    // no such widget to find.
    QVERIFY(types);
    QCOMPARE(types->count(), 2);
    QCOMPARE(types->itemText(0), QStringLiteral("Programme"));
    QCOMPARE(types->itemText(1), QStringLiteral("Alle Dateien"));
    // A key press counts as the user's choice and emits activated, which setting the index from
    // code would not.
    QTest::keyClick(types, Qt::Key_Down);
    QVERIFY(open->selectedNameFilter().startsWith(QStringLiteral("Alle Dateien")));
    QTRY_COMPARE(shown(), QStringList({"RUN.BAT", "exe", "old.com", "readme.txt", "setup.exe",
                                       "sub", "tool"}));
    // Going back has to hide the two other files again, so the filter works in both directions.
    QTest::keyClick(types, Qt::Key_Up);
    QTRY_COMPARE(shown(), programs);
}

// Creates the QApplication that the widgets need and runs the slots. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestExecute)
#include "test_execute.moc"
