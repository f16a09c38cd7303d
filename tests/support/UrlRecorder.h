#pragma once

#include "platform/desktop/DesktopRegistry.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QUrl>

// Stands in for the desktop's registry of default applications where a test hands it in:
// answers from its own list and records what it is asked and every address it opens. The real
// registry is made only by the program body, so no test ever reaches the user's browser or file
// manager.
class UrlRecorder final : public platform::DesktopRegistry {
public:
    UrlRecorder() = default;
    UrlRecorder(const UrlRecorder &) = delete;
    UrlRecorder &operator=(const UrlRecorder &) = delete;

    // MIME types and schemes the stood-in desktop has no application for; any other has one.
    QStringList without;
    // What it was asked, in order: "type:inode/directory", "scheme:https".
    QStringList asked;
    // The addresses it opened, and what each was opened as (its MIME type or scheme).
    QList<QUrl> urls;
    QStringList openedAs;

    void clear() {
        without.clear();
        asked.clear();
        urls.clear();
        openedAs.clear();
    }

    bool hasDefaultFor(const std::string &mimeType) override { return has("type:", mimeType); }
    bool hasDefaultForScheme(const std::string &scheme) override { return has("scheme:", scheme); }
    bool openWithDefaultFor(const std::string &uri, const std::string &mimeType,
                            const platform::ChildLimits &) override {
        return open(uri, mimeType);
    }
    bool openWithDefaultForScheme(const std::string &uri, const std::string &scheme,
                                  const platform::ChildLimits &) override {
        return open(uri, scheme);
    }

private:
    bool has(const char *what, const std::string &name) {
        asked << QLatin1String(what) + QString::fromStdString(name);
        return !without.contains(QString::fromStdString(name));
    }
    bool open(const std::string &uri, const std::string &name) {
        if (without.contains(QString::fromStdString(name)))
            return false;
        urls << QUrl::fromEncoded(QByteArray::fromStdString(uri), QUrl::StrictMode);
        openedAs << QString::fromStdString(name);
        return true;
    }
};
