// Around the process list: the name column takes the room a wider window gives, and message
// boxes are wide enough for their titles.
#include "support/FakeProcessTable.h"
#include "ui/MessageBox.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QHeaderView>
#include <QPointer>
#include <QScreen>
#include <QTest>

class TestList : public QObject {
    Q_OBJECT
private slots:
    void nameColumnFollowsTheWindow();
    void draggedColumnsKeepTheirWidth();
    void boxIsWideEnoughForItsTitle_data();
    void boxIsWideEnoughForItsTitle();
    void endCommandBoxesFitTheirTitles();
};

namespace {

struct Window {
    std::shared_ptr<FakeProcessTable> table = std::make_shared<FakeProcessTable>();
    std::unique_ptr<TForm1> form;

    Window() {
        table->add(100, "alpha");
        table->add(200, "beta");
        form = std::make_unique<TForm1>(table);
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

QTEST_MAIN(TestList)
#include "test_list.moc"
