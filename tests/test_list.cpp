// Around the process list: the name column takes the room a wider window gives, and message
// boxes are wide enough for their titles.
#include "support/NoHoverTips.h"
#include "support/WindowFixture.h"
#include "ui/MessageBox.h"
#include "ui/ShownText.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QHeaderView>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>

// Runs the process list in a fake window and checks what a user sees of it: column widths, message
// box widths and the "who" text (command line, user, PID). The window tests change the fake
// process table behind the window, call UpdateProcessView to let the list catch up, then ask the
// model through who() or send a tool tip event. Details are read after the first question, not
// during it, so a test asks once, gets nothing, and waits with QTRY_ macros for the answer. The
// table's detailReads counter shows whether a read took place at all.
class TestList : public QObject {
    Q_OBJECT
private slots:
    void nameColumnFollowsTheWindow();
    void draggedColumnsKeepTheirWidth();
    void boxIsWideEnoughForItsTitle_data();
    void boxIsWideEnoughForItsTitle();
    void endCommandBoxesFitTheirTitles();
    void whoIsReadWhenAskedFor_data();
    void whoIsReadWhenAskedFor();
    void clippedByCharacters_data();
    void clippedByCharacters();
    void noStaleWho();
    void tipShowsWhenTheAnswerComes();
    void eachHoverReadsAgain();
};

namespace {

// alpha (PID 100) and beta (200) in a shown window.
FakeWindow<> shownWindow(TForm1::Reads reads = TForm1::Reads::OnWindowThread) {
    // The setup is filled in before the window is built from it. Reads decides which thread
    // fetches the details.
    WindowSetup setup;
    setup.reads = reads;
    setup.shown = true;
    return FakeWindow<>({{100, "alpha"}, {200, "beta"}}, setup);
}

// Widths in the model's column order. Comparing all four at once also catches a neighbour that
// moved when only the name should.
QList<int> widths(const WindowFixture &w) {
    QList<int> out;
    for (int c = 0; c < 4; ++c)
        out << w.form->ProcessView->columnWidth(c);
    return out;
}

// The viewport leaves out the frame and any vertical scroll bar, so this is the room the columns
// really share.
int visible(const WindowFixture &w) {
    return w.form->ProcessView->viewport()->width();
}

// Asking is not free of effects: the first question about a row returns an invalid value and sets
// off the read that a later call can see.
QVariant who(const WindowFixture &w, int32_t pid, int role = Qt::AccessibleDescriptionRole,
             int column = 0) {
    return w.data(pid, column, role);
}

// A negative dx narrows the window. Events are processed before returning, so that the callers
// measure the list after its new layout.
void widenBy(const WindowFixture &w, int dx) {
    w.form->resize(w.form->width() + dx, w.form->height());
    QCoreApplication::processEvents();
}

} // namespace

void TestList::nameColumnFollowsTheWindow() {
    auto w = shownWindow();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    // The base widths add up to 397, which is the header length that the strip is measured
    // against.
    QCOMPARE(widths(w), (QList<int>{197, 50, 75, 75}));
    const int start = visible(w);
    // The blank strip right of the last column at start.
    const int strip = start - w.form->ProcessView->header()->length();

    // The name takes the whole gain: 197 becomes 437 and the header grows from 397 to 637, so the
    // strip keeps its size.
    widenBy(w, 240);
    QCOMPARE(visible(w), start + 240);
    QCOMPARE(widths(w), (QList<int>{197 + 240, 50, 75, 75}));
    QCOMPARE(visible(w) - w.form->ProcessView->header()->length(), strip);

    // Narrower than at start: the name keeps its base width and the list scrolls.
    widenBy(w, -240 - 150);
    // The window is now 150 narrower than at start. The name stays at 197 instead of shrinking to
    // 47.
    QCOMPARE(widths(w), (QList<int>{197, 50, 75, 75}));
    QVERIFY(w.form->ProcessView->header()->length() > visible(w));

    // From 150 below the start to 30 above it. The name is 197 + 30 = 227, because only the part
    // beyond the starting width counts; adding the whole step of 180 to 197 would give 377.
    widenBy(w, 150 + 30);
    QCOMPARE(widths(w), (QList<int>{197 + 30, 50, 75, 75}));
}

