// The command that ends the selected processes, and the controls that follow the selection.
#include "platform/procfs/ProcFsTable.h"
#include "support/ChildProcess.h"
#include "support/PidReuse.h"
#include "support/WindowFixture.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <QScopeGuard>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace {

// Captions without "&", as the window sets them at a change; the File entry starts out with an
// accelerator instead.
const QString kEnd = QStringLiteral("Prozess beenden");
const QString kEndSeveral = QStringLiteral("Prozesse beenden");

// What one message box showed, copied while it was open so that a test can compare it after the
// box has closed. The parent is kept for comparing pointers.
struct Box {
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QObject *parent = nullptr;
    Qt::TextFormat format = Qt::AutoText;
    // How the label that shows the text takes it; nothing when no label shows the text.
    std::optional<Qt::TextFormat> shownAs;
    QString informative;
    std::optional<Qt::TextFormat> informativeAs;
    QString detailed;
};

// Answers the modal message boxes that open, in order, and keeps what each showed. A box
// beyond the given answers is kept too and dismissed.
class BoxAnswerer : public QObject {
public:
    // Create it before the call that opens a box. That call does not return until the box is
    // answered, and the timer started here fires in the box's own event loop, which is how poll()
    // gets to run.
    explicit BoxAnswerer(QList<QMessageBox::StandardButton> answers)
        : answers_(std::move(answers)) {
        connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::poll);
        timer_.start(10);
    }

    QList<Box> seen;
    // Runs once for each box as it opens, inside its event loop.
    std::function<void()> onOpen;
    // The answer waits until this holds (5 s at most).
    std::function<bool()> answerWhen;

private:
    // Runs every 10 ms. The first time it meets a box it records it and calls onOpen; from then on
    // it waits for answerWhen, if set, and then presses a button. Later polls of the same box skip
    // the recording, so `seen` has one entry for each box opened.
    void poll() {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        if (box != current_) {
            current_ = box;
            Box seenBox{box->text(),   box->windowTitle(), box->icon(), box->standardButtons(),
                        box->parent(), box->textFormat(),  {}};
            // textFormat() of the box tells what the box was set to; the label that carries the
            // text tells how it is really drawn. Labels are matched by their text, so the
            // informative text must not be empty, or an empty label would count as showing it.
            for (const QLabel *label : box->findChildren<QLabel *>()) {
                if (label->text() == box->text())
                    seenBox.shownAs = label->textFormat();
                if (!box->informativeText().isEmpty() && label->text() == box->informativeText())
                    seenBox.informativeAs = label->textFormat();
            }
            seenBox.informative = box->informativeText();
            seenBox.detailed = box->detailedText();
            seen.append(seenBox);
            waited_.start();
            // The box is already in `seen` here, so a hook can tell the first box by a size of 1.
            if (onOpen)
                onOpen();
        }
        // After 5 s the answer is given anyway: a condition that never comes true then fails the
        // test's own checks instead of hanging the run.
        if (answerWhen && !answerWhen() && waited_.elapsed() < 5000)
            return;
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
        if (!answers_.isEmpty())
            answer = answers_.takeFirst();
        QAbstractButton *button = box->button(answer);
        // Reached when the answers have run out or the box does not offer the given one. No is
        // preferred to Ok, so an unexpected question ends no process, and an error box with Ok
        // alone still closes.
        if (!button)
            button = box->button(QMessageBox::No) ? box->button(QMessageBox::No)
                                                  : box->button(QMessageBox::Ok);
        // Cleared before the click, so that whatever box is found next counts as a new one.
        current_ = nullptr;
        if (button)
            button->click();
        else
            box->reject();
    }

    // Consumed from the front, one for each box answered.
    QList<QMessageBox::StandardButton> answers_;
    QTimer timer_;
    QPointer<QMessageBox> current_;
    QElapsedTimer waited_;
};

// Checks the parts that the confirmation has in common in all tests. A failed QCOMPARE returns
// from this function only: the test is marked as failed, but its caller runs on.
void verifyConfirmation(const Box &box, const QString &text, QObject *owner) {
    QCOMPARE(box.text, text);
    QCOMPARE(box.title, QStringLiteral("Bestätigen"));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.parent, owner);
}

} // namespace

