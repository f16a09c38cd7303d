#pragma once

#include <QPixmap>

class QImage;

// The picture as the dialogs draw it: every pixel of the colour of its bottom-left pixel is
// left out. A null image gives a null pixmap.
QPixmap transparentPicture(const QImage &image);

// The same for a picture of the application's resources (":/info.png", ":/execute.png").
QPixmap transparentPicture(const QString &resource);

// Makes the Wendrix icon the window icon of every window of the application: its smaller sizes
// at once, all of them after the first paint of any window.
void installApplicationIcon();
