#include "ShellOpen.h"

#include "ChildStart.h"
#include "DesktopRegistry.h"
#include "ShellTarget.h"

#include <QFile>
#include <QMimeDatabase>
#include <QString>
#include <QUrl>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {

std::string workingFolder() {
    std::error_code error;
    const std::filesystem::path cwd = std::filesystem::current_path(error);
    return error ? std::string() : cwd.string();
}

std::string toStd(const QByteArray &bytes) {
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// An existing folder or file, by its absolute path, to the application for its MIME type.
bool openLocal(const std::string &path, DesktopRegistry &registry, const ChildLimits &limits) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(path));
    // Folders come out as inode/directory; fifos and devices are named, not read.
    const std::string mimeType = QMimeDatabase().mimeTypeForFile(name).name().toStdString();
    if (!registry.hasDefaultFor(mimeType))
        return false;
    // As a file URL, no name can be read as an option by the application. It is made from the
    // bytes of the path, so a name that is no UTF-8 still names its own file.
    const QByteArray uri =
        "file://" + QUrl::toPercentEncoding(QByteArray::fromStdString(path), "/");
    return registry.openWithDefaultFor(toStd(uri), mimeType, limits);
}

// An address of any scheme but file:, which names a local file and is resolved as one.
bool openAddress(const QString &text, DesktopRegistry &registry, const ChildLimits &limits) {
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return false;
    const std::string scheme = url.scheme().toStdString(); // QUrl keeps it in lower case
    if (!registry.hasDefaultForScheme(scheme))
        return false;
    return registry.openWithDefaultForScheme(toStd(url.toEncoded()), scheme, limits);
}

} // namespace

bool shellOpen(const QString &text, DesktopRegistry *registry, const ChildLimits &limits) {
    const QByteArray name = QFile::encodeName(text);
    const QByteArray path = qgetenv("PATH");
    const ShellTarget target = resolveTarget(
        std::string_view(name.constData(), static_cast<std::size_t>(name.size())), workingFolder(),
        std::string_view(path.constData(), static_cast<std::size_t>(path.size())));

    switch (target.kind) {
    case TargetKind::Url:
        // target.value is the bytes of this very text; QUrl reads the text itself.
        return registry && openAddress(text, *registry, limits);
    case TargetKind::Executable:
        // The absolute path keeps the name from being read as an option or searched again. Qt's
        // own detached start cannot set the child up.
        return startDetached(target.value, limits);
    case TargetKind::Local:
        return registry && openLocal(target.value, *registry, limits);
    case TargetKind::None:
        break;
    }
    return false;
}

} // namespace platform
