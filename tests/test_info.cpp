#include "ui/Info.h"
#include "ui/Unit1.h"

#include "support/FakeProcessTable.h"

#include <QApplication>
#include <QScreen>
#include <QtTest>
#include <functional>

namespace {

// Runs the dialog modally; `inside` runs once it is up. A dialog that does not close within
// a few seconds is ended with -1, so a fault fails the test instead of hanging it.
int execWith(QDialog *dialog, const std::function<void()> &inside) {
    QTimer::singleShot(0, dialog, [dialog, inside] {
        if (QApplication::activeModalWidget() == dialog)
            inside();
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, dialog, [dialog] { dialog->done(-1); });
    guard.start(3000);
    return dialog->exec();
}

// A key as the user types it: to the widget that has the focus.
void typeKey(QDialog *dialog, Qt::Key key) {
    QWidget *target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QTest::keyClick(target, key);
}

} // namespace

class TestInfo : public QObject {
    Q_OBJECT
private slots:
    void definition_data();
    void definition();
    void window();
    void picture();
    void closes_data();
    void closes();
    void fromMainWindow();
};

// Geometry of -1 for width and height: the label takes the size of its text.
void TestInfo::definition_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QRect>("geometry");

    const QString sans = QStringLiteral("MS Sans Serif"), arial = QStringLiteral("Arial");
    QTest::newRow("Image1") << "Image1"
                            << "" << sans << 11 << false << QRect(16, 16, 32, 32);
    QTest::newRow("Label1") << "Label1"
                            << "Wendrix" << arial << 24 << false << QRect(56, 19, -1, -1);
    QTest::newRow("Panel1") << "Panel1"
                            << "" << sans << 11 << false << QRect(8, 64, 321, 2);
    QTest::newRow("Label3") << "Label3"
                            << "Systemvorraussetzungen" << arial << 13 << true
                            << QRect(8, 80, -1, -1);
    QTest::newRow("Label4") << "Label4"
                            << "Microsoft Windows 98, 98 SE, ME, NT, XP, Vista" << sans << 11
                            << false << QRect(8, 104, -1, -1);
    QTest::newRow("Label5") << "Label5"
                            << "Versionsinfo" << arial << 13 << true << QRect(8, 128, -1, -1);
    QTest::newRow("Label6") << "Label6"
                            << "Version 1.2" << sans << 11 << false << QRect(8, 152, -1, -1);
    QTest::newRow("Label8") << "Label8"
                            << "" << sans << 11 << false << QRect(8, 192, 289, 65);
    QTest::newRow("Button1") << "Button1"
                             << "OK" << sans << 11 << false << QRect(136, 272, 75, 25);
}

void TestInfo::definition() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, family);
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);
    QFETCH(QRect, geometry);

    TInfoForm form;
    // What the box shows is settled when it shows.
    form.show();
    auto *w = form.findChild<QWidget *>(name);
    QVERIFY(w);
    QCOMPARE(w->parentWidget(), &form);
    QCOMPARE(w->property("text").toString(), caption);
    QCOMPARE(w->font().family(), family);
    QCOMPARE(w->font().pixelSize(), pixelSize);
    QCOMPARE(w->font().bold(), bold);
    QCOMPARE(w->pos(), geometry.topLeft());
    if (geometry.width() >= 0) {
        QCOMPARE(w->size(), geometry.size());
    } else {
        // Sized to its text: nothing of it is cut off.
        QVERIFY(w->width() >= w->sizeHint().width());
        QVERIFY(w->height() >= w->sizeHint().height());
    }
}

