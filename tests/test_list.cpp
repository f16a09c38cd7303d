// Around the process list: the name column takes the room a wider window gives, and message
// boxes are wide enough for their titles.
#include "support/FakeProcessTable.h"
#include "ui/MessageBox.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QHeaderView>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>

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
    void noStaleWho();
    void tipShowsWhenTheAnswerComes();
    void eachHoverReadsAgain();
};

namespace {

struct Window {
    std::shared_ptr<FakeProcessTable> table = std::make_shared<FakeProcessTable>();
    std::unique_ptr<TForm1> form;

    explicit Window(TForm1::Reads reads = TForm1::Reads::OnWindowThread) {
        table->add(100, "alpha");
        table->add(200, "beta");
        form = std::make_unique<TForm1>(table, reads);
        form->UpdateTime->SetInterval(0);
        form->show();
    }
    QList<int> widths() const {
        QList<int> out;
        for (int c = 0; c < 4; ++c)
            out << form->ProcessView->columnWidth(c);
        return out;
    }
    int visible() const { return form->ProcessView->viewport()->width(); }
    QVariant who(int32_t pid, int role = Qt::AccessibleDescriptionRole, int column = 0) const {
        const ProcessModel *m = form->processModel();
        return m->index(m->rowOf(pid), column).data(role);
    }
    void widenBy(int dx) {
        form->resize(form->width() + dx, form->height());
        QCoreApplication::processEvents();
    }
};

// What the title bar shows: the main window makes Qt add the program's name.
QString shown(const QString &title) {
    return title + QStringLiteral(" \u2014 Wendrix");
}

} // namespace

void TestList::nameColumnFollowsTheWindow() {
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QCOMPARE(w.widths(), (QList<int>{197, 50, 75, 75}));
    const int start = w.visible();
    // The blank strip right of the last column at start.
    const int strip = start - w.form->ProcessView->header()->length();

    w.widenBy(240);
    QCOMPARE(w.visible(), start + 240);
    QCOMPARE(w.widths(), (QList<int>{197 + 240, 50, 75, 75}));
    QCOMPARE(w.visible() - w.form->ProcessView->header()->length(), strip);

    // Narrower than at start: the name keeps its base width and the list scrolls.
    w.widenBy(-240 - 150);
    QCOMPARE(w.widths(), (QList<int>{197, 50, 75, 75}));
    QVERIFY(w.form->ProcessView->header()->length() > w.visible());

    w.widenBy(150 + 30);
    QCOMPARE(w.widths(), (QList<int>{197 + 30, 50, 75, 75}));
}

void TestList::draggedColumnsKeepTheirWidth() {
    Window w;
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QHeaderView *header = w.form->ProcessView->header();
    w.widenBy(100);
    QCOMPARE(w.widths()[0], 297);

    // The user's drag goes through the header's own resize.
    header->resizeSection(0, 150);
    header->resizeSection(2, 90);
    QCOMPARE(w.widths(), (QList<int>{150, 50, 90, 75}));

    w.widenBy(60);
    QCOMPARE(w.widths(), (QList<int>{210, 50, 90, 75}));
    w.widenBy(-200);
    QCOMPARE(w.widths(), (QList<int>{150, 50, 90, 75}));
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
    QTest::newRow("short text, long title")
        << QStringLiteral("/usr/local/bin/ein-programm-mit-einem-recht-langen-namen --und-mehr")
        << QStringLiteral("x");
    QTest::newRow("title wider than the screen")
        << QString(2000, QLatin1Char('W')) << QStringLiteral("x");
}

