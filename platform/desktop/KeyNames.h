#pragma once

class QCoreApplication;

namespace platform {

// Loads Qt's German translation and the key names the menus show ("Umsch+", "Strg+", "Entf").
// Safe to call more than once.
void installTranslations(QCoreApplication &app);

} // namespace platform