// Most cases run the window on a fake table, where PIDs, start times and refusals are set by hand
// and `ended` lists what was ended. The last three use the real process table and children started
// by the test, so signals really are sent. Each slot with the suffix _data fills the table of
// cases for the slot of the same name.
class TestEnding : public QObject {
    Q_OBJECT
private slots:
    void captions_data();
    void captions();
    void fileEntryLosesAccelerator();
    void changeOfAnyRowUpdates_data();
    void changeOfAnyRowUpdates();
    void command_data();
    void command();
    void nothingSelected();
    void whoIsAskedAbout_data();
    void whoIsAskedAbout();
    void namesShownAsText_data();
    void namesShownAsText();
    void refreshWhileConfirming_data();
    void refreshWhileConfirming();
    void timerRefreshesWhileConfirming();
    void boundControls_data();
    void boundControls();
    void endsRealChild();
    void realChildrenAlreadyGone();
    void reusedPidOfRealChild_data();
    void reusedPidOfRealChild();
};

void TestEnding::captions_data() {
    QTest::addColumn<QList<int>>("selections"); // selected row counts, one after the other
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("entries");
    // The button's own caption stays "Prozess beenden" until two rows are selected.
    QTest::newRow("none") << QList<int>{0} << kEnd << false << kEnd;
    QTest::newRow("one") << QList<int>{1} << kEnd << true << kEnd;
    QTest::newRow("two") << QList<int>{2} << kEndSeveral << true << kEndSeveral;
    QTest::newRow("five") << QList<int>{5} << kEndSeveral << true << kEndSeveral;
    QTest::newRow("one, two") << QList<int>{1, 2} << kEndSeveral << true << kEndSeveral;
    // Button and menu entries differ here: with nothing selected the entries go back to the
    // singular, while the button is disabled but keeps the caption it had. Selecting one row, as
    // in the next case, is what brings its singular back.
    QTest::newRow("two, none") << QList<int>{2, 0} << kEndSeveral << false << kEnd;
    QTest::newRow("two, one") << QList<int>{2, 1} << kEnd << true << kEnd;
    QTest::newRow("one, none") << QList<int>{1, 0} << kEnd << false << kEnd;
    QTest::newRow("two, none, three") << QList<int>{2, 0, 3} << kEndSeveral << true << kEndSeveral;
}

void TestEnding::captions() {
    QFETCH(QList<int>, selections);
    QFETCH(QString, button);
    QFETCH(bool, enabled);
    QFETCH(QString, entries);
    FakeWindow w(namedProcesses(5));
    // The selections follow each other in one window, because the button's caption depends on the
    // earlier ones. The checks look at the state after the last.
    for (int n : selections)
        w.selectRows(0, n);
    QCOMPARE(w.form->FinalizeProcessBtn->text(), button);
    QCOMPARE(w.form->FinalizeProcessBtn->isEnabled(), enabled);
    for (QAction *a : {w.form->ProcessFinalizeItem, w.form->FileFinalizeProcessItem}) {
        QCOMPARE(a->text(), entries);
        QCOMPARE(a->isEnabled(), enabled);
    }
    // The "Anwendungen" page has nothing to end.
    QVERIFY(!w.form->FinalizeTaskBtn->isEnabled());
    QVERIFY(!w.form->BringToFrontBtn->isEnabled());
    QVERIFY(!w.form->TaskFinalizeItem->isEnabled());
}

void TestEnding::fileEntryLosesAccelerator() {
    FakeWindow w(namedProcesses(0)); // no rows, so nothing has changed yet
    QCOMPARE(w.form->FileFinalizeProcessItem->text(), QStringLiteral("&Prozess beenden"));
    w.table->add(100, "alpha");
    w.form->UpdateProcessView();
    // The new row alone, with nothing selected, makes the window set the caption, and the text it
    // sets has no "&".
    QCOMPARE(w.form->FileFinalizeProcessItem->text(), kEnd);
    QVERIFY(!w.form->FileFinalizeProcessItem->isEnabled());
}

// The numbers are the cases of the switch in changeOfAnyRowUpdates().
void TestEnding::changeOfAnyRowUpdates_data() {
    QTest::addColumn<int>("change");
    QTest::newRow("texts of a row") << 0;
    QTest::newRow("a new row") << 1;
    QTest::newRow("a row removed") << 2;
    QTest::newRow("a row of TaskView") << 3;
    QTest::newRow("selection in TaskView") << 4;
}

