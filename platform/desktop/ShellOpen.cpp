#include "ShellOpen.h"

#include "ShellTarget.h"

#include <QDesktopServices>
#include <QFile>
#include <QProcess>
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

} // namespace

bool shellOpen(const QString &text) {
    const QByteArray name = QFile::encodeName(text);
    const QByteArray path = qgetenv("PATH");
    const ShellTarget target = resolveTarget(
        std::string_view(name.constData(), static_cast<std::size_t>(name.size())), workingFolder(),
        std::string_view(path.constData(), static_cast<std::size_t>(path.size())));

    switch (target.kind) {
    case TargetKind::Url: {
        const QUrl url(text, QUrl::TolerantMode);
        return url.isValid() && QDesktopServices::openUrl(url);
    }
    case TargetKind::Executable:
        // The double fork inside leaves the child to init, so no zombie is left behind; the
        // absolute path keeps the name from being read as an option or searched again.
        return QProcess::startDetached(QFile::decodeName(QByteArray::fromStdString(target.value)),
                                       QStringList());
    case TargetKind::Local:
        return QDesktopServices::openUrl(
            QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(target.value))));
    case TargetKind::None:
        break;
    }
    return false;
}

} // namespace platform