// A dragged width becomes the new base of the name column, counted from the window width at the
// time of the drag.
void TestList::draggedColumnsKeepTheirWidth() {
    auto w = shownWindow();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QHeaderView *header = w.form->ProcessView->header();
    widenBy(w, 100);
    QCOMPARE(widths(w)[0], 297);

    // The user's drag goes through the header's own resize.
    header->resizeSection(0, 150);
    header->resizeSection(2, 90);
    // The drag of the name from 297 to 150 holds, and the room it frees is not handed back to it.
    QCOMPARE(widths(w), (QList<int>{150, 50, 90, 75}));

    // Growth is added to the dragged width, 150 + 60 = 210, and not to the old base of 197.
    widenBy(w, 60);
    QCOMPARE(widths(w), (QList<int>{210, 50, 90, 75}));
    // Taking 200 from 210 would leave 10, but the name stops at the 150 the user chose. The
    // dragged third column stays at 90 throughout.
    widenBy(w, -200);
    QCOMPARE(widths(w), (QList<int>{150, 50, 90, 75}));
}

void TestList::boxIsWideEnoughForItsTitle_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("confirm") << QStringLiteral("Bestätigen")
                             << QStringLiteral("Sind Sie sicher, dass sie den Prozess \"a\" "
                                               "beenden möchten?");
    QTest::newRow("one failed") << QStringLiteral("Fehler beim Beenden vom Prozess")
                                << QStringLiteral("Der Prozess konnte nicht beendet werden.");
    QTest::newRow("several failed") << QStringLiteral("Fehler beim Beenden von Prozessen")
                                    << QStringLiteral("Ein Prozess konnte nicht beendet werden.");
    // With a text of one letter the width cannot come from the text, so the title alone has to
    // bring it about.
    QTest::newRow("short text, long title")
        << QStringLiteral("/usr/local/bin/ein-programm-mit-einem-recht-langen-namen --und-mehr")
        << QStringLiteral("x");
    // Here the screen is the limit: the box must fill the available width but not go beyond it.
    QTest::newRow("title wider than the screen")
        << QString(2000, QLatin1Char('W')) << QStringLiteral("x");
}

void TestList::boxIsWideEnoughForItsTitle() {
    QFETCH(QString, title);
    QFETCH(QString, text);
    TMessageBox box(nullptr, QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // The title's width is estimated with the application font in bold, as the box itself gives no
    // measure of its title bar.
    QFont bold = QApplication::font();
    bold.setBold(true);
    const int screen = box.screen()->availableGeometry().width();
    // A title of 400 pixels on a screen with 1920 available asks for 550. The title of 2000
    // letters asks for more than the screen has, so the screen width is wanted instead.
    const int wanted = std::min(QFontMetrics(bold).horizontalAdvance(title) + 150, screen);
    QVERIFY2(box.width() >= wanted,
             qPrintable(QStringLiteral("%1 < %2").arg(box.width()).arg(wanted)));
    QVERIFY(box.width() <= screen);
    QCOMPARE(box.windowTitle(), title);
    QCOMPARE(box.text(), text);
    // A later layout pass of Qt's does not take the room away again.
    box.setInformativeText(QString());
    // adjustSize goes back to the size the layout asks for, so a width that was set only once from
    // outside would be lost here.
    box.adjustSize();
    QCoreApplication::processEvents();
    QVERIFY(box.width() >= wanted);
}

// The real boxes of the end command, as the window opens them.
void TestList::endCommandBoxesFitTheirTitles() {
    auto w = shownWindow();
    // The table refuses to end PID 100, which makes the failure box follow the confirmation.
    w.table->refuse = {100};
    w.form->ProcessView->selectionModel()->select(w.form->processModel()->index(0, 0),
                                                  QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
    // Title and width are copied while a box is open, since the boxes may be gone by the time they
    // are checked.
    QList<std::pair<QString, int>> seen;
    QTimer poll;
    // A QPointer turns null when its box is destroyed. With a plain pointer, a second box created
    // at the same address would pass for the first and never be answered.
    QPointer<QMessageBox> last;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // A box that was already answered can still be the active one at the next tick, so it is
        // skipped and not counted twice.
        if (!box || !box->isVisible() || box == last)
            return;
        last = box;
        seen.append({box->windowTitle(), box->width()});
        // The confirmation has a Yes button and is accepted. A box without one is closed with Ok.
        box->button(box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok)->click();
    });
    // The timer has to run before the click handler is called: the handler waits inside the modal
    // boxes, and only their event loops let the timer answer them.
    poll.start(10);
    w.form->FinalizeProcessBtnClick();
    // Exactly two boxes, the question and then the failure.
    QCOMPARE(seen.size(), 2);
    QFont bold = QApplication::font();
    bold.setBold(true);
    for (const auto &[title, width] : seen)
        QVERIFY2(width >= QFontMetrics(bold).horizontalAdvance(title) + 150, qPrintable(title));
    QCOMPARE(seen[1].first, QStringLiteral("Fehler beim Beenden vom Prozess"));
}