void TestEnding::changeOfAnyRowUpdates() {
    QFETCH(int, change);
    FakeWindow w(namedProcesses(5));
    QTreeWidgetItem *task = nullptr;
    // Created before the captions are spoiled: adding the item is itself a change (case 3) and
    // would repair them before the selection in TaskView had been tried.
    if (change == 4)
        task = new QTreeWidgetItem(w.form->TaskView, {QStringLiteral("Task")});
    w.selectRows(0, 2);
    // Stale states that only the change event can put right.
    w.form->FinalizeProcessBtn->setText(QStringLiteral("x"));
    w.form->FinalizeProcessBtn->setEnabled(false);
    for (QAction *a : {w.form->ProcessFinalizeItem, w.form->FileFinalizeProcessItem}) {
        a->setText(QStringLiteral("x"));
        a->setEnabled(false);
    }
    switch (change) {
    case 0:
        // PID 100 is one of the two selected rows; it changes its text and stays selected.
        w.table->find(100)->threads = 7;
        w.form->UpdateProcessView();
        break;
    case 1:
        w.table->add(600, "zeta");
        w.form->UpdateProcessView();
        break;
    case 2:
        // PID 500 is the last row and not selected, so two rows stay selected and the plural is
        // still expected.
        w.table->remove(500);
        w.form->UpdateProcessView();
        break;
    case 3:
        new QTreeWidgetItem(w.form->TaskView, {QStringLiteral("Task")});
        break;
    case 4:
        w.form->TaskView->setCurrentItem(task);
        break;
    }
    QCOMPARE(w.form->FinalizeProcessBtn->text(), kEndSeveral);
    QVERIFY(w.form->FinalizeProcessBtn->isEnabled());
    for (QAction *a : {w.form->ProcessFinalizeItem, w.form->FileFinalizeProcessItem}) {
        QCOMPARE(a->text(), kEndSeveral);
        QVERIFY(a->isEnabled());
    }
}

void TestEnding::command_data() {
    QTest::addColumn<int>("selected"); // rows from row 1 on
    QTest::addColumn<int>("refused");  // the first of them refuse to end
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("errorTitle");

    const QString one = QStringLiteral("Sind Sie sicher, dass sie den Prozess \"beta\" beenden "
                                       "möchten?");
    const QString three =
        QStringLiteral("Sind Sie sicher, dass sie diese 3 Prozesse beenden möchten?");
    const QString singleTitle = QStringLiteral("Fehler beim Beenden vom Prozess");
    const QString severalTitle = QStringLiteral("Fehler beim Beenden von Prozessen");
    QTest::newRow("one, Ja") << 1 << 0 << true << one << QString() << QString();
    QTest::newRow("one, Nein") << 1 << 0 << false << one << QString() << QString();
    QTest::newRow("one refused") << 1 << 1 << true << one
                                 << QStringLiteral("Der Prozess konnte nicht beendet werden.")
                                 << singleTitle;
    // After Nein nothing is attempted, so a process that would refuse causes no error box.
    QTest::newRow("one refused, Nein") << 1 << 1 << false << one << QString() << QString();
    QTest::newRow("three, Ja") << 3 << 0 << true << three << QString() << QString();
    QTest::newRow("three, Nein") << 3 << 0 << false << three << QString() << QString();
    // The title follows the number selected, the sentence the number refused: three selected and
    // one refused gives the plural title with "Ein Prozess".
    QTest::newRow("three, one refused")
        << 3 << 1 << true << three << QStringLiteral("Ein Prozess konnte nicht beendet werden.")
        << severalTitle;
    QTest::newRow("three, two refused")
        << 3 << 2 << true << three << QStringLiteral("2 Prozesse konnten nicht beendet werden.")
        << severalTitle;
    QTest::newRow("three, all refused")
        << 3 << 3 << true << three << QStringLiteral("3 Prozesse konnten nicht beendet werden.")
        << severalTitle;
    QTest::newRow("two refused, Nein") << 3 << 2 << false << three << QString() << QString();
    QTest::newRow("two, Ja") << 2 << 0 << true
                             << QStringLiteral(
                                    "Sind Sie sicher, dass sie diese 2 Prozesse beenden möchten?")
                             << QString() << QString();
}

void TestEnding::command() {
    QFETCH(int, selected);
    QFETCH(int, refused);
    QFETCH(bool, yes);
    QFETCH(QString, question);
    QFETCH(QString, error);
    QFETCH(QString, errorTitle);
    FakeWindow w(namedProcesses(5));
    w.selectRows(1, selected);
    const auto pids = w.pidsOfRows(1, selected);
    // Refusals are set for the first selected rows, so the command has to carry on past a failure
    // to reach the others.
    for (int i = 0; i < refused; ++i)
        w.table->refuse.insert(pids[static_cast<std::size_t>(i)]);

    // The Ok is for the error box and stays unused when none opens.
    BoxAnswerer answerer({yes ? QMessageBox::Yes : QMessageBox::No, QMessageBox::Ok});
    w.form->FinalizeProcessBtnClick();

    QCOMPARE(answerer.seen.size(), error.isEmpty() ? 1 : 2);
    verifyConfirmation(answerer.seen[0], question, w.form.get());
    if (!error.isEmpty()) {
        const Box &box = answerer.seen[1];
        QCOMPARE(box.text, error);
        QCOMPARE(box.title, errorTitle);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(box.parent, w.form.get());
    }
    // With three selected and one refused, PIDs 200, 300 and 400 are tried and 300 and 400 must be
    // listed, in row order. After Nein the list must be empty.
    const std::vector<int32_t> expected =
        yes ? std::vector<int32_t>(pids.begin() + refused, pids.end()) : std::vector<int32_t>{};
    QCOMPARE(w.table->ended, expected);
    // The rows and the selection stay until the next refresh.
    QCOMPARE(w.model()->rowCount(), 5);
    QCOMPARE(w.selection()->selectedRows().size(), selected);
}