void TestInfo::window() {
    QWidget owner;
    auto *form = new TInfoForm(&owner);
    QCOMPARE(form->objectName(), QStringLiteral("InfoForm"));
    QCOMPARE(owner.findChild<QDialog *>(QStringLiteral("InfoForm")), form);
    QVERIFY(form->isWindow());
    QVERIFY(form->isHidden());
    QCOMPARE(form->windowTitle(), QStringLiteral("Info über Wendrix"));
    QVERIFY(form->isModal());

    const Qt::WindowFlags flags = form->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));

    // Client size fixed, as a dialog border is not resized.
    QCOMPARE(form->size(), QSize(337, 305));
    QCOMPARE(form->minimumSize(), QSize(337, 305));
    QCOMPARE(form->maximumSize(), QSize(337, 305));

    QVERIFY(form->Label8->wordWrap());
    QVERIFY(form->Button1->isDefault());

    // Centred on the screen when shown, whatever the owner's place.
    owner.move(10, 10);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    const QRect screen = form->screen()->geometry();
    const QPoint offset = form->frameGeometry().center() - screen.center();
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QStringLiteral("off by %1,%2").arg(offset.x()).arg(offset.y())));
    QCOMPARE(form->size(), QSize(337, 305));
}

void TestInfo::picture() {
    TInfoForm form;
    const QPixmap picture = form.Image1->pixmap();
    QCOMPARE(picture.size(), QSize(32, 32));
    QCOMPARE(form.Image1->size(), QSize(32, 32));
    // Drawn transparent: the background round the picture is left out.
    const QImage drawn = picture.toImage();
    QCOMPARE(drawn.pixelColor(0, 31).alpha(), 0);
    QCOMPARE(drawn.pixelColor(16, 16).alpha(), 255);
}

void TestInfo::closes_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("Enter") << 0;
    QTest::newRow("Return") << 1;
    QTest::newRow("Esc") << 2;
    QTest::newRow("OK clicked") << 3;
    QTest::newRow("close button") << 4;
}

void TestInfo::closes() {
    QFETCH(int, how);
    QWidget owner;
    auto *form = new TInfoForm(&owner);
    int clicks = 0;
    connect(form->Button1, &QPushButton::clicked, this, [&clicks] { ++clicks; });
    bool modal = false;
    const int result = execWith(form, [&] {
        modal = form->windowModality() == Qt::ApplicationModal;
        switch (how) {
        case 0:
            typeKey(form, Qt::Key_Enter);
            break;
        case 1:
            typeKey(form, Qt::Key_Return);
            break;
        case 2:
            typeKey(form, Qt::Key_Escape);
            break;
        case 3:
            QTest::mouseClick(form->Button1, Qt::LeftButton);
            break;
        case 4:
            // What the window manager's close button does.
            form->close();
            break;
        }
    });
    QVERIFY(modal);
    QVERIFY2(result != -1, "the dialog did not close");
    QVERIFY(form->isHidden());
    // Enter and Esc both press the button; the close button does not need it.
    QCOMPARE(clicks, how == 4 ? 0 : 1);

    // It can be shown again, as the main window keeps it for the whole run.
    QVERIFY(execWith(form, [&] { typeKey(form, Qt::Key_Escape); }) != -1);
}

// "&Info" shows the box modally above the stay-on-top main window and returns when it closes.
void TestInfo::fromMainWindow() {
    TForm1 main(std::make_shared<FakeProcessTable>());
    auto *form = new TInfoForm(&main);
    main.UseDialogs(form, nullptr);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));

    bool shown = false, blocks = false, onTop = false;
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, form, [form] { form->done(-1); });
    QTimer::singleShot(0, form, [&] {
        shown = form->isVisible();
        blocks = QApplication::activeModalWidget() == form &&
                 form->windowModality() == Qt::ApplicationModal;
        onTop = form->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        typeKey(form, Qt::Key_Escape);
    });
    guard.start(3000);
    main.HelpInfoItem->trigger();
    QVERIFY(guard.isActive());
    QVERIFY(shown);
    QVERIFY(blocks);
    QVERIFY(onTop);
    QVERIFY(form->isHidden());
    QVERIFY(main.isVisible());
}

QTEST_MAIN(TestInfo)
#include "test_info.moc"
