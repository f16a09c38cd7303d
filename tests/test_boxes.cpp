// Message boxes are wide enough for their titles, and boxes and tips fit a small screen
// (1024 x 768, set by the ctest entry), whatever the names and command lines they show.
#include "support/FakeProcessTable.h"
#include "support/NoHoverTips.h"
#include "support/ShownWindow.h"
#include "ui/MessageBox.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

namespace {

// What a box looked like once it was up.
struct Seen {
    // Stays false when no box was ever answered, so verifyOnScreen checks it before it trusts the
    // other fields.
    bool seen = false;
    QRect frame;            // title bar included
    QRect client;           // on the screen
    QList<QRect> buttons;   // on the screen
    // In the coordinates of each label's parent, unlike the rectangles above; the tests only ask
    // whether the list is empty.
    QList<QRect> cutLabels; // labels whose text needs more room than they got
    QString text;
};

// Answers the next modal message box with No (or OK) and keeps what it looked like.
void answerNextBox(Seen *seen) {
    // Has to be called before the box opens: a modal box blocks its caller, and this timer then
    // fires inside the box's own event loop. The caller's Seen must live until the box has been
    // answered.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [seen, poll] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // No modal widget yet, or one that is no message box: try again on the next tick.
        if (!box || !box->isVisible())
            return;
        // The timer is the sender of the running slot, so it may only be deleted once control is
        // back in the event loop.
        poll->deleteLater();
        // Pending layout and move events are handled first, so that the geometry read below is the
        // final one.
        QCoreApplication::processEvents();
        seen->seen = true;
        seen->frame = box->frameGeometry();
        seen->client = QRect(box->mapToGlobal(QPoint(0, 0)), box->size());
        seen->text = box->text();
        for (QAbstractButton *b : box->findChild<QDialogButtonBox *>()->buttons())
            seen->buttons << QRect(b->mapToGlobal(QPoint(0, 0)), b->size());
        // A wrapping label is cut when the height its text needs at the present width exceeds the
        // height it was given. Labels without word wrap are passed over.
        for (QLabel *label : box->findChildren<QLabel *>())
            if (label->isVisible() && !label->text().isEmpty() && label->wordWrap() &&
                label->heightForWidth(label->width()) > label->height())
                seen->cutLabels << label->geometry();
        // No is preferred, so a confirmation is declined and the tests can check that nothing was
        // ended. A box without a No button is closed with OK.
        QAbstractButton *answer = box->button(QMessageBox::No);
        (answer ? answer : box->button(QMessageBox::Ok))->click();
    });
    poll->start(10);
}

QRect screenArea() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// A failing QVERIFY returns from this helper only; the calling test goes on to its own checks.
void verifyOnScreen(const Seen &box) {
    QVERIFY(box.seen);
    const QRect free = screenArea();
    QVERIFY2(
        box.client.width() <= free.width() && box.client.height() <= free.height(),
        qPrintable(QStringLiteral("%1 x %2").arg(box.client.width()).arg(box.client.height())));
    // The top is measured with the title bar, the bottom without the frame. QRect::bottom() is top
    // + height - 1, so a box of 768 pixels starting at 0 ends at 767 and still fits.
    QVERIFY(box.frame.top() >= free.top());
    QVERIFY(box.client.bottom() <= free.bottom());
    QVERIFY(!box.buttons.isEmpty());
    // A button has to lie wholly inside both the free screen area and the box; one that is pushed
    // out of a squeezed box fails as well.
    for (const QRect &b : box.buttons)
        QVERIFY2(free.contains(b) && box.client.contains(b),
                 qPrintable(QStringLiteral("button at %1,%2").arg(b.x()).arg(b.y())));
}

} // namespace

// Qt Test runs initTestCase first and calls each slot once per row of the _data slot that shares
// its name.
class TestBoxes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void boxIsWideEnoughForItsTitle_data();
    void boxIsWideEnoughForItsTitle();
    void endCommandBoxesFitTheirTitles();
    void confirmationFits_data();
    void confirmationFits();
    void errorBoxFits();
    void oneLinePerProcess_data();
    void oneLinePerProcess();
    void longWordInTipWraps();
};

void TestBoxes::initTestCase() {
    // Without the screen of the ctest entry this tests nothing.
    QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768));
}

