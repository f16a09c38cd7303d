#include "platform/KeyNames.h"
#include "ui/Unit1.h"

#include <QApplication>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    platform::installTranslations(app);

    TForm1 form1;
    form1.show();
    return app.exec();
}
