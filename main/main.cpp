#include "platform/desktop/DesktopRegistry.h"
#include "platform/desktop/KeyNames.h"
#include "platform/desktop/ShellOpen.h"
#include "platform/procfs/ProcFsTable.h"
#include "ui/Execute.h"
#include "ui/Info.h"
#include "ui/Picture.h"
#include "ui/Unit1.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral(WENDRIX_APP_ID));
    platform::installTranslations(app);
    installApplicationIcon();
    // Only the program itself opens things through the real desktop.
    platform::useDesktopRegistry(&platform::gioRegistry());

    // The dialogs live, hidden, as long as the main window, which owns them.
    TForm1 form1(platform::makeProcFsTable(), TForm1::Reads::InBackground);
    auto *info = new TInfoForm(&form1);
    auto *execute = new TExecuteForm(&form1);
    form1.UseDialogs(info, execute);
    form1.show();
    return app.exec();
}