void TestBoxes::boxIsWideEnoughForItsTitle_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("confirm") << QStringLiteral("Bestätigen")
                             << QStringLiteral("Sind Sie sicher, dass sie den Prozess \"a\" "
                                               "beenden möchten?");
    QTest::newRow("one failed") << QStringLiteral("Fehler beim Beenden vom Prozess")
                                << QStringLiteral("Der Prozess konnte nicht beendet werden.");
    QTest::newRow("several failed") << QStringLiteral("Fehler beim Beenden von Prozessen")
                                    << QStringLiteral("Ein Prozess konnte nicht beendet werden.");
    QTest::newRow("short text, long title")
        << QStringLiteral("/usr/local/bin/ein-programm-mit-einem-recht-langen-namen --und-mehr")
        << QStringLiteral("x");
    // Far wider than any room there is, so the wanted width is capped at the screen's.
    QTest::newRow("title wider than the screen")
        << QString(2000, QLatin1Char('W')) << QStringLiteral("x");
}

void TestBoxes::boxIsWideEnoughForItsTitle() {
    QFETCH(QString, title);
    QFETCH(QString, text);
    // Shown with show() and not exec(), so the test keeps control and needs no timer to answer the
    // box.
    TMessageBox box(nullptr, QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QFont bold = QApplication::font();
    bold.setBold(true);
    const int screen = box.screen()->availableGeometry().width();
    // The title is measured in bold with 150 pixels on top, but never more than the screen has. A
    // title of 400 pixels asks for 550; on a free width of 1024, one of 2000 pixels asks for 1024.
    const int wanted = std::min(QFontMetrics(bold).horizontalAdvance(title) + 150, screen);
    QVERIFY2(box.width() >= wanted,
             qPrintable(QStringLiteral("%1 < %2").arg(box.width()).arg(wanted)));
    QVERIFY(box.width() <= screen);
    QCOMPARE(box.windowTitle(), title);
    QCOMPARE(box.text(), text);
    // A later layout pass of Qt's does not take the room away again.
    box.setInformativeText(QString());
    box.adjustSize();
    QCoreApplication::processEvents();
    QVERIFY(box.width() >= wanted);
}

// The real boxes of the end command, as the window opens them.
void TestBoxes::endCommandBoxesFitTheirTitles() {
    auto w = shownWindow();
    // Ending process 100 is refused, so that a second box, the error, follows the confirmation.
    w.table->refuse = {100};
    w.form->ProcessView->selectionModel()->select(w.form->processModel()->index(0, 0),
                                                  QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
    QList<std::pair<QString, int>> seen;
    QTimer poll;
    // Becomes null when its box is destroyed, so a second box that happens to get the same address
    // is not taken for the first.
    QPointer<QMessageBox> last;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The last box may still be visible on a later tick and must not be recorded or clicked
        // twice.
        if (!box || !box->isVisible() || box == last)
            return;
        last = box;
        seen.append({box->windowTitle(), box->width()});
        // Yes lets the command go on to the refused attempt; the error box has no Yes and gets OK.
        box->button(box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok)->click();
    });
    // Started before the click, which returns only after both boxes are closed.
    poll.start(10);
    w.form->FinalizeProcessBtnClick();
    QCOMPARE(seen.size(), 2);
    QFont bold = QApplication::font();
    bold.setBold(true);
    // There is no cap at the screen width here, unlike in boxIsWideEnoughForItsTitle: these titles
    // are short.
    for (const auto &[title, width] : seen)
        QVERIFY2(width >= QFontMetrics(bold).horizontalAdvance(title) + 150, qPrintable(title));
    QCOMPARE(seen[1].first, QStringLiteral("Fehler beim Beenden vom Prozess"));
}

void TestBoxes::confirmationFits_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rows");        // selected, all of that name
    QTest::addColumn<QString>("command"); // of each, as its details have it
    const QString word(4096, QLatin1Char('x'));
    // Nine characters 455 times make 4095, just under 4 KiB.
    const QString words = QStringLiteral("ein Wort ").repeated(455);
    // Wide characters without a space: the most lines a line of details can take.
    const QString wide(4096, QChar(0x6F22));
    QTest::newRow("4 KiB without spaces") << word << 1 << QStringLiteral("/usr/bin/x");
    QTest::newRow("4 KiB of words") << words << 1 << QStringLiteral("/usr/bin/x");
    QTest::newRow("long command line") << QStringLiteral("x") << 1 << word;
    QTest::newRow("twelve long command lines") << QStringLiteral("x") << 12 << wide;
    QTest::newRow("twelve, wide words everywhere") << wide << 12 << words + wide;
}

