// The "Optionen" menu: its entries at start, their check marks, and staying on top.
#include "ui/Unit1.h"

#include "support/FakeProcessTable.h"

#include <QApplication>
#include <QMenu>
#include <QtTest>

namespace {

// Picks an entry of the window's "&Optionen" menu with the mouse, as a user does.
void clickEntry(TForm1 &form, QAction *entry) {
    QMenu *menu = form.OptionsMenu;
    menu->popup(form.mapToGlobal(QPoint(20, 20)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    const QRect where = menu->actionGeometry(entry);
    QVERIFY(where.isValid());
    QTest::mouseClick(menu, Qt::LeftButton, {}, where.center());
    // A disabled entry leaves the menu open.
    menu->close();
}

} // namespace

class TestOptions : public QObject {
    Q_OBJECT
private slots:
    void startState();
    void checkMarksToggle_data();
    void checkMarksToggle();
    void stayOnTopFollowsCheckMark();

private:
    std::shared_ptr<FakeProcessTable> table_ = std::make_shared<FakeProcessTable>();
};

void TestOptions::startState() {
    TForm1 form(table_);
    QVERIFY(form.OptionsMinimizeAfterExecutingItem->isChecked());
    QVERIFY(form.OptionsAlwaysOnTopItem->isChecked());
    QVERIFY(!form.OptionsHideWhenIsMinimizedItem->isChecked());
    QVERIFY(!form.OptionsHideWhenIsMinimizedItem->isEnabled());
    QVERIFY(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

void TestOptions::checkMarksToggle_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("changes");
    QTest::newRow("minimise after a launch") << "OptionsMinimizeAfterExecutingItem" << true;
    QTest::newRow("always on top") << "OptionsAlwaysOnTopItem" << true;
    QTest::newRow("hide when minimised (disabled)") << "OptionsHideWhenIsMinimizedItem" << false;
}

// Each pick reverses the check mark and touches no other option.
void TestOptions::checkMarksToggle() {
    QFETCH(QString, entry);
    QFETCH(bool, changes);
    TForm1 form(table_);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QList<QAction *> options = form.OptionsMenu->actions();
    auto *picked = form.findChild<QAction *>(entry);
    QVERIFY(picked && options.contains(picked));

    QHash<QAction *, bool> before;
    for (QAction *a : options)
        before[a] = a->isChecked();
    for (int round = 1; round <= 2; ++round) {
        clickEntry(form, picked);
        for (QAction *a : options) {
            const bool expected = (a == picked && changes && round == 1) ? !before[a] : before[a];
            QVERIFY2(
                a->isChecked() == expected,
                qPrintable(QStringLiteral("%1 after pick %2").arg(a->objectName()).arg(round)));
        }
    }
}

// Off and on again: the flag follows the check mark, the window keeps its place and size,
// stays shown and is the active window.
void TestOptions::stayOnTopFollowsCheckMark() {
    TForm1 form(table_);
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.move(form.pos() + QPoint(13, 7));
    form.resize(form.size() + QSize(21, 9));
    QTest::qWait(20);
    const QRect geometry = form.geometry();

    for (bool expected : {false, true, false}) {
        clickEntry(form, form.OptionsAlwaysOnTopItem);
        QCOMPARE(form.OptionsAlwaysOnTopItem->isChecked(), expected);
        QCOMPARE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint), expected);
        QVERIFY(form.isVisible());
        QTRY_VERIFY(form.isActiveWindow());
        QCOMPARE(form.geometry(), geometry);
        QVERIFY(form.windowHandle());
        QCOMPARE(form.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), expected);
    }
}

QTEST_MAIN(TestOptions)
#include "test_options.moc"