void TestList::boxIsWideEnoughForItsTitle() {
    QFETCH(QString, title);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Wendrix"));
    QFETCH(QString, text);
    TMessageBox box(nullptr, QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QFont bold = QApplication::font();
    bold.setBold(true);
    const int screen = box.screen()->availableGeometry().width();
    const int wanted = std::min(QFontMetrics(bold).horizontalAdvance(shown(title)) + 150, screen);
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
void TestList::endCommandBoxesFitTheirTitles() {
    Window w;
    w.table->refuse = {100};
    w.form->ProcessView->selectionModel()->select(w.form->processModel()->index(0, 0),
                                                  QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
    QList<std::pair<QString, int>> seen;
    QTimer poll;
    QPointer<QMessageBox> last;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == last)
            return;
        last = box;
        seen.append({box->windowTitle(), box->width()});
        box->button(box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok)->click();
    });
    poll.start(10);
    w.form->FinalizeProcessBtnClick();
    QCOMPARE(seen.size(), 2);
    QFont bold = QApplication::font();
    bold.setBold(true);
    for (const auto &[title, width] : seen)
        QVERIFY2(width >= QFontMetrics(bold).horizontalAdvance(shown(title)) + 150,
                 qPrintable(title));
    QCOMPARE(seen[1].first, QStringLiteral("Fehler beim Beenden vom Prozess"));
}

Q_DECLARE_METATYPE(TForm1::Reads)

void TestList::whoIsReadWhenAskedFor_data() {
    QTest::addColumn<TForm1::Reads>("reads");
    QTest::addColumn<int32_t>("pid");
    QTest::addColumn<QString>("commandLine"); // as the table has it
    QTest::addColumn<QString>("shown");       // empty: no tip
    QTest::newRow("arguments with spaces")
        << TForm1::Reads::OnWindowThread << 100 << QStringLiteral("/usr/bin/alpha -t 'a b' <b>c")
        << QStringLiteral("Befehlszeile: /usr/bin/alpha -t 'a b' <b>c\nBenutzer: anna\nPID: 100");
    QTest::newRow("kernel thread: its name only")
        << TForm1::Reads::OnWindowThread << 200 << QString()
        << QStringLiteral("Befehlszeile: beta\nBenutzer: anna\nPID: 200");
    QTest::newRow("read on the reader's thread")
        << TForm1::Reads::InBackground << 100 << QStringLiteral("alpha")
        << QStringLiteral("Befehlszeile: alpha\nBenutzer: anna\nPID: 100");
    QTest::newRow("ended") << TForm1::Reads::OnWindowThread << 200 << QStringLiteral("-")
                           << QString();
}

void TestList::whoIsReadWhenAskedFor() {
    QFETCH(TForm1::Reads, reads);
    QFETCH(int32_t, pid);
    QFETCH(QString, commandLine);
    QFETCH(QString, shown);
    Window w(reads);
    if (commandLine != QStringLiteral("-"))
        w.table->known[{pid, 100}] = {commandLine.toStdString(), 1000, "anna"};
    for (int i = 0; i < 3; ++i)
        w.form->UpdateProcessView();
    QCoreApplication::processEvents();
    QCOMPARE(w.table->detailReads, 0); // refreshes read none of it

    QVERIFY(!w.who(pid).isValid()); // asks
    QTRY_COMPARE(w.table->detailReads, 1);
    if (shown.isEmpty()) {
        QTest::qWait(20);
        QVERIFY(!w.who(pid).isValid());
        QVERIFY(!w.who(pid, Qt::ToolTipRole).isValid());
        return;
    }
    QTRY_COMPARE(w.who(pid).toString(), shown);
    // Every cell of the row has it as its tip, shown as text, never as markup.
    for (int c = 0; c < 4; ++c)
        QCOMPARE(QTextDocumentFragment::fromHtml(w.who(pid, Qt::ToolTipRole, c).toString())
                     .toPlainText(),
                 shown);
    QVERIFY(!w.who(pid, Qt::AccessibleDescriptionRole, 1).isValid());
    // Kept for the row's process: neither asking again nor a refresh reads it again.
    w.form->UpdateProcessView();
    QCOMPARE(w.who(pid).toString(), shown);
    QCoreApplication::processEvents();
    QCOMPARE(w.table->detailReads, 1);
}