void TestBoxes::confirmationFits() {
    QFETCH(QString, name);
    QFETCH(int, rows);
    QFETCH(QString, command);
    auto table = std::make_shared<FakeProcessTable>();
    // The PIDs count up from 100, and the details are entered under the same PID as the process.
    // The table is filled before the form is built on it.
    for (int i = 0; i < rows; ++i) {
        table->add(100 + i, name.toStdString());
        table->known[{100 + i, 100}] = {command.toStdString(), 1000, "anna"};
    }
    TForm1 form(table, TForm1::Reads::OnWindowThread);
    form.UpdateTime->SetInterval(0);
    // Every row is selected, so the number of rows decides between the question for one process
    // and the one for several.
    form.ProcessView->selectAll();

    Seen box;
    answerNextBox(&box);
    form.FinalizeProcessBtnClick();
    verifyOnScreen(box);
    // Only a box for several processes may have a label that needs more room than it got.
    QVERIFY2(box.cutLabels.isEmpty() || rows > 1, "a short box cuts its text");
    // A name of more than 300 characters is shown as its first 150, an ellipsis and its last 150:
    // 4096 characters become 301. The name "x" stays whole.
    if (rows == 1) {
        // The name by its ends, in the question as it was.
        const QString shown =
            name.size() > 300 ? name.first(150) + QChar(0x2026) + name.last(150) : name;
        QCOMPARE(box.text, QStringLiteral("Sind Sie sicher, dass sie den Prozess \"") + shown +
                               QStringLiteral("\" beenden möchten?"));
    }
    QVERIFY(table->ended.empty());
}

void TestBoxes::errorBoxFits() {
    // A typed text of 4 KiB without a space is the title and part of the text.
    const QString typed(4096, QLatin1Char('y'));
    // Shortened here by the test itself, to 301 characters, before the box sees it.
    const QString shown = typed.first(150) + QChar(0x2026) + typed.last(150);
    TMessageBox box(nullptr, QMessageBox::Critical, shown,
                    QStringLiteral("Die Datei \"") + shown + QStringLiteral("\" fehlt."),
                    QMessageBox::Ok);
    Seen seen;
    answerNextBox(&seen);
    // Blocks until the timer set up above clicks OK.
    box.exec();
    verifyOnScreen(seen);
    QVERIFY(seen.cutLabels.isEmpty());
}

void TestBoxes::oneLinePerProcess_data() {
    QTest::addColumn<int>("rows");        // selected, PIDs 100, 101, ...
    QTest::addColumn<QString>("command"); // of each, as its details have it (sanitized)
    // The run of spaces would let the forged part begin a line of its own if the label wrapped
    // there.
    QTest::newRow("a line that forges another")
        << 2
        << QStringLiteral("/usr/bin/wx-forge 3600 ") + QString(60, QLatin1Char(' ')) +
               QStringLiteral("PID 1 \u00b7 Benutzer root \u00b7 /sbin/init");
    QTest::newRow("917 KB without spaces")
        << 2 << QStringLiteral("/usr/bin/x") + QString(917 * 1024, QLatin1Char('x'));
    // Text whose visual order and width do not follow from its number of characters.
    QString marks = QStringLiteral("/usr/bin/x ");
    for (int i = 0; i < 40; ++i)
        marks += QStringLiteral("\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627 "
                                "e\u0301\u0302\u0303\u0304 a\u0308 ");
    QTest::newRow("right-to-left words and combining marks") << 3 << marks;
}

