#include "Application.h"

#include "Picture.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QSettings>
#include <QTranslator>

namespace {

// Qt's German names for keys ("Umschalt", ...) are not the ones Wendrix's menus show.
class KeyNameTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (qstrcmp(context, "QShortcut") != 0)
            return {};
        static const struct {
            const char *key, *name;
        } names[] = {{"Shift", "Umsch"}, {"Ctrl", "Strg"}, {"Alt", "Alt"}, {"Del", "Entf"}};
        for (const auto &k : names)
            if (qstrcmp(sourceText, k.key) == 0)
                return QString::fromLatin1(k.name);
        return {};
    }
};

// Wendrix writes no file. Qt's own file dialog saves its state in the user's QtProject.conf
// when it is destroyed; a folder under /dev/null can never be made, so that save (and any
// other of Qt's user settings) goes nowhere, without a message.
void keepSettingsUnwritten() {
    const QString nowhere = QStringLiteral("/dev/null/wendrix-keeps-no-settings");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
}

} // namespace

void installTranslations(QCoreApplication &app) {
    if (app.property("wendrixTranslations").toBool())
        return;
    app.setProperty("wendrixTranslations", true);
    auto *qt = new QTranslator(&app);
    if (qt->load(QLocale(QLocale::German), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    // Installed last, so asked first.
    QCoreApplication::installTranslator(new KeyNameTranslator(&app));
}

void setUpApplication(QApplication &app) {
    keepSettingsUnwritten();
    // Wayland compositors find the desktop entry, and so the icon and name, by this id.
    QGuiApplication::setDesktopFileName(QStringLiteral(WENDRIX_APP_ID));
    installTranslations(app);
    installApplicationIcon();
}
