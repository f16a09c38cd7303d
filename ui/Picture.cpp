#include "Picture.h"

#include <QApplication>
#include <QBitmap>
#include <QEvent>
#include <QIcon>
#include <QImage>

QPixmap transparentPicture(const QImage &image) {
    if (image.isNull())
        return {};
    // Compare in one format, so the key matches however the file stored its pixels.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const QRgb key = rgb.pixel(0, rgb.height() - 1);
    QPixmap picture = QPixmap::fromImage(rgb);
    // MaskInColor: the pixels of the key colour become transparent.
    picture.setMask(picture.createMaskFromColor(QColor::fromRgb(key), Qt::MaskInColor));
    return picture;
}

QPixmap transparentPicture(const QString &resource) {
    return transparentPicture(QImage(resource));
}

namespace {

// Up to this size for a frame and a task bar at first; the larger ones, for switchers on dense
// screens, once a window has been drawn: handing a window all of them to the X server at start
// delays its first frame by some milliseconds.
constexpr int kFirstIconSize = 64;

QIcon applicationIcon(bool whole) {
    QIcon icon;
    for (int size : {WENDRIX_ICON_SIZES})
        if (whole || size <= kFirstIconSize)
            icon.addFile(QStringLiteral(":/wendrix-%1.png").arg(size), QSize(size, size));
    return icon;
}

// Gives the application its whole icon after the first paint of any of its windows.
class WholeIconLater : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && !posted_) {
            posted_ = true;
            qApp->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    QApplication::setWindowIcon(applicationIcon(true));
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool posted_ = false;
};

} // namespace

void installApplicationIcon() {
    QApplication::setWindowIcon(applicationIcon(false));
    qApp->installEventFilter(new WholeIconLater(qApp));
}
