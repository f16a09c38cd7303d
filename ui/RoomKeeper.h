#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

// Keeps room for what the window's thread opens itself: on X11 each box, dialog, menu and tip
// needs descriptors of its own when it shows, and a shortage there ends the connection to the
// display. It asks for room whenever a window of the program is about to show, and at least
// once a second whether the list refreshes or not.
class TRoomKeeper : public QObject {
    Q_OBJECT
public:
    // `makeRoom` must not wait: it runs on the window's thread.
    explicit TRoomKeeper(std::function<void()> makeRoom, QObject *parent = nullptr);
    ~TRoomKeeper() override;

    // Asks now; the timer's next ask comes a second later.
    void MakeRoom();
    // A read of the table is on its way, which makes room at its start on the reader's thread:
    // the timer's next ask comes a second later.
    void MadeByRead() { timer_.start(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> makeRoom_;
    QTimer timer_;
};