void TestEnding::nothingSelected() {
    FakeWindow w(namedProcesses(5));
    BoxAnswerer answerer({});
    // The command has to check the selection itself. It is called directly here, and below through
    // a button that was enabled by force.
    w.form->FinalizeProcessBtnClick();
    // Whatever the state of the button.
    w.form->FinalizeProcessBtn->setEnabled(true);
    QTest::mouseClick(w.form->FinalizeProcessBtn, Qt::LeftButton);
    QCOMPARE(answerer.seen.size(), 0);
    QVERIFY(w.table->ended.empty());
}

Q_DECLARE_METATYPE(TForm1::Reads)

void TestEnding::whoIsAskedAbout_data() {
    QTest::addColumn<int>("processes"); // all selected, PIDs 100, 200, ...
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<int>("known"); // how: 0 unknown (gone), 1 read for the box, 2 kept since a
                                    // look and read again for the box, 3 the reader does not
                                    // answer in time
    QTest::addColumn<TForm1::Reads>("reads");
    QTest::addColumn<QStringList>("informative"); // its lines, each shown whole or by its start
    const QString sleep = QStringLiteral("/usr/bin/sleep 1000");
    // Gives, for PID 100, "PID 100 · Benutzer anna · /usr/bin/sleep 1000".
    const auto line = [&](int pid) {
        return QStringLiteral("PID %1 \u00b7 Benutzer anna \u00b7 ").arg(pid) + sleep;
    };
    const QString one =
        QStringLiteral("Der Prozess wird sofort beendet; ungespeicherte Daten gehen verloren.");
    const QString several =
        QStringLiteral("Die Prozesse werden sofort beendet; ungespeicherte Daten gehen verloren.");
    const auto Window = TForm1::Reads::OnWindowThread;
    const auto Background = TForm1::Reads::InBackground;
    QTest::newRow("one, read for the box")
        << 1 << sleep << 1 << Window << QStringList{line(100), one};
    QTest::newRow("one, on the reader's thread")
        << 1 << sleep << 1 << Background << QStringList{line(100), one};
    QTest::newRow("one, kept since a look")
        << 1 << sleep << 2 << Window << QStringList{line(100), one};
    // Without details the line is the PID alone, but the question is still asked.
    QTest::newRow("one, gone") << 1 << sleep << 0 << Window
                               << QStringList{QStringLiteral("PID 100"), one};
    QTest::newRow("one, no answer in time")
        << 1 << sleep << 3 << Background << QStringList{QStringLiteral("PID 100"), one};
    // A kernel thread has no command line, so the process name takes its place.
    QTest::newRow("kernel thread: its name")
        << 1 << QString() << 1 << Window
        << QStringList{QStringLiteral("PID 100 \u00b7 Benutzer anna \u00b7 sleep"), one};
    const QString markup = QStringLiteral("<b>x</b> ") + QString(400, QLatin1Char('a'));
    // The command line has 9 + 400 = 409 characters. At most 299 of them and an ellipsis are
    // shown, 300 in all. The tags must appear as typed.
    QTest::newRow("long, as text")
        << 1 << markup << 1 << Window
        << QStringList{QStringLiteral("PID 100 \u00b7 Benutzer anna \u00b7 ") + markup.first(299) +
                           QChar(0x2026),
                       one};
    QStringList twelve;
    for (int i = 1; i <= 10; ++i)
        twelve << line(100 * i);
    // Ten processes get a line of their own; the other 12 - 10 = 2 are only counted.
    twelve << QStringLiteral("\u2026 und 2 weitere") << several;
    QTest::newRow("twelve") << 12 << sleep << 1 << Background << twelve;
    QStringList ten;
    for (int i = 1; i <= 10; ++i)
        ten << line(100 * i);
    ten << several;
    // Exactly ten is the limit: all are listed and no line counts the rest.
    QTest::newRow("ten") << 10 << sleep << 2 << Window << ten;
}

