/*
 * Builds a new QFont on each call.
 */
#include "WindowFont.h"

QFont windowFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    // A pixel size, unlike points, ignores the logical DPI.
    font.setPixelSize(11);
    return font;
}