// Lets the enum be stored in a QVariant, which is how QFETCH gets it out of a test row.
Q_DECLARE_METATYPE(TForm1::Reads)

void TestList::whoIsReadWhenAskedFor_data() {
    QTest::addColumn<TForm1::Reads>("reads");
    QTest::addColumn<int32_t>("pid");
    QTest::addColumn<QString>("commandLine"); // as the table has it
    QTest::addColumn<QString>("shown");       // empty: no tip
    QTest::newRow("arguments with spaces")
        << TForm1::Reads::OnWindowThread << 100 << QStringLiteral("/usr/bin/alpha -t 'a b' <b>c")
        << QStringLiteral("Befehlszeile: /usr/bin/alpha -t 'a b' <b>c\nBenutzer: anna\nPID: 100");
    // An empty command line is a valid answer, and the process name takes its place in the text.
    QTest::newRow("kernel thread: its name only")
        << TForm1::Reads::OnWindowThread << 200 << QString()
        << QStringLiteral("Befehlszeile: beta\nBenutzer: anna\nPID: 200");
    QTest::newRow("read on the reader's thread")
        << TForm1::Reads::InBackground << 100 << QStringLiteral("alpha")
        << QStringLiteral("Befehlszeile: alpha\nBenutzer: anna\nPID: 100");
    // The "-" is a marker of this test: no details are entered for the process, so the read finds
    // nothing and no tip may appear.
    QTest::newRow("ended") << TForm1::Reads::OnWindowThread << 200 << QStringLiteral("-")
                           << QString();
    // The window shows 300 characters of a command line at most, the last of them "…".
    const auto who100 = [](const QString &command) {
        return QStringLiteral("Befehlszeile: ") + command +
               QStringLiteral("\nBenutzer: anna\nPID: 100");
    };
    // 60 times 5 characters is 300, which still fits and is shown uncut.
    const QString words = QStringLiteral("word ").repeated(60); // 300
    QTest::newRow("exactly the limit")
        << TForm1::Reads::OnWindowThread << 100 << words << who100(words);
    // With 301 characters, the first 299 stay and the ellipsis is the 300th.
    QTest::newRow("one over") << TForm1::Reads::OnWindowThread << 100 << words + QLatin1Char('y')
                              << who100(words.first(299) + QChar(0x2026));
    // Characters, not bytes: a cut never splits one.
    const QString umlauts = QStringLiteral("\u00e4\u00e4 ").repeated(134);
    // 402 characters, of which 299 stay. An umlaut takes two bytes in UTF-8, so a limit of 300
    // bytes would already stop after 180 characters.
    QTest::newRow("multi-byte") << TForm1::Reads::OnWindowThread << 100 << umlauts
                                << who100(umlauts.first(299) + QChar(0x2026));
}

