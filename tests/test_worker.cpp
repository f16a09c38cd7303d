// Reads on the reader's thread: the window keeps serving events while /proc is slow, ticks
// never pile up, F5 shows what was read after the key, and closing waits for nothing forever.
#include "support/GatedTable.h"
#include "support/WindowFixture.h"
#include "ui/Unit1.h"

#include <QAbstractItemModelTester>
#include <QTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <semaphore>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The window reads on the reader's thread; ticks come from the test. A read that waits at the
// gate is let go before the window closes.
FakeWindow<GatedTable> readingWindow() {
    auto table = std::make_shared<GatedTable>();
    table->add(1, "init");
    table->add(2, "old");
    WindowSetup setup;
    setup.reads = TForm1::Reads::InBackground;
    setup.beforeClose = [t = table.get()] { t->open(); };
    return FakeWindow<GatedTable>(table, setup);
}

} // namespace

class TestWorker : public QObject {
    Q_OBJECT
private slots:
    void firstFillBeforeTheWindowShows();
    void backgroundIsTheDefault();
    void windowServesEventsWhileReading();
    void tickDuringReadIsSkipped();
    void freshReadFollowsRunningOne_data();
    void freshReadFollowsRunningOne();
    void synchronousRefreshIsNotUndone();
    void closingWhileReading();
};

void TestWorker::firstFillBeforeTheWindowShows() {
    auto w = readingWindow();
    QCOMPARE(w.model()->rowCount(), 2);
    QCOMPARE(w.table->count(), 1);
    QCOMPARE(w.table->lastReader(), std::this_thread::get_id());
}

// A window made without a choice reads as the program does: F5 on the reader's thread.
void TestWorker::backgroundIsTheDefault() {
    auto table = std::make_shared<GatedTable>();
    table->add(1, "init");
    TForm1 form(table);
    form.UpdateTime->stop();
    QCOMPARE(table->lastReader(), std::this_thread::get_id()); // the first fill
    form.ViewUpdateItemClick();
    QTRY_COMPARE_WITH_TIMEOUT(table->count(), 2, 5000);
    QVERIFY(table->lastReader() != std::this_thread::get_id());
}

void TestWorker::windowServesEventsWhileReading() {
    auto w = readingWindow();
    w.table->gated = true;
    w.table->edit([](FakeProcessTable &t) { t.add(3, "new"); });
    w.form->ViewUpdateItemClick();
    QVERIFY(w.table->waitEntered());
    QVERIFY(w.table->lastReader() != std::this_thread::get_id());

    // The read hangs; timers and posted calls of the window's thread still run.
    int fired = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] { ++fired; });
    timer.start(5);
    bool posted = false;
    QMetaObject::invokeMethod(
        w.form.get(), [&] { posted = true; }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(posted && fired >= 3, 5000);
    QVERIFY(!w.shows(3));

    w.table->release();
    QTRY_VERIFY_WITH_TIMEOUT(w.shows(3), 5000);
}

void TestWorker::tickDuringReadIsSkipped() {
    auto w = readingWindow();
    const int before = w.table->count();
    w.table->gated = true;
    w.form->UpdateTimeTimer();
    QVERIFY(w.table->waitEntered());
    w.table->edit([](FakeProcessTable &t) { t.remove(2); });
    for (int i = 0; i < 3; ++i) {
        w.form->UpdateTimeTimer();
        QTest::qWait(10);
    }
    QCOMPARE(w.table->count(), before + 1);

    w.table->release();
    // The read that ran shows what it read (2 was still there); no tick was kept for later.
    QTest::qWait(200);
    QCOMPARE(w.table->count(), before + 1);
    QVERIFY(w.shows(2));
    // The next tick reads again.
    w.table->gated = false;
    w.form->UpdateTimeTimer();
    QTRY_VERIFY_WITH_TIMEOUT(!w.shows(2), 5000);
    QCOMPARE(w.table->count(), before + 2);
}

void TestWorker::freshReadFollowsRunningOne_data() {
    QTest::addColumn<bool>("pageChange");
    QTest::newRow("F5") << false;
    QTest::newRow("page change") << true;
}

void TestWorker::freshReadFollowsRunningOne() {
    QFETCH(bool, pageChange);
    auto w = readingWindow();
    QAbstractItemModelTester tester(w.model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Every change of the model comes on the window's thread.
    QList<QThread *> mergedOn;
    connect(w.model(), &QAbstractItemModel::rowsInserted,
            [&] { mergedOn << QThread::currentThread(); });
    const int before = w.table->count();
    w.table->edit([](FakeProcessTable &t) { t.remove(2); });
    w.table->gated = true;
    w.form->UpdateTimeTimer();
    QVERIFY(w.table->waitEntered());
    // Read before the key: 2 is gone from it and 3 is not in it yet.
    w.table->edit([](FakeProcessTable &t) {
        t.add(3, "fresh");
        t.add(4, "other");
    });
    for (int i = 0; i < 2; ++i) {
        if (pageChange) {
            w.form->PageControl->setCurrentWidget(w.form->TasksTab);
            w.form->PageControl->setCurrentWidget(w.form->ProcessesTab);
        } else {
            w.form->ViewUpdateItemClick();
        }
    }
    QVERIFY(w.shows(2));

    // The running read is merged, and one more read follows it at once.
    w.table->release();
    QTRY_COMPARE_WITH_TIMEOUT(w.model()->rowCount(), 1, 5000);
    QVERIFY(w.table->waitEntered());
    QVERIFY(!w.shows(3));
    QCOMPARE(w.table->count(), before + 2);

    w.table->release();
    QTRY_VERIFY_WITH_TIMEOUT(w.shows(3) && w.shows(4), 5000);
    QTest::qWait(100);
    QCOMPARE(w.table->count(), before + 2); // one more, not one per request
    QVERIFY(!mergedOn.isEmpty());
    for (QThread *t : mergedOn)
        QCOMPARE(t, w.form->thread());
}

void TestWorker::synchronousRefreshIsNotUndone() {
    auto w = readingWindow();
    w.table->gated = true;
    w.form->ViewUpdateItemClick();
    QVERIFY(w.table->waitEntered());
    w.table->edit([](FakeProcessTable &t) { t.add(3, "later"); });
    // The synchronous refresh waits for the running read, then reads on its own.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        w.table->release();
        if (w.table->waitEntered())
            w.table->release();
    });
    w.form->UpdateProcessView();
    releaser.join();
    QVERIFY(w.shows(3));
    // The older snapshot of the background read arrives afterwards and is not merged.
    QTest::qWait(200);
    QVERIFY(w.shows(3));
}

void TestWorker::closingWhileReading() {
    auto w = readingWindow();
    w.table->gated = true;
    w.form->ViewUpdateItemClick();
    QVERIFY(w.table->waitEntered());
    std::thread releaser([&] {
        std::this_thread::sleep_for(100ms);
        w.table->release();
    });
    w.form.reset(); // waits for the read, then lets its result go nowhere
    releaser.join();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QVERIFY(!w.form);
}

QTEST_MAIN(TestWorker)
#include "test_worker.moc"
