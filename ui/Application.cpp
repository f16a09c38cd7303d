#include "Application.h"

#include "Picture.h"
#include "platform/desktop/KeyNames.h"

#include <QApplication>
#include <QSettings>

namespace {

// Wendrix writes no file. Qt's own file dialog saves its state in the user's QtProject.conf
// when it is destroyed; a folder under /dev/null can never be made, so that save (and any
// other of Qt's user settings) goes nowhere, without a message.
void keepSettingsUnwritten() {
    const QString nowhere = QStringLiteral("/dev/null/wendrix-keeps-no-settings");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
}

} // namespace

void setUpApplication(QApplication &app) {
    keepSettingsUnwritten();
    // Wayland compositors find the desktop entry, and so the icon and name, by this id.
    QGuiApplication::setDesktopFileName(QStringLiteral(WENDRIX_APP_ID));
    platform::installTranslations(app);
    installApplicationIcon();
}