void TestList::whoIsReadWhenAskedFor() {
    QFETCH(TForm1::Reads, reads);
    QFETCH(int32_t, pid);
    QFETCH(QString, commandLine);
    QFETCH(QString, shown);
    auto w = shownWindow(reads);
    // Details are filed under PID and start time together. Both processes of shownWindow start at
    // 100 here.
    if (commandLine != QStringLiteral("-"))
        w.table->known[{pid, 100}] = {commandLine.toStdString(), 1000, "anna"};
    for (int i = 0; i < 3; ++i)
        w.form->UpdateProcessView();
    QCoreApplication::processEvents();
    QCOMPARE(w.table->detailReads, 0); // refreshes read none of it

    QVERIFY(!who(w, pid).isValid()); // asks
    QTRY_COMPARE(w.table->detailReads, 1);
    // No answer will come that could be waited for, so a short pause gives a wrong one the time to
    // show up.
    if (shown.isEmpty()) {
        QTest::qWait(20);
        QVERIFY(!who(w, pid).isValid());
        QVERIFY(!who(w, pid, Qt::ToolTipRole).isValid());
        return;
    }
    // The read is counted before its answer has to be in the model, so this needs a wait of its
    // own.
    QTRY_COMPARE(who(w, pid).toString(), shown);
    // Every cell of the row has it as its tip, shown as text, never as markup.
    for (int c = 0; c < 4; ++c)
        QCOMPARE(QTextDocumentFragment::fromHtml(who(w, pid, Qt::ToolTipRole, c).toString())
                     .toPlainText(),
                 shown);
    // Only the first column carries the description; the tip is on all four.
    QVERIFY(!who(w, pid, Qt::AccessibleDescriptionRole, 1).isValid());
    // Kept for the row's process: neither asking again nor a refresh reads it again.
    w.form->UpdateProcessView();
    QCOMPARE(who(w, pid).toString(), shown);
    QCoreApplication::processEvents();
    QCOMPARE(w.table->detailReads, 1);
}

void TestList::clippedByCharacters_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxChars");
    QTest::addColumn<QString>("shown");
    const QString smile = QStringLiteral("\U0001F600"); // two UTF-16 units, one character
    QTest::newRow("short") << QStringLiteral("abc") << 3 << QStringLiteral("abc");
    QTest::newRow("one over") << QStringLiteral("abcd") << 3 << QStringLiteral("ab\u2026");
    // Three characters in six UTF-16 units. Counting units would cut this text although it fits.
    QTest::newRow("two-unit characters count once") << smile.repeated(3) << 3 << smile.repeated(3);
    // Two characters and the ellipsis make three. The cut falls between surrogate pairs, not
    // inside one.
    QTest::newRow("two-unit characters, cut")
        << smile.repeated(4) << 3 << smile.repeated(2) + QChar(0x2026);
    // A limit of zero leaves no room for the ellipsis either.
    QTest::newRow("nothing may show") << QStringLiteral("abc") << 0 << QString();
}

void TestList::clippedByCharacters() {
    QFETCH(QString, text);
    QFETCH(int, maxChars);
    QFETCH(QString, shown);
    QCOMPARE(shownText::clipped(text, maxChars), shown);
}

void TestList::noStaleWho() {
    auto w = shownWindow();
    // Two processes that hold PID 100 one after the other, told apart by their start times of 100
    // and 300.
    w.table->known[{100, 100}] = {"/usr/bin/alpha", 0, "root"};
    w.table->known[{100, 300}] = {"/usr/bin/other", 0, "root"};
    QVERIFY(!who(w, 100).isValid());
    QTRY_VERIFY(who(w, 100).isValid());

    // The PID now holds another process: its row is new and knows nothing of the old one.
    w.table->find(100)->startTime = 300;
    w.form->UpdateProcessView();
    QVERIFY(!who(w, 100).isValid());
    QTRY_COMPARE(who(w, 100).toString(),
                 QStringLiteral("Befehlszeile: /usr/bin/other\nBenutzer: root\nPID: 100"));

    // An answer about a process that has gone meanwhile is dropped, not shown for the new one.
    w.table->find(100)->startTime = 400;
    w.table->known[{100, 400}] = {"/usr/bin/third", 0, "root"};
    // The list has not been refreshed yet, so its row still belongs to start time 300 and this
    // answer matches it. The same answer after the refresh meets a row of start time 400.
    w.form->processModel()->SetDetails({100, 300}, w.table->details({100, 300}));
    w.form->UpdateProcessView();
    w.form->processModel()->SetDetails({100, 300}, w.table->details({100, 300}));
    QVERIFY(!who(w, 100).isValid());
    QTRY_VERIFY(who(w, 100).toString().contains(QStringLiteral("third")));

    // A process that runs a new program has another command line.
    w.table->find(100)->name = "third";
    // PID and start time stay the same, so only the changed name can tell the list to drop the old
    // answer.
    w.table->known[{100, 400}] = {"/usr/bin/third --again", 0, "root"};
    w.form->UpdateProcessView();
    QVERIFY(!who(w, 100).isValid());
    QTRY_VERIFY(who(w, 100).toString().contains(QStringLiteral("--again")));
}

