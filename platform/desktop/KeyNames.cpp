/*
 * Layers a four-entry table of German key names over Qt's own German catalogue: a lookup asks the
 * table first, then qtbase if it loaded, and otherwise keeps the source text.
 */
#include "KeyNames.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace platform {
namespace {

// Qt's German names for keys ("Umschalt", ...) are not the ones Wendrix's menus show.
class KeyNameTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    // No catalogue is loaded into this translator, so the base class would report it empty and
    // installing it would send no LanguageChange event.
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
        // A null string, unlike an empty one, sends the lookup on to the next translator.
        return {};
    }
};

} // namespace

void installTranslations(QCoreApplication &app) {
    // The mark lives on the application object, so a repeated call stacks no second pair of
    // translators.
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

} // namespace platform
