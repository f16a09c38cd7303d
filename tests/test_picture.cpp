#include "ui/Info.h"
#include "ui/Picture.h"
#include "ui/Unit1.h"

#include "support/FakeProcessTable.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QtTest>

namespace {

// True where the pixmap paints the pixel, false where it leaves it out.
bool painted(const QPixmap &pixmap, int x, int y) {
    const int alpha = pixmap.toImage().pixelColor(x, y).alpha();
    return alpha == 255 ? true : (alpha == 0 ? false : (qFatal("half transparent"), false));
}

} // namespace

class TestPicture : public QObject {
    Q_OBJECT
private slots:
    void bottomLeftColourIsLeftOut_data();
    void bottomLeftColourIsLeftOut();
    void nullImage();
    void dialogPictures_data();
    void dialogPictures();
    void applicationIcon();
};

// Each case: a 4 x 3 picture drawn from letters, one colour each; '*' marks the pixels
// expected to be left out.
void TestPicture::bottomLeftColourIsLeftOut_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("format");
    // Colours: a, b, c; the bottom-left pixel's letter is the key.
    QTest::newRow("key only at bottom-left")
        << QStringList{"abbb", "bbbb", "abbb"} << int(QImage::Format_RGB32);
    QTest::newRow("top-left differs from bottom-left")
        << QStringList{"bbba", "bcca", "aaab"} << int(QImage::Format_RGB32);
    QTest::newRow("key scattered")
        << QStringList{"cacb", "acac", "cbca"} << int(QImage::Format_RGB888);
    QTest::newRow("one colour throughout")
        << QStringList{"aaaa", "aaaa", "aaaa"} << int(QImage::Format_RGB888);
    QTest::newRow("opaque alpha image")
        << QStringList{"abca", "bcab", "cabc"} << int(QImage::Format_ARGB32);
}

void TestPicture::bottomLeftColourIsLeftOut() {
    QFETCH(QStringList, rows);
    QFETCH(int, format);
    // Close colours: only the exact key may be left out.
    const QHash<QChar, QColor> colours{
        {'a', QColor(255, 0, 255)}, {'b', QColor(254, 0, 255)}, {'c', QColor(0, 128, 0)}};
    const int w = int(rows.first().size()), h = int(rows.size());
    QImage image(w, h, QImage::Format(format));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, colours[rows[y][x]]);
    const QChar key = rows.last().front();

    const QPixmap picture = transparentPicture(image);
    QCOMPARE(picture.size(), image.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            QVERIFY2(painted(picture, x, y) == (rows[y][x] != key),
                     qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
    // The painted pixels keep their colour.
    const QImage drawn = picture.toImage();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (rows[y][x] != key)
                QCOMPARE(drawn.pixelColor(x, y).rgb(), colours[rows[y][x]].rgb());
}

void TestPicture::nullImage() {
    QVERIFY(transparentPicture(QImage()).isNull());
    QVERIFY(transparentPicture(QStringLiteral(":/no-such-picture.png")).isNull());
}

void TestPicture::dialogPictures_data() {
    QTest::addColumn<QString>("resource");
    QTest::addColumn<int>("size");
    QTest::newRow("about box") << ":/info.png" << 32;
    QTest::newRow("run dialog") << ":/execute.png" << 34;
}

// The stored files are 24 bits per pixel (PNG colour type 2, 8 bits each), their corners
// are background and their middle is drawn.
void TestPicture::dialogPictures() {
    QFETCH(QString, resource);
    QFETCH(int, size);
    QFile file(resource);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray header = file.read(26);
    QCOMPARE(header.size(), 26);
    QCOMPARE(header.mid(12, 4), QByteArray("IHDR"));
    QCOMPARE(quint8(header[24]), quint8(8));
    QCOMPARE(quint8(header[25]), quint8(2));

    const QImage image(resource);
    QCOMPARE(image.size(), QSize(size, size));
    QVERIFY(!image.hasAlphaChannel());
    const QPixmap picture = transparentPicture(image);
    for (const QPoint corner :
         {QPoint(0, 0), QPoint(size - 1, 0), QPoint(0, size - 1), QPoint(size - 1, size - 1)})
        QVERIFY(!painted(picture, corner.x(), corner.y()));
    QVERIFY(painted(picture, size / 2, size / 2));
    if (size == 34) {
        // Shown 32 x 32 with one pixel cut off each side: the cut ring must be background.
        for (int i = 0; i < size; ++i)
            for (const QPoint p :
                 {QPoint(i, 0), QPoint(i, size - 1), QPoint(0, i), QPoint(size - 1, i)})
                QVERIFY2(!painted(picture, p.x(), p.y()),
                         qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    }
}

void TestPicture::applicationIcon() {
    installApplicationIcon();
    // What a frame shows at once; every size once a window has been drawn.
    QIcon icon = QApplication::windowIcon();
    QVERIFY(!icon.isNull());
    for (int size : {16, 32, 48})
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)),
                 qPrintable(QString::number(size)));
    TForm1 form(std::make_shared<FakeProcessTable>());
    auto *info = new TInfoForm(&form);
    QCOMPARE(form.windowIcon().cacheKey(), icon.cacheKey());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_VERIFY(QApplication::windowIcon().availableSizes().contains(QSize(256, 256)));
    icon = QApplication::windowIcon();
    for (int size : {16, 32, 48, 256}) {
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)),
                 qPrintable(QString::number(size)));
        QCOMPARE(icon.pixmap(size).size(), QSize(size, size));
    }
    // Every window shows it: neither sets an icon of its own.
    QCOMPARE(form.windowIcon().cacheKey(), icon.cacheKey());
    QCOMPARE(info->windowIcon().cacheKey(), icon.cacheKey());
}

QTEST_MAIN(TestPicture)
#include "test_picture.moc"
