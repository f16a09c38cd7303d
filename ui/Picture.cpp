#include "Picture.h"

#include <QApplication>
#include <QBitmap>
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

void installApplicationIcon() {
    QIcon icon;
    for (int size : {WENDRIX_ICON_SIZES})
        icon.addFile(QStringLiteral(":/wendrix-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
}
