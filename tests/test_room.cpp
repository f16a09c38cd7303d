// Room for the window's own descriptors: held stat files give way before a box or dialog shows,
// on every tick and at least once a second, so a shortage between reads never reaches what the
// window opens (on X11 a box that finds no descriptor ends the connection to the display).
#include "platform/procfs/ProcFsTable.h"
#include "support/ChildProcess.h"
#include "support/WindowFixture.h"
#include "ui/Execute.h"
#include "ui/Info.h"
#include "ui/Unit1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// Descriptors that could be opened now, up to `upTo`.
int freeDescriptors(int upTo) {
    std::vector<int> fds;
    for (int fd; int(fds.size()) < upTo && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fds.push_back(fd);
    for (int fd : fds)
        ::close(fd);
    return int(fds.size());
}

// What a modal window found as it showed: how often room had been asked for by then, and how
// many descriptors were free.
struct Shown {
    QString what; // its title
    int roomAsks = 0;
    int free = 0;
};

// Dismisses each modal window that shows (No, OK or the dialog's reject) and notes what it found.
class ModalWatcher : public QObject {
public:
    explicit ModalWatcher(std::function<int()> roomAsks = [] { return 0; })
        : roomAsks_(std::move(roomAsks)) {
        connect(&timer_, &QTimer::timeout, this, &ModalWatcher::poll);
        timer_.start(10);
    }
    QList<Shown> seen;
    // The answer to a box with Yes and No.
    bool yes = false;
    // Runs for a dialog as it first shows, in place of closing it; it is closed once it is the
    // active one again.
    std::function<void(QDialog *)> onDialog;

private:
    void poll() {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        auto *box = qobject_cast<QMessageBox *>(modal);
        auto *dialog = qobject_cast<QDialog *>(modal);
        if (waiting_ == modal) { // back after a box of its own
            waiting_ = nullptr;
            dialog->reject();
            return;
        }
        if (box && box == answered_)
            return;
        seen.append({modal->windowTitle(), roomAsks_(), freeDescriptors(32)});
        if (box) {
            answered_ = box;
            QAbstractButton *b = box->button(yes ? QMessageBox::Yes : QMessageBox::No);
            if (!b)
                b = box->button(QMessageBox::Ok);
            b->click();
        } else if (dialog && onDialog) {
            waiting_ = dialog;
            onDialog(dialog);
        } else if (dialog) {
            dialog->reject();
        }
    }
    std::function<int()> roomAsks_;
    QTimer timer_;
    QPointer<QMessageBox> answered_;
    QPointer<QDialog> waiting_;
};

// Takes every descriptor for the rest of a scope, as a soft limit lowered from outside does:
// the limit just above the highest one open, and what is free below it taken. Puts it all back.
class Shortage {
public:
    Shortage() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
    ~Shortage() {
        for (int fd : filler_)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    bool begin() {
        int highest = -1;
        DIR *d = ::opendir("/proc/self/fd");
        while (const dirent *de = d ? ::readdir(d) : nullptr)
            if (de->d_name[0] >= '0' && de->d_name[0] <= '9')
                highest = std::max(highest, std::atoi(de->d_name));
        if (d)
            ::closedir(d);
        rlimit lim = saved_;
        lim.rlim_cur = static_cast<rlim_t>(highest) + 1;
        if (highest < 0 || ::setrlimit(RLIMIT_NOFILE, &lim) != 0)
            return false;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            filler_.push_back(fd);
        return true;
    }

private:
    rlimit saved_{};
    std::vector<int> filler_;
};

} // namespace

Q_DECLARE_METATYPE(TForm1::Reads)

class TestRoom : public QObject {
    Q_OBJECT
private slots:
    void askedBeforeEachWindowShows_data();
    void askedBeforeEachWindowShows();
    void askedOnEveryTickAndWhenStopped();
    void boxesOpenWhileHeldFilesFillTheLimit_data();
    void boxesOpenWhileHeldFilesFillTheLimit();
};

void TestRoom::askedBeforeEachWindowShows_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("titles"); // the modal windows it shows, in order
    const QString confirm = QStringLiteral("Bestätigen");
    QTest::newRow("confirmation") << QStringLiteral("end") << QStringList{confirm};
    QTest::newRow("confirmation and its error box")
        << QStringLiteral("end refused")
        << QStringList{confirm, QStringLiteral("Fehler beim Beenden vom Prozess")};
    QTest::newRow("run dialog") << QStringLiteral("run")
                                << QStringList{QStringLiteral("Ausführen")};
    // The run dialog's own box, titled with what was typed.
    QTest::newRow("run dialog and its error box")
        << QStringLiteral("run missing")
        << QStringList{QStringLiteral("Ausführen"), QStringLiteral("/nonexistent/wendrix-room")};
    QTest::newRow("about box") << QStringLiteral("about")
                               << QStringList{QStringLiteral("Info über Wendrix")};
}

