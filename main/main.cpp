#include "platform/KeyNames.h"
#include "ui/Execute.h"
#include "ui/Info.h"
#include "ui/Picture.h"
#include "ui/Unit1.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    platform::installTranslations(app);
    installApplicationIcon();

    // The dialogs live, hidden, as long as the main window; it finds them by name.
    TForm1 form1;
    new TInfoForm(&form1);
    new TExecuteForm(&form1);
    form1.show();
    return app.exec();
}
