#include "platform/desktop/ChildStart.h"
#include "platform/desktop/DesktopRegistry.h"
#include "platform/procfs/ProcFsTable.h"
#include "ui/Application.h"
#include "ui/Execute.h"
#include "ui/Info.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <memory>

int main(int argc, char *argv[]) {
    // More stat files stay open; what is started from here gets the limit it had back.
    const platform::ChildLimits childLimits = platform::raiseOpenFilesLimit();
    QApplication app(argc, argv);
    setUpApplication(app);
    // Only the program itself opens things through the real desktop. It outlives the windows.
    const std::unique_ptr<platform::DesktopRegistry> registry = platform::makeGioRegistry();

    // The dialogs live, hidden, as long as the main window, which owns them.
    TForm1 form1(platform::makeProcFsTable());
    auto *info = new TInfoForm(&form1);
    auto *execute = new TExecuteForm(registry.get(), childLimits, &form1);
    form1.UseDialogs(info, execute);
    form1.show();
    return app.exec();
}