void TestRoom::askedBeforeEachWindowShows() {
    QFETCH(QString, command);
    QFETCH(QStringList, titles);
    FakeWindow w(namedProcesses(2));
    w.form->UseDialogs(new TInfoForm(w.form.get()), new TExecuteForm(nullptr, w.form.get()));
    w.selectPid(100);
    if (command == QStringLiteral("end refused"))
        w.table->refuse.insert(100);
    ModalWatcher watcher([&] { return w.table->roomAsks.load(); });
    watcher.yes = true;
    if (command == QStringLiteral("run missing"))
        watcher.onDialog = [](QDialog *dialog) {
            auto *run = static_cast<TExecuteForm *>(dialog);
            run->edt->setEditText(QStringLiteral("/nonexistent/wendrix-room"));
            // Later: its box runs a loop of its own, which this watcher's timer is kept out of.
            QTimer::singleShot(0, run->bok, &QPushButton::click);
        };
    const int before = w.table->roomAsks;
    if (command.startsWith(QStringLiteral("end")))
        w.form->FinalizeProcessBtnClick();
    else if (command.startsWith(QStringLiteral("run")))
        w.form->ExecuteBtnClick();
    else
        w.form->HelpInfoItemClick();
    QCOMPARE(watcher.seen.size(), titles.size());
    int asked = before;
    for (int i = 0; i < titles.size(); ++i) {
        QCOMPARE(watcher.seen[i].what, titles[i]);
        QVERIFY2(watcher.seen[i].roomAsks > asked, qPrintable(titles[i] + " showed unasked"));
        asked = watcher.seen[i].roomAsks;
    }
}

void TestRoom::askedOnEveryTickAndWhenStopped() {
    FakeWindow w(namedProcesses(2), {TForm1::Reads::OnWindowThread, true});
    // A tick asks whatever the page; this one reads nothing.
    w.form->PageControl->setCurrentWidget(w.form->TasksTab);
    int before = w.table->roomAsks;
    const int snapshots = w.table->snapshots;
    w.form->UpdateTimeTimer();
    QCOMPARE(w.table->roomAsks, before + 1);
    QCOMPARE(w.table->snapshots, snapshots);
    // Stopped, the list is not read, but room is still asked for, once a second.
    w.form->PageControl->setCurrentWidget(w.form->ProcessesTab);
    w.form->ViewUpdateTimeClick(w.form->ViewUpdateTimeStoppedItem);
    QVERIFY(!w.form->UpdateTime->isActive());
    before = w.table->roomAsks;
    QTRY_VERIFY_WITH_TIMEOUT(w.table->roomAsks >= before + 2, 5000);
}

void TestRoom::boxesOpenWhileHeldFilesFillTheLimit_data() {
    QTest::addColumn<TForm1::Reads>("reads");
    QTest::newRow("read on the window's thread") << TForm1::Reads::OnWindowThread;
    QTest::newRow("read on the reader's thread") << TForm1::Reads::InBackground;
}

void TestRoom::boxesOpenWhileHeldFilesFillTheLimit() {
    QFETCH(TForm1::Reads, reads);
    WindowFixture w(platform::makeProcFsTable(), {reads});
    w.form->UseDialogs(nullptr, new TExecuteForm(nullptr, w.form.get()));
    w.form->ViewUpdateTimeClick(w.form->ViewUpdateTimeStoppedItem);
    // Enough processes that their held files leave room for a box once they go; new ones,
    // so that the list shows them only once the read of F5 is over.
    std::vector<ChildProcess> children;
    for (int i = 0; i < 40; ++i) {
        children.push_back(ChildProcess::sleeper());
        QVERIFY(children.back().valid());
    }
    w.form->ViewUpdateItemClick();
    QTRY_VERIFY(w.shows(children.back().pid()));
    w.selectPid(children.front().pid());
    // Both once with room, so that little but them runs while no descriptor is free (a
    // sanitizer's own checks need some).
    ModalWatcher watcher;
    w.form->FinalizeProcessBtnClick();
    w.form->ExecuteBtnClick();
    QCOMPARE(watcher.seen.size(), 2);

    // The limit lowered from outside, as prlimit does, between reads and with the list
    // stopped: every descriptor under it is taken, most of them by held stat files.
    Shortage shortage;
    QVERIFY(shortage.begin());
    QCOMPARE(freeDescriptors(1), 0);
    w.form->FinalizeProcessBtnClick();
    w.form->ExecuteBtnClick();
    QCOMPARE(watcher.seen.size(), 4);
    for (const Shown &s : watcher.seen.mid(2))
        QVERIFY2(s.free >= 16,
                 qPrintable(
                     QStringLiteral("%1 showed with %2 descriptors free").arg(s.what).arg(s.free)));
    QVERIFY(children.front().running()); // answered No

    // The window goes on under the low limit: a new process shows on F5.
    auto fresh = ChildProcess::sleeper();
    QVERIFY(fresh.valid());
    w.form->ViewUpdateItemClick();
    QTRY_VERIFY(w.shows(fresh.pid()));
    QVERIFY(w.shows(children.back().pid()));
}

QTEST_MAIN(TestRoom)
#include "test_room.moc"