namespace {

// A table whose detail reads wait, while it holds them, until the test lets them go.
class HeldDetails : public FakeProcessTable {
public:
    explicit HeldDetails(bool hold) : holding_(hold) {}
    ~HeldDetails() override { letGo(); }
    // Blocks the thread that calls it. Hold reads only with Reads::InBackground: on the window's
    // thread the wait would stop the very thread that has to call letGo().
    std::optional<platform::ProcessDetails> details(platform::ProcessKey process) override {
        {
            std::unique_lock lock(mutex_);
            // The condition is checked before waiting and after each wake-up, so a read that comes
            // after letGo() passes straight through and a spurious wake-up does not release one
            // early.
            held_.wait(lock, [this] { return !holding_; });
        }
        return FakeProcessTable::details(process);
    }
    void letGo() {
        {
            // The flag changes under the mutex, so a reader cannot check it, miss the notification
            // and then wait for good.
            const std::lock_guard lock(mutex_);
            holding_ = false;
        }
        held_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable held_;
    bool holding_;
};

// Each shown line is its line whole, or its start and an ellipsis where the box is too narrow.
void verifyLines(const QString &shown, const QStringList &lines) {
    const QStringList got = shown.split(QLatin1Char('\n'));
    QCOMPARE(got.size(), lines.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        if (got[i] == lines[i])
            continue;
        // Without its ellipsis the shown text must be the start of the expected line. The width at
        // which it is cut depends on the font and the box, so no fixed length is expected.
        QVERIFY2(got[i].endsWith(QChar(0x2026)) && lines[i].startsWith(got[i].chopped(1)),
                 qPrintable(got[i]));
        // Keeps a line cut to almost nothing from passing. "PID 100 · Benutzer anna · " is 26
        // characters long, so more than 30 with the ellipsis means that at least four characters
        // of the command line are visible.
        QVERIFY2(got[i].size() > 30, qPrintable(got[i]));
    }
}

} // namespace

// Sets up the processes and what is known of them, opens the question, answers No and compares the
// lines under it. The number of detail reads then shows where those lines came from.
void TestEnding::whoIsAskedAbout() {
    QFETCH(int, processes);
    QFETCH(QString, commandLine);
    QFETCH(int, known);
    QFETCH(TForm1::Reads, reads);
    QFETCH(QStringList, informative);
    // Refreshes read no details, so a table that holds them from the start holds the box's.
    const auto table = std::make_shared<HeldDetails>(known == 3);
    for (int i = 1; i <= processes; ++i) {
        table->add(100 * i, "sleep", 1, 20, 1000 + i).kernelThread = commandLine.isEmpty();
        // The key must match the entry's PID and start time. Leaving it out makes the process
        // unknown to details(), as if it had ended.
        if (known != 0)
            table->known[{100 * i, uint64_t(1000 + i)}] = {commandLine.toStdString(), 1000, "anna"};
    }
    // Locals are destroyed in reverse order, so the guard declared after the window runs before
    // the window's destructor, also when a failed check leaves the function early.
    TForm1 form(table, reads);
    // Before the window goes: a held read would keep the reader's thread from ending.
    const auto letGo = qScopeGuard([&] { table->letGo(); });
    form.UpdateTime->SetInterval(0);
    ProcessModel *model = form.processModel();
    if (known == 2) {
        // Asking for the description stands for the user's look at a row and sets off the read of
        // its details. The tooltip of the last row becoming valid shows that they have arrived.
        for (int r = 0; r < processes; ++r)
            model->index(r, 0).data(Qt::AccessibleDescriptionRole);
        QTRY_VERIFY(model->index(processes - 1, 0).data(Qt::ToolTipRole).isValid());
    }
    // Taken after the look, so that its reads do not count as the box's.
    const int readsBefore = table->detailReads;
    form.ProcessView->selectAll();

    BoxAnswerer answerer({QMessageBox::No});
    // When the reads are held, this must still open the box and return, although no details ever
    // arrive.
    form.FinalizeProcessBtnClick();
    QCOMPARE(answerer.seen.size(), 1);
    const Box &box = answerer.seen[0];
    verifyConfirmation(box,
                       processes == 1
                           ? QStringLiteral("Sind Sie sicher, dass sie den Prozess \"sleep\" "
                                            "beenden möchten?")
                           : QStringLiteral("Sind Sie sicher, dass sie diese %1 Prozesse "
                                            "beenden möchten?")
                                 .arg(processes),
                       &form);
    verifyLines(box.informative, informative);
    // Empty if no label showed the text, so it is checked before it is dereferenced below.
    QVERIFY(box.informativeAs);
    QCOMPARE(*box.informativeAs, Qt::PlainText);
    QVERIFY(box.detailed.isEmpty());
    // Read afresh once for each line, whatever was kept, and for no process beyond the ten
    // lines.
    const int lines = std::min(processes, 10);
    // For twelve processes this is min(12, 10) = 10. A process that is gone still costs one read.
    // Held reads count as 0 because they have not got past the wait to the part that counts them.
    QCOMPARE(table->detailReads - readsBefore, known == 3 ? 0 : lines);
    QVERIFY(table->ended.empty());
}

void TestEnding::namesShownAsText_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("underline tag") << QStringLiteral("<u>x");
    QTest::newRow("heading tag") << QStringLiteral("<h1>BIG");
    // Taken as markup this would read "a & b", with no tag to give it away.
    QTest::newRow("entity") << QStringLiteral("a &amp; b");
    QTest::newRow("closed tags") << QStringLiteral("<b>bold</b> <a href=\"x\">link</a>");
}

