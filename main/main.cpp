#include "platform/desktop/DesktopRegistry.h"
#include "platform/desktop/KeyNames.h"
#include "platform/procfs/ProcFsTable.h"
#include "ui/Execute.h"
#include "ui/Info.h"
#include "ui/Picture.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QSettings>
#include <memory>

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

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    keepSettingsUnwritten();
    QGuiApplication::setDesktopFileName(QStringLiteral(WENDRIX_APP_ID));
    platform::installTranslations(app);
    installApplicationIcon();
    // Only the program itself opens things through the real desktop. It outlives the windows.
    const std::unique_ptr<platform::DesktopRegistry> registry = platform::makeGioRegistry();

    // The dialogs live, hidden, as long as the main window, which owns them.
    TForm1 form1(platform::makeProcFsTable(), TForm1::Reads::InBackground);
    auto *info = new TInfoForm(&form1);
    auto *execute = new TExecuteForm(registry.get(), &form1);
    form1.UseDialogs(info, execute);
    form1.show();
    return app.exec();
}