void TestList::tipShowsWhenTheAnswerComes() {
    // The application takes ownership of the style and keeps it after this test.
    QApplication::setStyle(new NoHoverTips);
    auto w = shownWindow();
    w.table->known[{200, 100}] = {"/usr/bin/beta --verbose", 0, "root"};
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QTreeView *view = w.form->ProcessView;
    const QRect cell = view->visualRect(w.form->processModel()->index(1, 0));
    QWidget *viewport = view->viewport();
    QCursor::setPos(viewport->mapToGlobal(cell.center()));
    // Sent straight to the viewport, the event stands for a finished hover, so the test does not
    // depend on the hover delay.
    QHelpEvent ask(QEvent::ToolTip, cell.center(), viewport->mapToGlobal(cell.center()));
    QApplication::sendEvent(viewport, &ask);
    // No second event is sent: the answer itself has to bring up the tip that the first event
    // could not show yet.
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText(),
             QStringLiteral("Befehlszeile: /usr/bin/beta --verbose\nBenutzer: root\nPID: 200"));
    // There is one tip for the whole application, and the next test waits for a visible one, so
    // this one is taken down.
    QToolTip::hideText();
}

// The same program run again with other arguments keeps PID, start time and name: only reading
// again tells.
void TestList::eachHoverReadsAgain() {
    QApplication::setStyle(new NoHoverTips);
    auto w = shownWindow();
    w.table->known[{200, 100}] = {"/usr/bin/svc", 0, "root"};
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QTreeView *view = w.form->ProcessView;
    const QRect cell = view->visualRect(w.form->processModel()->index(1, 0));
    QWidget *viewport = view->viewport();
    QCursor::setPos(viewport->mapToGlobal(cell.center()));
    const auto hover = [&] {
        QHelpEvent ask(QEvent::ToolTip, cell.center(), viewport->mapToGlobal(cell.center()));
        QApplication::sendEvent(viewport, &ask);
    };
    // The tip's text is markup, so it is turned back into plain text before comparing.
    const auto tip = [] { return QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText(); };
    hover();
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(tip(), QStringLiteral("Befehlszeile: /usr/bin/svc\nBenutzer: root\nPID: 200"));
    QCOMPARE(w.table->detailReads, 1);

    // Nothing the list can compare has changed here, so a refresh keeps the old answer and only a
    // hover brings the new one.
    w.table->known[{200, 100}] = {"/usr/bin/svc --evil --mining", 0, "root"};
    w.form->UpdateProcessView();
    QCoreApplication::processEvents();
    QCOMPARE(w.table->detailReads, 1); // a refresh reads none of it
    hover();
    // Waits for the text and not for visibility, because the tip of the first hover may still be
    // up.
    QTRY_COMPARE(tip(), QStringLiteral("Befehlszeile: /usr/bin/svc --evil --mining\nBenutzer: "
                                       "root\nPID: 200"));
    // The answer to the hover also replaces what the row had kept, so this question needs no
    // further read: two hovers, two reads.
    QCOMPARE(
        who(w, 200).toString(),
        QStringLiteral("Befehlszeile: /usr/bin/svc --evil --mining\nBenutzer: root\nPID: 200"));
    QCOMPARE(w.table->detailReads, 2);
    QToolTip::hideText();
}

// Creates a QApplication, which the widgets need, and runs the private slots as tests.
QTEST_MAIN(TestList)
#include "test_list.moc"