void TestEnding::namesShownAsText() {
    QFETCH(QString, name);
    // Any local user can name a process: the question shows the name as it is, never as markup.
    FakeWindow w(namedProcesses(0));
    w.table->add(100, name.toStdString());
    w.form->UpdateProcessView();
    w.selectPid(100);
    BoxAnswerer answerer({QMessageBox::No});
    w.form->FinalizeProcessBtnClick();
    QCOMPARE(answerer.seen.size(), 1);
    const Box &box = answerer.seen[0];
    verifyConfirmation(box,
                       QStringLiteral("Sind Sie sicher, dass sie den Prozess \"") + name +
                           QStringLiteral("\" beenden möchten?"),
                       w.form.get());
    QVERIFY(box.text.contains(name));
    // With AutoText the label would decide from the text whether it is markup, and so the process
    // name would decide. Both the box and its label must therefore say plain text.
    QCOMPARE(box.format, Qt::PlainText);
    QVERIFY2(box.shownAs, "no label of the box shows the question");
    QCOMPARE(*box.shownAs, Qt::PlainText);
    QVERIFY(w.table->ended.empty());
}

void TestEnding::refreshWhileConfirming_data() {
    QTest::addColumn<int>("selected"); // rows from row 1 on: PIDs 200, 300, 400
    QTest::addColumn<int>("change");   // what the refresh in the box finds
    QTest::addColumn<QList<int>>("ended");
    // The switch in refreshWhileConfirming() uses the plain numbers 0, 1 and 2, so keep the order
    // in step with it.
    enum { FirstGone, FirstPidReused, EarlierRowGone };
    QTest::newRow("one, gone") << 1 << int(FirstGone) << QList<int>{};
    // The PID is still in the list but belongs to another process, which nobody was asked about,
    // so it must be left alone.
    QTest::newRow("one, PID reused") << 1 << int(FirstPidReused) << QList<int>{};
    // PID 200 moves from row 1 to row 0 while the box is open. It must still be the one that ends,
    // so the command may not rely on row numbers taken before the question.
    QTest::newRow("one, an earlier row gone") << 1 << int(EarlierRowGone) << QList<int>{200};
    QTest::newRow("three, one gone") << 3 << int(FirstGone) << QList<int>{300, 400};
    QTest::newRow("three, one PID reused") << 3 << int(FirstPidReused) << QList<int>{300, 400};
    QTest::newRow("three, an earlier row gone")
        << 3 << int(EarlierRowGone) << QList<int>{200, 300, 400};
}

void TestEnding::refreshWhileConfirming() {
    QFETCH(int, selected);
    QFETCH(int, change);
    QFETCH(QList<int>, ended);
    FakeWindow w(namedProcesses(5));
    w.selectRows(1, selected);

    BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});
    // Acts on the first box alone; an error box would otherwise change the table a second time.
    answerer.onOpen = [&] {
        if (answerer.seen.size() != 1)
            return;
        switch (change) {
        case 0:
            w.table->remove(200);
            break;
        case 1: {
            auto *e = w.table->find(200);
            e->name = "other";
            // Same PID, later start time: the pair of the two is what tells one process from
            // another.
            e->startTime += 50;
            break;
        }
        case 2:
            w.table->remove(100); // moves the selected rows up by one
            break;
        }
        // Refreshes inside the box's event loop, while the command is still waiting for its
        // answer. Rows and records it looked up before may be gone when it goes on.
        w.form->UpdateProcessView();
    };
    w.form->FinalizeProcessBtnClick();

    QCOMPARE(answerer.seen.size(), 1); // no error box: nothing failed
    QCOMPARE(w.table->ended, std::vector<int32_t>(ended.begin(), ended.end()));
}

