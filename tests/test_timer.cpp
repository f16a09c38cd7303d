// Automatic refresh: the speed entries, the timer's rhythm and the active-page rule.
#include "support/WindowFixture.h"
#include "ui/Unit1.h"

#include <QTest>

namespace {

// The window as it starts: its timer runs at the normal speed.
FakeWindow<> startedWindow() {
    WindowSetup setup;
    setup.timerRuns = true;
    // The list holds one process, so the model starts with a single row; ticksWhileMinimised()
    // counts on that when it waits for two.
    return FakeWindow<>({{1, "init"}}, setup);
}

// The speed entries that are checked.
QStringList checked(const WindowFixture &w) {
    QStringList out;
    // Every checked entry is collected, not just the first, so comparing with a one-element list
    // also fails when two speeds are checked at once.
    for (QAction *a : w.form->ViewUpdateTimeMenu->actions())
        if (a->isChecked())
            out << a->objectName();
    return out;
}

} // namespace

class TestTimer : public QObject {
    Q_OBJECT
private slots:
    void speeds_data();
    void speeds();
    void sameSpeedKeepsRhythm();
    void otherTagChangesNothing();
    void stoppedMeansNoTicks();
    void onlyTheProcessesPageRefreshes();
    void ticksWhileMinimised();
};

void TestTimer::speeds_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("interval");
    QTest::newRow("Hoch") << "ViewUpdateTimeHighItem" << 300;
    QTest::newRow("Normal") << "ViewUpdateTimeNormalItem" << 1000;
    QTest::newRow("Niedrig") << "ViewUpdateTimeLowItem" << 2000;
    // Interval 0 stands for a stopped timer: speeds() expects isActive() to be false for this row
    // alone.
    QTest::newRow("Angehalten") << "ViewUpdateTimeStoppedItem" << 0;
}

void TestTimer::speeds() {
    QFETCH(QString, entry);
    QFETCH(int, interval);
    auto w = startedWindow();
    QCOMPARE(w.form->UpdateTime->Interval(), 1000);
    QVERIFY(w.form->UpdateTime->isActive());
    // From a different speed first, so every entry is a real change.
    w.form
        ->findChild<QAction *>(interval == 300 ? "ViewUpdateTimeLowItem" : "ViewUpdateTimeHighItem")
        ->trigger();
    // Counted after the detour, so only the entry under test can change it. For "Normal" the
    // interval goes 1000, 300, 1000.
    const int before = w.table->snapshots;
    w.form->findChild<QAction *>(entry)->trigger();
    QCOMPARE(checked(w), QStringList{entry});
    QCOMPARE(w.form->UpdateTime->Interval(), interval);
    QCOMPARE(w.form->UpdateTime->isActive(), interval != 0);
    // The stopped row skips this check of QTimer's own interval; only Interval() has to report 0
    // there.
    if (interval)
        QCOMPARE(w.form->UpdateTime->interval(), interval);
    QCOMPARE(w.table->snapshots, before); // choosing a speed does not refresh
}

void TestTimer::sameSpeedKeepsRhythm() {
    auto w = startedWindow();
    QTest::qWait(300);
    const int remaining = w.form->UpdateTime->remainingTime();
    // QTimer reports -1 when inactive and 0 when overdue, so this proves a tick is pending. After
    // 300 of 1000 ms about 700 remain, and a restart would lift that back to about 1000.
    QVERIFY(remaining > 0 && remaining < 1000);
    const int before = w.table->snapshots;
    w.form->ViewUpdateTimeNormalItem->trigger();
    QCOMPARE(checked(w), QStringList{"ViewUpdateTimeNormalItem"});
    // Not restarted: the next tick is no further away than before.
    QVERIFY(w.form->UpdateTime->remainingTime() <= remaining);
    QCOMPARE(w.table->snapshots, before);
}

void TestTimer::otherTagChangesNothing() {
    auto w = startedWindow();
    QAction stray;
    stray.setProperty("tag", 7);
    // The handler is called directly with an action outside the menu whose tag, 7, must leave the
    // checked entry, interval and running timer as they were.
    w.form->ViewUpdateTimeClick(&stray);
    QCOMPARE(checked(w), QStringList{"ViewUpdateTimeNormalItem"});
    QCOMPARE(w.form->UpdateTime->Interval(), 1000);
    QVERIFY(w.form->UpdateTime->isActive());
}

void TestTimer::stoppedMeansNoTicks() {
    auto w = startedWindow();
    w.form->ViewUpdateTimeStoppedItem->trigger();
    const int before = w.table->snapshots;
    // Longer than one normal period of 1000 ms, so a timer still running would have added a
    // snapshot.
    QTest::qWait(1300);
    QCOMPARE(w.table->snapshots, before);
    // Only F5 and a change to the processes page refresh now.
    w.form->ViewUpdateItem->trigger();
    QCOMPARE(w.table->snapshots, before + 1);
    w.form->PageControl->setCurrentWidget(w.form->TasksTab);
    // Leaving the page adds no snapshot and coming back adds one, which with the one from
    // ViewUpdateItem makes before + 2.
    w.form->PageControl->setCurrentWidget(w.form->ProcessesTab);
    QCOMPARE(w.table->snapshots, before + 2);

    // Hoch after Angehalten starts the timer again.
    w.form->ViewUpdateTimeHighItem->trigger();
    QVERIFY(w.form->UpdateTime->isActive());
    QCOMPARE(w.form->UpdateTime->interval(), 300);
    QTRY_VERIFY_WITH_TIMEOUT(w.table->snapshots > before + 2, 2000);
}

void TestTimer::onlyTheProcessesPageRefreshes() {
    auto w = startedWindow();
    // With the timer stopped, no real tick can slip in between the counts; the tick handler is
    // called by hand instead.
    w.form->UpdateTime->stop();
    w.form->PageControl->setCurrentWidget(w.form->TasksTab);
    const int before = w.table->snapshots;
    w.form->UpdateTimeTimer();
    w.form->ViewUpdateItem->trigger();
    QCOMPARE(w.table->snapshots, before);
    w.form->PageControl->setCurrentWidget(w.form->ProcessesTab);
    // Taken anew because returning to the page refreshes by itself; the two direct calls below
    // then add exactly one each.
    const int shown = w.table->snapshots;
    w.form->UpdateTimeTimer();
    w.form->ViewUpdateItemClick();
    QCOMPARE(w.table->snapshots, shown + 2);
}

void TestTimer::ticksWhileMinimised() {
    auto w = startedWindow();
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    w.form->showMinimized();
    w.form->ViewUpdateTimeHighItem->trigger();
    const int before = w.table->snapshots;
    // Nothing here asks for a refresh after the process is added, so the second row can only come
    // from a tick, due every 300 ms.
    w.table->add(2, "new");
    QTRY_COMPARE_WITH_TIMEOUT(w.form->processModel()->rowCount(), 2, 3000);
    QVERIFY(w.table->snapshots > before);
}

QTEST_MAIN(TestTimer)
#include "test_timer.moc"
