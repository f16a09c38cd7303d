#pragma once

class QApplication;

// What every Wendrix program sets up on its application object before the first window: its
// desktop entry's name, Qt's German translation, the icon, and no settings written.
void setUpApplication(QApplication &app);