void TestEnding::timerRefreshesWhileConfirming() {
    FakeWindow w(namedProcesses(5));
    w.form->ViewUpdateTimeClick(w.form->ViewUpdateTimeHighItem); // 300 ms
    w.selectPid(300);
    BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});
    // Changes the table but not the window: no refresh is called for here, so the row can
    // disappear only through the window's own timer.
    answerer.onOpen = [&] { w.table->remove(300); };
    // At 300 ms a refresh falls well within the 5 s after which the box is answered regardless.
    answerer.answerWhen = [&] { return w.model()->rowOf(300) < 0; };
    w.form->FinalizeProcessBtnClick();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(w.model()->rowOf(300), -1); // the timer refreshed while the box was open
    QVERIFY(w.table->ended.empty());
}

void TestEnding::boundControls_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("disabled"); // on the "Anwendungen" page: enabled here to reach it
    QTest::newRow("button") << QStringLiteral("FinalizeProcessBtn") << false;
    QTest::newRow("File entry") << QStringLiteral("FileFinalizeProcessItem") << false;
    QTest::newRow("context entry") << QStringLiteral("ProcessFinalizeItem") << false;
    // Not an object name, so findChild() finds neither a button nor an action, and the test
    // presses the keys instead.
    QTest::newRow("Shift+Del") << QStringLiteral("Shift+Del") << false;
    QTest::newRow("FinalizeTaskBtn") << QStringLiteral("FinalizeTaskBtn") << true;
    QTest::newRow("BringToFrontBtn") << QStringLiteral("BringToFrontBtn") << true;
    QTest::newRow("TaskFinalizeItem") << QStringLiteral("TaskFinalizeItem") << true;
}

void TestEnding::boundControls() {
    QFETCH(QString, control);
    QFETCH(bool, disabled);
    FakeWindow w(namedProcesses(5));
    w.form->show();
    // Clicks, focus and key presses need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    w.selectPid(200);
    QVERIFY(w.form->ProcessMenu->actions().contains(w.form->ProcessFinalizeItem));

    auto *button = w.form->findChild<QPushButton *>(control);
    auto *action = w.form->findChild<QAction *>(control);
    // These controls are tried twice, first disabled and then enabled by force. The block also
    // ends its own answerer before the next is created: two at once would poll the same box.
    if (disabled) {
        QWidget *target = button ? static_cast<QWidget *>(button) : nullptr;
        QVERIFY(button || action);
        QVERIFY(target ? !target->isEnabled() : !action->isEnabled());
        // Disabled, it does nothing.
        BoxAnswerer none({});
        if (button)
            QTest::mouseClick(button, Qt::LeftButton);
        else
            action->trigger();
        QCOMPARE(none.seen.size(), 0);
        // Once enabled, the control must run the same command as the others, so the selected
        // process "beta" is asked about below.
        if (button)
            button->setEnabled(true);
        else
            action->setEnabled(true);
    }

    BoxAnswerer answerer({QMessageBox::Yes});
    if (control == QLatin1String("Shift+Del")) {
        // The keys go to the process list, so it gets the focus first.
        w.form->ProcessView->setFocus();
        QTest::keyClick(w.form->ProcessView, Qt::Key_Delete, Qt::ShiftModifier);
    } else if (button) {
        QTest::mouseClick(button, Qt::LeftButton);
    } else {
        QVERIFY(action);
        action->trigger();
    }
    QCOMPARE(answerer.seen.size(), 1);
    verifyConfirmation(answerer.seen[0],
                       QStringLiteral("Sind Sie sicher, dass sie den Prozess \"beta\" beenden "
                                      "möchten?"),
                       w.form.get());
    // One entry and no more: the control is connected to the command once.
    QCOMPARE(w.table->ended, std::vector<int32_t>{200});
}

void TestEnding::endsRealChild() {
    ChildProcess child = ChildProcess::sleeper();
    QVERIFY(child.valid());
    WindowFixture w(platform::makeProcFsTable());
    w.form->UpdateProcessView();
    // The real table lists the whole machine's processes, so the child is found by its PID and
    // never by a row number.
    const int row = w.model()->rowOf(child.pid());
    QVERIFY(row >= 0);
    QCOMPARE(w.model()->index(row, 0).data().toString(), QStringLiteral("sleep"));
    // Our own child's row and nothing else.
    w.selection()->select(w.model()->index(row, 0),
                          QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCOMPARE(w.selection()->selectedRows().size(), 1);

    BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});
    w.form->FinalizeProcessBtnClick();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].text,
             QStringLiteral("Sind Sie sicher, dass sie den Prozess \"sleep\" beenden möchten?"));
    // Reaping gives the exit status, which tells an end by SIGKILL from one by another signal or a
    // normal exit.
    QVERIFY(ChildProcess::killedBySigkill(child.reap()));
}

