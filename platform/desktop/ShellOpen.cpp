#include "ShellOpen.h"

#include "DesktopRegistry.h"
#include "ShellTarget.h"

#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QString>
#include <QUrl>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

DesktopRegistry *currentRegistry = nullptr;

std::string workingFolder() {
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    return error ? std::string() : cwd.string();
}

std::string toStd(const QByteArray &bytes) {
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// An existing folder or file, by its absolute path, to the application for its MIME type.
bool openLocal(const std::string &path) {
    if (!currentRegistry)
        return false;
    const QString name = QFile::decodeName(QByteArray::fromStdString(path));
    // Folders come out as inode/directory; fifos and devices are named, not read.
    const std::string mimeType = QMimeDatabase().mimeTypeForFile(name).name().toStdString();
    if (!currentRegistry->hasDefaultFor(mimeType))
        return false;
    // As a file URL, no name can be read as an option by the application. It is made from the
    // bytes of the path, so a name that is no UTF-8 still names its own file.
    const QByteArray uri =
        "file://" + QUrl::toPercentEncoding(QByteArray::fromStdString(path), "/");
    return currentRegistry->openWithDefaultFor(toStd(uri), mimeType);
}

bool openAddress(const QString &text) {
    QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme(); // QUrl keeps it in lower case
    if (scheme == QLatin1String("file")) {
        // Checked like the path it names: a missing file is not handed on for the opener to
        // report as opened.
        if (url.host() == QLatin1String("localhost"))
            url.setHost(QString());
        if (!url.host().isEmpty())
            return false;
        const QByteArray path = QFile::encodeName(url.toLocalFile());
        if (!path.startsWith('/'))
            return false;
        const ShellTarget target = resolveTarget(toStd(path), std::string(), std::string_view());
        // A program named by an address is opened like a document, not run.
        return target.kind != TargetKind::None && openLocal(target.value);
    }
    if (!currentRegistry || !currentRegistry->hasDefaultForScheme(scheme.toStdString()))
        return false;
    return currentRegistry->openWithDefaultForScheme(toStd(url.toEncoded()), scheme.toStdString());
}

} // namespace

void useDesktopRegistry(DesktopRegistry *registry) {
    currentRegistry = registry;
}

DesktopRegistry *desktopRegistry() {
    return currentRegistry;
}

bool shellOpen(const QString &text) {
    const QByteArray name = QFile::encodeName(text);
    const QByteArray path = qgetenv("PATH");
    const ShellTarget target = resolveTarget(
        std::string_view(name.constData(), static_cast<std::size_t>(name.size())), workingFolder(),
        std::string_view(path.constData(), static_cast<std::size_t>(path.size())));

    switch (target.kind) {
    case TargetKind::Url:
        return openAddress(text);
    case TargetKind::Executable:
        // The double fork inside leaves the child to init, so no zombie is left behind; the
        // absolute path keeps the name from being read as an option or searched again.
        return QProcess::startDetached(QFile::decodeName(QByteArray::fromStdString(target.value)),
                                       QStringList());
    case TargetKind::Local:
        return openLocal(target.value);
    case TargetKind::None:
        break;
    }
    return false;
}

} // namespace platform
