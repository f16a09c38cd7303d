// The real windows as a native Wayland client, run by wayland.sh under a headless Weston of its
// own. That Weston has no input devices: commands are triggered, not typed.
#include "support/FakeProcessTable.h"
#include "ui/Execute.h"
#include "ui/Info.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <functional>
#include <memory>

namespace {

bool exposed(QWidget *w) {
    return w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed();
}

// Opens a modal dialog by `open` (which returns when it closes) and reports whether it was the
// modal window and exposed before `close` ended it. A dialog that does not come up in time is
// ended all the same, so a fault fails the test instead of hanging it.
bool exposedWhileModal(QDialog *dialog, const std::function<void()> &open,
                       const std::function<void()> &close) {
    bool seen = false;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, dialog, [&] {
        seen = QApplication::activeModalWidget() == dialog && exposed(dialog);
        if (seen || clock.elapsed() > 5000) {
            poll.stop();
            if (seen)
                close();
            else
                dialog->done(QDialog::Rejected);
        }
    });
    poll.start();
    open();
    return seen;
}

} // namespace

class TestWayland : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windows();

private:
    std::shared_ptr<FakeProcessTable> table_ = std::make_shared<FakeProcessTable>();
};

void TestWayland::initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland"));
    table_->add(1, "init");
    table_->add(42, "wendrix", 3);
}

// One run of the program's windows, in the order a user meets them, ending with "&Beenden".
void TestWayland::windows() {
    TForm1 form(table_);
    auto *info = new TInfoForm(&form);
    auto *execute = new TExecuteForm(nullptr, &form);
    form.UseDialogs(info, execute);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.processModel()->rowCount(), 2);
    // Here the program draws the frame itself, so the outer size is its own to set.
    QTRY_COMPARE(form.frameGeometry().size(), QSize(463, 508));

    // Wayland gives no say over stacking: the option still toggles, and the window comes back.
    QVERIFY(form.OptionsAlwaysOnTopItem->isChecked());
    for (bool onTop : {false, true}) {
        form.OptionsAlwaysOnTopItem->trigger();
        QCOMPARE(form.OptionsAlwaysOnTopItem->isChecked(), onTop);
        QCOMPARE(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint), onTop);
        QVERIFY(QTest::qWaitForWindowExposed(&form));
    }

    QVERIFY(exposedWhileModal(
        info, [&] { form.HelpInfoItem->trigger(); }, [&] { info->Button1->click(); }));
    QVERIFY(!info->isVisible());

    QVERIFY(exposedWhileModal(
        execute, [&] { form.FileExecuteItem->trigger(); }, [&] { execute->bcl->click(); }));
    QVERIFY(!execute->isVisible());

    // Closing the main window ends the event loop the program runs.
    QTimer::singleShot(0, &form, [&] { form.FileQuitItem->trigger(); });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QApplication::exit(1); });
    guard.start(10000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!form.isVisible());
}

QTEST_MAIN(TestWayland)
#include "test_wayland.moc"