void TestEnding::realChildrenAlreadyGone() {
    std::vector<ChildProcess> children;
    for (int i = 0; i < 3; ++i) {
        children.push_back(ChildProcess::sleeper());
        QVERIFY(children.back().valid());
    }
    WindowFixture w(platform::makeProcFsTable()); // the rows stay until we refresh
    w.form->UpdateProcessView();
    QItemSelection rows;
    for (const auto &c : children) {
        const int row = w.model()->rowOf(c.pid());
        QVERIFY(row >= 0);
        rows.select(w.model()->index(row, 0), w.model()->index(row, 0));
    }
    // Replaces whatever was selected, so that no process other than the three children can be
    // ended by the command.
    w.selection()->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCOMPARE(w.selection()->selectedRows().size(), 3);
    // Two of them end before the answer; their rows are still there.
    for (int i = 0; i < 2; ++i) {
        ::kill(children[i].pid(), SIGTERM);
        // Until it is reaped, an ended child stays in the process table as a zombie. After this
        // the PID is really gone, while the window still shows its row.
        QVERIFY(children[i].reap() != -1);
    }

    BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});
    w.form->FinalizeProcessBtnClick();
    QCOMPARE(answerer.seen.size(), 2);
    QCOMPARE(answerer.seen[0].text,
             QStringLiteral("Sind Sie sicher, dass sie diese 3 Prozesse beenden möchten?"));
    // Unlike in refreshWhileConfirming(), no refresh has removed the rows, so the command still
    // tries these two and counts them as failures. The third is ended all the same.
    QCOMPARE(answerer.seen[1].text, QStringLiteral("2 Prozesse konnten nicht beendet werden."));
    QCOMPARE(answerer.seen[1].title, QStringLiteral("Fehler beim Beenden von Prozessen"));
    QVERIFY(ChildProcess::killedBySigkill(children[2].reap()));
}

void TestEnding::reusedPidOfRealChild_data() {
    QTest::addColumn<bool>("withOther"); // a second selected child that keeps its PID
    QTest::newRow("one selected") << false;
    QTest::newRow("two selected") << true;
}

void TestEnding::reusedPidOfRealChild() {
    QFETCH(bool, withOther);
    ChildProcess first = ChildProcess::sleeper();
    QVERIFY(first.valid());
    // Stays invalid unless a second child is wanted; the loop below then skips it.
    ChildProcess other;
    if (withOther) {
        other = ChildProcess::sleeper();
        QVERIFY(other.valid());
    }
    WindowFixture w(platform::makeProcFsTable()); // refreshed only where the test says
    w.form->UpdateProcessView();
    ProcessModel *model = w.model();
    QItemSelectionModel *selection = w.selection();
    // Rows are added one at a time below, so the selection has to start out empty.
    selection->clearSelection();
    for (const ChildProcess *c : {&first, &other}) {
        if (!c->valid())
            continue;
        const int row = model->rowOf(c->pid());
        QVERIFY(row >= 0);
        selection->select(model->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QCOMPARE(selection->selectedRows().size(), withOther ? 2 : 1);

    // The selected child ends; a new child of ours gets its PID.
    const pid_t pid = first.pid();
    ::kill(pid, SIGKILL);
    // The kernel does not give out a PID again before its old process has been reaped, so this
    // must come before the successor is started.
    QVERIFY(first.reap() != -1);
    QString how;
    ChildProcess second = pidreuse::successorWithPid(pid, how);
    // Getting one particular PID is not possible everywhere, so the test is skipped rather than
    // failed.
    if (!second.valid())
        QSKIP(pidreuse::kNoSuccessor);
    qInfo("PID %d reused by %s", pid, qPrintable(how));

    // The PID is the same but the process is not, so the refresh may not pass the old row's
    // selection on to it.
    w.form->UpdateProcessView();
    // The new child has a row of its own, which nobody selected.
    const int row = model->rowOf(pid);
    QVERIFY(row >= 0);
    QVERIFY(!selection->isRowSelected(row, {}));
    QCOMPARE(selection->selectedRows().size(), withOther ? 1 : 0);

    BoxAnswerer answerer({QMessageBox::Yes, QMessageBox::Ok});
    w.form->FinalizeProcessBtnClick();
    // One of the two selected processes is left, so the question is the singular one and just that
    // child is killed.
    if (withOther) {
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].text,
                 QStringLiteral("Sind Sie sicher, dass sie den Prozess \"sleep\" beenden "
                                "möchten?"));
        QVERIFY(ChildProcess::killedBySigkill(other.reap()));
    } else {
        // The only selected process has gone, so there is nothing to ask about.
        QCOMPARE(answerer.seen.size(), 0);
    }
    // The point of the test: the new holder of the PID must not have been hit.
    QVERIFY(second.survives());
}

// Creates the QApplication that the windows and message boxes need.
QTEST_MAIN(TestEnding)
#include "test_ending.moc"
