#pragma once

#include <QFont>

// The font of all three windows and their controls: "MS Sans Serif" at 11 pixels, or what the
// system stands in for it.
QFont windowFont();
