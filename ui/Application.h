#pragma once

class QApplication;
class QCoreApplication;

// Loads Qt's German translation and the key names the menus show ("Umsch+", "Strg+", "Entf").
// Safe to call more than once.
void installTranslations(QCoreApplication &app);

// What every Wendrix program sets up on its application object before the first window: its
// desktop entry's name, Qt's German translation, the icon, and no settings written.
void setUpApplication(QApplication &app);