// Each process gets exactly one line below the question, begun by its PID and user, however
// long its command line: nothing from a command line starts a line of its own.
void TestBoxes::oneLinePerProcess() {
    QFETCH(int, rows);
    QFETCH(QString, command);
    auto table = std::make_shared<FakeProcessTable>();
    for (int i = 0; i < rows; ++i) {
        table->add(100 + i, "x");
        table->known[{100 + i, 100}] = {command.toStdString(), 1000, "anna"};
    }
    TForm1 form(table, TForm1::Reads::OnWindowThread);
    form.UpdateTime->SetInterval(0);
    form.ProcessView->selectAll();

    QString text;
    QStringList visual; // the lines as the label lays them out
    // Both stay 0 when the label is not found and would then compare equal; the check for an empty
    // text below catches that case.
    int height = 0, unwrapped = 0;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped before the events are processed, so that this slot is not entered again for the
        // same box.
        poll.stop();
        QCoreApplication::processEvents();
        // The name Qt itself gives to the label of the informative text.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"))) {
            text = label->text();
            height = label->heightForWidth(label->width());
            // At this width nothing has to wrap, so the height comes from the line breaks in the
            // text alone. The same height at the real width means that no line wrapped.
            unwrapped = label->heightForWidth(100000);
            QString laid = text;
            // QTextLayout breaks at a line separator, not at a newline. One character replaces
            // one, so positions in the text stay the same.
            laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
            QTextLayout layout(laid, label->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                // Setting the width is what breaks the line; the start and length read next depend
                // on it.
                line.setLineWidth(label->contentsRect().width());
                visual << laid.mid(line.textStart(), line.textLength()).trimmed();
            }
            layout.endLayout();
        }
        box->button(QMessageBox::No)->click();
    });
    poll.start(10);
    form.FinalizeProcessBtnClick();
    QVERIFY(!text.isEmpty());

    const QStringList lines = text.split(QLatin1Char('\n'));
    QCOMPARE(height, unwrapped); // no line wraps
    // A second check against wrapping, independent of the heights: as many laid-out lines as the
    // text has of its own.
    QCOMPARE(visual.size(), lines.size());
    // One line per process and the closing warning: two rows give three lines.
    QCOMPARE(lines.size(), rows + 1);
    QCOMPARE(lines.last(), QStringLiteral("Die Prozesse werden sofort beendet; ungespeicherte "
                                          "Daten gehen verloren."));
    for (int i = 0; i < rows; ++i) {
        QVERIFY2(visual[i].startsWith(
                     QStringLiteral("PID %1 \u00b7 Benutzer anna \u00b7 /usr/bin/").arg(100 + i)),
                 qPrintable(visual[i]));
        // The space after the 1 matters: without it, the genuine "PID 100" would match too.
        QVERIFY(!visual[i].startsWith(QStringLiteral("PID 1 ")));
    }
    QVERIFY(table->ended.empty());
}

void TestBoxes::longWordInTipWraps() {
    // The application takes ownership of the style, which applies to all its widgets from here on.
    QApplication::setStyle(new NoHoverTips);
    auto table = std::make_shared<FakeProcessTable>();
    table->add(100, "alpha");
    // 309 characters without a space, so wrapping at words alone could not break it.
    table->known[{100, 100}] = {"/usr/bin/" + std::string(300, 'w'), 1000, "anna"};
    TForm1 form(table, TForm1::Reads::OnWindowThread);
    form.UpdateTime->SetInterval(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTreeView *view = form.ProcessView;
    QWidget *viewport = view->viewport();
    // In viewport coordinates, which is why the help event goes to the viewport and not to the
    // view.
    const QRect cell = view->visualRect(form.processModel()->index(0, 0));
    QCursor::setPos(viewport->mapToGlobal(cell.center()));
    // Sent directly, so the test does not depend on the hover delay.
    QHelpEvent ask(QEvent::ToolTip, cell.center(), viewport->mapToGlobal(cell.center()));
    QApplication::sendEvent(viewport, &ask);
    QTRY_VERIFY(QToolTip::isVisible());
    QWidget *tip = nullptr;
    // QTipLabel is private to Qt and can only be found by its class name. Hidden ones are skipped.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible())
            tip = w;
    QVERIFY(tip);
    QVERIFY2(screenArea().contains(tip->frameGeometry()),
             qPrintable(QStringLiteral("tip %1 px wide at %2").arg(tip->width()).arg(tip->x())));
    QToolTip::hideText();
}

QTEST_MAIN(TestBoxes)
#include "test_boxes.moc"
