#include "RoomKeeper.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <utility>

TRoomKeeper::TRoomKeeper(std::function<void()> makeRoom, QObject *parent)
    : QObject(parent), makeRoom_(std::move(makeRoom)) {
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &TRoomKeeper::MakeRoom);
    timer_.start();
    // Every window of the program, boxes and dialogs of any part included.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

TRoomKeeper::~TRoomKeeper() {
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void TRoomKeeper::MakeRoom() {
    makeRoom_();
    timer_.start();
}

bool TRoomKeeper::eventFilter(QObject *watched, QEvent *event) {
    // A window gets its show event before the display maps and paints it.
    if (event->type() == QEvent::Show && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->isWindow())
        MakeRoom();
    return QObject::eventFilter(watched, event);
}