void TestList::noStaleWho() {
    Window w;
    w.table->known[{100, 100}] = {"/usr/bin/alpha", 0, "root"};
    w.table->known[{100, 300}] = {"/usr/bin/other", 0, "root"};
    QVERIFY(!w.who(100).isValid());
    QTRY_VERIFY(w.who(100).isValid());

    // The PID now holds another process: its row is new and knows nothing of the old one.
    w.table->find(100)->startTime = 300;
    w.form->UpdateProcessView();
    QVERIFY(!w.who(100).isValid());
    QTRY_COMPARE(w.who(100).toString(),
                 QStringLiteral("Befehlszeile: /usr/bin/other\nBenutzer: root\nPID: 100"));

    // An answer about a process that has gone meanwhile is dropped, not shown for the new one.
    w.table->find(100)->startTime = 400;
    w.table->known[{100, 400}] = {"/usr/bin/third", 0, "root"};
    w.form->processModel()->SetDetails({100, 300}, w.table->details({100, 300}));
    w.form->UpdateProcessView();
    w.form->processModel()->SetDetails({100, 300}, w.table->details({100, 300}));
    QVERIFY(!w.who(100).isValid());
    QTRY_VERIFY(w.who(100).toString().contains(QStringLiteral("third")));

    // A process that runs a new program has another command line.
    w.table->find(100)->name = "third";
    w.table->known[{100, 400}] = {"/usr/bin/third --again", 0, "root"};
    w.form->UpdateProcessView();
    QVERIFY(!w.who(100).isValid());
    QTRY_VERIFY(w.who(100).toString().contains(QStringLiteral("--again")));
}

// Qt asks for a tip again after the pointer rests a while; here only the test asks.
class NoHoverTips : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *data) const override {
        if (hint == SH_ToolTip_WakeUpDelay)
            return 3600 * 1000;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

void TestList::tipShowsWhenTheAnswerComes() {
    QApplication::setStyle(new NoHoverTips);
    Window w;
    w.table->known[{200, 100}] = {"/usr/bin/beta --verbose", 0, "root"};
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QTreeView *view = w.form->ProcessView;
    const QRect cell = view->visualRect(w.form->processModel()->index(1, 0));
    QWidget *viewport = view->viewport();
    QCursor::setPos(viewport->mapToGlobal(cell.center()));
    QHelpEvent ask(QEvent::ToolTip, cell.center(), viewport->mapToGlobal(cell.center()));
    QApplication::sendEvent(viewport, &ask);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText(),
             QStringLiteral("Befehlszeile: /usr/bin/beta --verbose\nBenutzer: root\nPID: 200"));
    QToolTip::hideText();
}

// The same program run again with other arguments keeps PID, start time and name: only reading
// again tells.
void TestList::eachHoverReadsAgain() {
    QApplication::setStyle(new NoHoverTips);
    Window w;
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
    const auto tip = [] { return QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText(); };
    hover();
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(tip(), QStringLiteral("Befehlszeile: /usr/bin/svc\nBenutzer: root\nPID: 200"));
    QCOMPARE(w.table->detailReads, 1);

    w.table->known[{200, 100}] = {"/usr/bin/svc --evil --mining", 0, "root"};
    w.form->UpdateProcessView();
    QCoreApplication::processEvents();
    QCOMPARE(w.table->detailReads, 1); // a refresh reads none of it
    hover();
    QTRY_COMPARE(tip(), QStringLiteral("Befehlszeile: /usr/bin/svc --evil --mining\nBenutzer: "
                                       "root\nPID: 200"));
    QCOMPARE(
        w.who(200).toString(),
        QStringLiteral("Befehlszeile: /usr/bin/svc --evil --mining\nBenutzer: root\nPID: 200"));
    QCOMPARE(w.table->detailReads, 2);
    QToolTip::hideText();
}

QTEST_MAIN(TestList)
#include "test_list.moc"
