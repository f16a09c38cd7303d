// The main window's definition, layout rules, page change, shortcut dispatch and quitting.
#include "support/FakeProcessTable.h"
#include "ui/Application.h"
#include "ui/Info.h"
#include "ui/ShortcutDispatch.h"
#include "ui/Unit1.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A null table is replaced by one holding a single process, so tests that do not care about the
// list contents can call this without arguments. A test that needs to change or count on the table
// passes its own and keeps its share of the pointer.
std::unique_ptr<TForm1> makeWindow(std::shared_ptr<FakeProcessTable> table = nullptr) {
    if (!table) {
        table = std::make_shared<FakeProcessTable>();
        table->add(1, "init");
    }
    // The reads run on the window's own thread, so the first fill is complete when the constructor
    // returns. Tests check rows straight away, without waiting.
    auto w = std::make_unique<TForm1>(table, TForm1::Reads::OnWindowThread);
    // With the timer stopped, no periodic refresh can slip in between two checks. A test that
    // wants a tick calls UpdateTimeTimer itself.
    w->UpdateTime->stop();
    return w;
}

// NativeText yields the translated key names, so Ctrl+N reads "Strg+N" once the German
// translations are installed.
QString menuShortcut(const QAction *a) {
    return a->shortcut().toString(QKeySequence::NativeText);
}

// Counts the presses of one key that reach one widget (the modifier keys pressed with it
// arrive as presses of their own).
class KeyPressCounter : public QObject {
public:
    // The filter sits on the widget itself, so a press that is consumed before delivery to it is
    // not counted. Qt drops the filter when either object is destroyed.
    KeyPressCounter(QWidget *w, int key) : key_(key) { w->installEventFilter(this); }
    int presses = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        // The type is tested first because the cast is valid only for a key event.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == key_)
            ++presses;
        // False passes the event on, so counting does not change what the widget does with the
        // key.
        return false;
    }

private:
    int key_;
};

// Records the entries whose triggered signal fires.
QStringList *recordTriggers(QObject *context, const QList<QAction *> &actions) {
    // The list belongs to the context object and is deleted when that object is destroyed. Callers
    // must neither delete it nor read it after the context is gone.
    auto *triggered = new QStringList;
    QObject::connect(context, &QObject::destroyed, [triggered] { delete triggered; });
    // Using the context as receiver ends these connections together with it, so no handler can
    // write to the deleted list.
    for (QAction *a : actions)
        QObject::connect(a, &QAction::triggered, context,
                         [triggered, a] { *triggered << a->objectName(); });
    return triggered;
}

} // namespace

class TestWindow : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test. The expected shortcut texts are German, such as "Strg+N",
    // so the translations have to be installed before a window is built.
    void initTestCase() { installTranslations(*qApp); }
    void entries_data();
    void entries();
    void menuOrder();
    void components();
    void startsOnProcessesPageFilled();
    void fileMenuFollowsPage();
    void buttonsFollowPanelWidth();
    void shortcuts_data();
    void shortcuts();
    void dispatch_data();
    void dispatch();
    void dispatchOnlyInItsWindow();
    void quit_data();
    void quit();

private:
    // Used by quit(), which builds its form directly instead of through makeWindow. It stays
    // empty, and as a member it outlives the form.
    std::shared_ptr<FakeProcessTable> table_ = std::make_shared<FakeProcessTable>();
};

void TestWindow::entries_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("checked"); // -1: not checkable
    // The name serves both as the row's tag and as the object name that entries() looks up. The
    // defaults describe an enabled entry that is not checkable. The texts go through fromUtf8
    // because captions such as "Ausführen" hold characters outside ASCII.
    const auto row = [](const char *name, const char *caption, const char *shortcut,
                        bool enabled = true, int checked = -1) {
        QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(caption)
                            << QString::fromUtf8(shortcut) << enabled << checked;
    };
    row("FileExecuteItem", "&Neuer Task (Ausführen...)", "Strg+N");
    // ProcessViewChange ran for the first fill with nothing selected.
    row("FileFinalizeProcessItem", "Prozess beenden", "Umsch+Entf", false);
    // Shares its shortcut with the entry above. Which of the two gets the key is settled in
    // shortcuts_data.
    row("FileFinalizeTaskItem", "&Task beenden", "Umsch+Entf", false);
    row("FileBringToFrontItem", "&Wechseln zu", "Strg+W", false);
    row("FileQuitItem", "&Beenden", "Alt+F4");
    // A last value of 1 means checkable and checked, 0 checkable but unchecked. Both differ from
    // the default -1, for which entries() expects isCheckable() to be false.
    row("OptionsMinimizeAfterExecutingItem", "&Nach Programmstart minimieren", "", true, 1);
    row("OptionsAlwaysOnTopItem", "&Immer im Vordergrund", "", true, 1);
    row("OptionsHideWhenIsMinimizedItem", "&Ausblenden, wenn minimiert", "", false, 0);
    row("ViewUpdateItem", "&Aktualisieren", "F5");
    // The four speeds start with just Normal checked, in line with the exclusive group that
    // menuOrder() verifies.
    row("ViewUpdateTimeHighItem", "&Hoch", "", true, 0);
    row("ViewUpdateTimeNormalItem", "&Normal", "", true, 1);
    row("ViewUpdateTimeLowItem", "N&iedrig", "", true, 0);
    row("ViewUpdateTimeStoppedItem", "&Angehalten", "", true, 0);
    row("HelpInfoItem", "&Info", "");
    // The entries of ProcessMenu and TaskMenu carry no shortcut, even where the File menu has an
    // entry of the same purpose with one.
    row("ProcessFinalizeItem", "Prozess beenden", "", false);
    row("TaskTurnToItem", "Wechseln zu", "", false);
    row("TaskBringToFrontItem", "Im Vordergrund", "", false);
    row("TaskFinalizeItem", "Task beenden", "", false);
}

void TestWindow::entries() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QString, shortcut);
    QFETCH(bool, enabled);
    QFETCH(int, checked);
    const auto w = makeWindow();
    const auto *a = w->findChild<QAction *>(name);
    // Stops the test before the null pointer would be used, and names the entry that was not
    // found.
    QVERIFY2(a, qPrintable(name));
    QCOMPARE(a->text(), caption);
    QCOMPARE(menuShortcut(a), shortcut);
    QCOMPARE(a->isEnabled(), enabled);
    QCOMPARE(a->isCheckable(), checked >= 0);
    // The check state is compared just for checkable entries; for -1 there is no expectation to
    // compare.
    if (checked >= 0)
        QCOMPARE(a->isChecked(), checked == 1);
}

void TestWindow::menuOrder() {
    const auto w = makeWindow();
    const auto names = [](const QList<QAction *> &actions) {
        QStringList out;
        // An action that opens a submenu is listed under the name of its menu. This is how
        // "ViewUpdateTimeMenu" can appear among the plain entries of ViewMenu.
        for (const QAction *a : actions)
            out << (a->menu() ? a->menu()->objectName() : a->objectName());
        return out;
    };
    QCOMPARE(names(w->MainMenu->actions()),
             (QStringList{"FileMenu", "OptionsMenu", "ViewMenu", "HelpMenu"}));
    QCOMPARE(names(w->FileMenu->actions()),
             (QStringList{"FileExecuteItem", "FileFinalizeProcessItem", "FileFinalizeTaskItem",
                          "FileBringToFrontItem", "N2", "FileQuitItem"}));
    QVERIFY(w->N2->isSeparator());
    QCOMPARE(names(w->ViewMenu->actions()), (QStringList{"ViewUpdateItem", "ViewUpdateTimeMenu"}));
    QCOMPARE(names(w->TaskMenu->actions()),
             (QStringList{"TaskTurnToItem", "TaskBringToFrontItem", "N1", "TaskFinalizeItem"}));
    QCOMPARE(w->TaskMenu->defaultAction(), w->TaskTurnToItem);
    QVERIFY(w->N1->isSeparator() && !w->N1->isEnabled());
    QCOMPARE(names(w->ProcessMenu->actions()), QStringList{"ProcessFinalizeItem"});
    QCOMPARE(w->FileMenu->title(), QString("&Datei"));
    QCOMPARE(w->OptionsMenu->title(), QString("&Optionen"));
    QCOMPARE(w->ViewMenu->title(), QString("&Ansicht"));
    QCOMPARE(w->ViewUpdateTimeMenu->title(), QString("A&ktualisierungsgeschwindigkeit"));
    QCOMPARE(w->HelpMenu->title(), QString("&?"));
    // One radio group with the speeds' tags 1 to 4.
    const QList<QAction *> speeds = w->ViewUpdateTimeMenu->actions();
    // A failed QCOMPARE leaves the function, so the loop below never indexes past the end of a
    // shorter list.
    QCOMPARE(speeds.size(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(speeds[i]->property("tag").toInt(), i + 1);
        // The null check comes first because two actions without a group would also compare equal.
        QVERIFY(speeds[i]->actionGroup() && speeds[i]->actionGroup() == speeds[0]->actionGroup());
    }
    QVERIFY(speeds[0]->actionGroup()->isExclusive());
}

void TestWindow::components() {
    const auto w = makeWindow();
    QCOMPARE(w->windowTitle(), QString("Wendrix"));
    QCOMPARE(w->objectName(), QString("Form1"));
    QVERIFY(w->windowFlags() & Qt::WindowStaysOnTopHint);
    // QFont::family() returns the requested family, so this holds even on a machine where another
    // font is substituted.
    QCOMPARE(w->font().family(), QString("MS Sans Serif"));
    // The size must be set in pixels: pixelSize() returns -1 for a font whose size was given in
    // points.
    QCOMPARE(w->font().pixelSize(), 11);
    QCOMPARE(w->PageControl->count(), 2);
    QCOMPARE(w->PageControl->widget(0), w->TasksTab);
    QCOMPARE(w->PageControl->tabText(0), QString("Anwendungen"));
    QCOMPARE(w->PageControl->tabText(1), QString("Prozesse"));

    const QStringList headers{"Name", "PID", "Threads", "Priorität"};
    const int widths[] = {197, 50, 75, 75};
    for (int c = 0; c < 4; ++c) {
        QCOMPARE(w->processModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(),
                 headers[c]);
        QCOMPARE(w->ProcessView->columnWidth(c), widths[c]);
        const auto align = w->processModel()->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole);
        // Only the first column, the name, is not right-aligned. A missing alignment value counts
        // as not right-aligned, so column 0 may return nothing, while columns 1 to 3 must return a
        // value with AlignRight.
        QCOMPARE(align.isValid() && (align.value<Qt::Alignment>() & Qt::AlignRight), c > 0);
    }
    QCOMPARE(w->TaskView->headerItem()->text(0), QString("Task"));
    QCOMPARE(w->TaskView->headerItem()->text(1), QString("Status"));
    QCOMPARE(w->TaskView->columnWidth(0), 230);
    QCOMPARE(w->TaskView->columnWidth(1), 167);
    // The casts give both views one common type, which the braced list needs for its element type
    // to be deduced.
    for (QAbstractItemView *v : {static_cast<QAbstractItemView *>(w->ProcessView),
                                 static_cast<QAbstractItemView *>(w->TaskView)}) {
        QCOMPARE(v->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(v->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(v->editTriggers(), QAbstractItemView::NoEditTriggers);
    }

    // Expected state of a button in a window where nothing is selected. Just ExecuteBtn is
    // enabled, since starting a program needs no selection.
    struct Button {
        QPushButton *b;
        const char *caption;
        QSize size;
        bool enabled;
    };
    for (const Button &b : {Button{w->FinalizeTaskBtn, "Task beenden", {83, 25}, false},
                            Button{w->BringToFrontBtn, "Wechseln zu", {83, 25}, false},
                            Button{w->ExecuteBtn, "Neuer Task...", {83, 25}, true},
                            Button{w->FinalizeProcessBtn, "Prozess beenden", {107, 25}, false}}) {
        QCOMPARE(b.b->text(), QString(b.caption));
        QCOMPARE(b.b->size(), b.size);
        // A button 25 high at y 5 ends at 30, within the 40 allowed to the bottom panels below.
        QCOMPARE(b.b->y(), 5);
        QCOMPARE(b.b->isEnabled(), b.enabled);
    }

    // The frame of thin panels.
    struct Panel {
        const char *name;
        // -1 leaves that dimension unchecked: Panel1 is limited to a width of 5 and its height is
        // not looked at.
        int width, height;
    };
    for (const Panel &p :
         {Panel{"Panel1", 5, -1}, Panel{"Panel2", 5, -1}, Panel{"Panel3", -1, 5},
          Panel{"Panel4", -1, 5}, Panel{"Panel5", 10, -1}, Panel{"Panel6", 10, -1},
          Panel{"Panel7", -1, 10}, Panel{"Panel8", -1, 10}, Panel{"Panel9", 10, -1},
          Panel{"Panel11", 10, -1}, Panel{"ProcessBottomPnl", -1, 40},
          Panel{"TaskBottomPnl", -1, 40}, Panel{"Bevel1", -1, 2}}) {
        const auto *panel = w->findChild<QWidget *>(p.name);
        QVERIFY2(panel, p.name);
        // The maximum is compared rather than the current size because the window is never shown
        // here, so its layout need not have run.
        if (p.width >= 0)
            QCOMPARE(panel->maximumWidth(), p.width);
        if (p.height >= 0)
            QCOMPARE(panel->maximumHeight(), p.height);
    }
    QVERIFY(w->findChild<QTimer *>("UpdateTime"));
}

void TestWindow::startsOnProcessesPageFilled() {
    auto table = std::make_shared<FakeProcessTable>();
    // The higher PID goes in first, so finding PID 3 in row 0 below shows the order comes from
    // sorting on column 1, the PID, and not from the order of adding.
    table->add(9, "nine");
    table->add(3, "three");
    const auto w = makeWindow(table);
    QCOMPARE(w->PageControl->currentWidget(), w->ProcessesTab);
    QCOMPARE(w->SortColumn, 1);
    QVERIFY(w->SortAscending);
    QCOMPARE(w->processModel()->rowCount(), 2);
    QCOMPARE(w->processModel()->record(0)->PID, 3);
    // The task bar takes "Wendrix" from the window's own title. No display name is set (it
    // falls back to the application name), since Qt would append it to every other title.
    QCOMPARE(w->windowTitle(), QString("Wendrix"));
    QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
}

void TestWindow::fileMenuFollowsPage() {
    auto table = std::make_shared<FakeProcessTable>();
    table->add(1, "a");
    const auto w = makeWindow(table);
    w->show();
    QVERIFY(w->FileFinalizeProcessItem->isVisible());
    QVERIFY(!w->FileFinalizeTaskItem->isVisible());
    QVERIFY(!w->FileBringToFrontItem->isVisible());

    // The page change takes effect within this call, so the checks that follow need no event
    // processing.
    w->PageControl->setCurrentWidget(w->TasksTab);
    QVERIFY(!w->FileFinalizeProcessItem->isVisible());
    // Visible but disabled, because no task is selected.
    QVERIFY(w->FileFinalizeTaskItem->isVisible() && !w->FileFinalizeTaskItem->isEnabled());
    QVERIFY(w->FileBringToFrontItem->isVisible() && !w->FileBringToFrontItem->isEnabled());

    // No refresh while the other page is shown; switching back refreshes at once.
    const int before = table->snapshots;
    // The second process makes the refresh on switching back visible: the model goes from one row
    // to two.
    table->add(2, "b");
    w->UpdateTimeTimer();
    QCOMPARE(table->snapshots, before);
    w->PageControl->setCurrentWidget(w->ProcessesTab);
    QCOMPARE(w->processModel()->rowCount(), 2);
    QVERIFY(w->FileFinalizeProcessItem->isVisible());
}

// The buttons keep to the right edge with a margin of 10 and gaps of 5. For a task panel 443 wide,
// FinalizeTaskBtn is at 443 - 83 - 10 = 350, BringToFrontBtn at 350 - 5 - 83 = 262 and ExecuteBtn
// at 262 - 5 - 83 = 174.
void TestWindow::buttonsFollowPanelWidth() {
    const auto w = makeWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // The narrowest width has to stay last, because the check after the loop reads the position
    // that the final pass left behind.
    for (int width : {463, 700, 300, 120}) {
        w->resize(width, 508);
        // Both pages, whichever is shown.
        for (QWidget *page : {w->TasksTab, w->ProcessesTab}) {
            // The page is made current before measuring, since a page that is not shown need not
            // have been laid out for the new width.
            w->PageControl->setCurrentWidget(page);
            // Delivers the pending resize and layout events, so the positions read below belong to
            // the new width.
            QCoreApplication::processEvents();
            const int process = w->ProcessBottomPnl->width();
            if (page == w->ProcessesTab)
                QCOMPARE(w->FinalizeProcessBtn->x(), process - 107 - 10);
            if (page == w->TasksTab) {
                const int task = w->TaskBottomPnl->width();
                QCOMPARE(w->FinalizeTaskBtn->x(), task - 83 - 10);
                QCOMPARE(w->BringToFrontBtn->x(), task - 83 - 10 - 5 - 83);
                QCOMPARE(w->ExecuteBtn->x(), task - 3 * 83 - 10 - 2 * 5);
            }
        }
    }
    // Narrow enough that a button leaves its panel on the left: no clamping.
    QVERIFY(w->ExecuteBtn->x() < 0);
}

// An empty "fired" means that no entry may trigger. "reachesList" tells whether the process list
// still sees the key press.
void TestWindow::shortcuts_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("tasksPage");
    QTest::addColumn<QString>("fired");
    QTest::addColumn<bool>("reachesList");
    QTest::newRow("F5 refreshes") << int(Qt::Key_F5) << 0 << false << "ViewUpdateItem" << false;
    QTest::newRow("Shift+Del ends processes, on the processes page")
        << int(Qt::Key_Delete) << int(Qt::ShiftModifier) << false << "FileFinalizeProcessItem"
        << false;
    // Both finalize entries carry Shift+Del. The first in menu order gets it even while hidden,
    // and it fires because the selected process keeps it enabled.
    QTest::newRow("Shift+Del belongs to the hidden first entry on the tasks page")
        << int(Qt::Key_Delete) << int(Qt::ShiftModifier) << true << "FileFinalizeProcessItem"
        << false;
    // The disabled entry does not fire, yet the key is not passed on to the list either.
    QTest::newRow("Ctrl+W is swallowed by its disabled entry")
        << int(Qt::Key_W) << int(Qt::ControlModifier) << false << "" << false;
    QTest::newRow("Ctrl+N opens the run dialog")
        << int(Qt::Key_N) << int(Qt::ControlModifier) << false << "FileExecuteItem" << false;
    QTest::newRow("Alt+F4 quits") << int(Qt::Key_F4) << int(Qt::AltModifier) << false
                                  << "FileQuitItem" << false;
    QTest::newRow("a key of no entry reaches the list")
        << int(Qt::Key_Down) << 0 << false << "" << true;
}

void TestWindow::shortcuts() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, tasksPage);
    QFETCH(QString, fired);
    QFETCH(bool, reachesList);
    auto table = std::make_shared<FakeProcessTable>();
    table->add(1, "a");
    const auto w = makeWindow(table);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // A selected row, so the entry that ends processes is enabled.
    w->ProcessView->selectionModel()->select(
        w->processModel()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QVERIFY(w->FileFinalizeProcessItem->isEnabled());
    // The page changes after the row is selected, so the process entry is still enabled when it
    // becomes hidden.
    if (tasksPage)
        w->PageControl->setCurrentWidget(w->TasksTab);

    QStringList triggered;
    for (QAction *a : w->findChildren<QAction *>()) {
        // Keep the commands from acting: only record which entry the key reached.
        a->disconnect(w.get());
        connect(a, &QAction::triggered, w.get(), [&triggered, a] { triggered << a->objectName(); });
    }
    KeyPressCounter list(w->ProcessView, key);
    // The key is sent to the process list in every row, even when the tasks page is in front.
    QTest::keyClick(w->ProcessView, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // The whole list is compared, so an entry that fires twice fails as well as a wrong one.
    QCOMPARE(triggered, fired.isEmpty() ? QStringList{} : QStringList{fired});
    QCOMPARE(list.presses, reachesList ? 1 : 0);
}

// The dispatch on a window of its own: a menu bar with a hidden entry, two entries sharing a
// key, a disabled entry and a submenu, and a list that keys are typed into.
struct DispatchWindow {
    // Declared first because the bar and the list are created with it as parent. It owns them, so
    // they are not deleted separately.
    QWidget window;
    QMenuBar *bar = new QMenuBar(&window);
    QListWidget *list = new QListWidget(&window);
    // Filled by add() in the order of its calls, which makes index 0 "hiddenF5". The separator is
    // not part of it.
    QList<QAction *> entries;

    DispatchWindow() {
        auto *layout = new QVBoxLayout(&window);
        layout->setMenuBar(bar);
        layout->addWidget(list);
        list->addItems({"a", "b", "c"});
        QMenu *file = bar->addMenu("File");
        // Stands before "secondF5" with the same key, so the tests can tell menu order from
        // visibility.
        add(file, "hiddenF5", Qt::Key_F5)->setVisible(false);
        file->addSeparator()->setShortcut(Qt::Key_F6); // a separator carries no command
        add(file, "secondF5", Qt::Key_F5);
        add(file, "disabledCtrlW", Qt::CTRL | Qt::Key_W)->setEnabled(false);
        add(file, "F6", Qt::Key_F6);
        QMenu *more = file->addMenu("More");
        // Shares Ctrl+N with "laterCtrlN" in the next menu. A search that finished the top-level
        // entries of all menus before entering submenus would find the wrong one.
        add(more, "subCtrlN", Qt::CTRL | Qt::Key_N);
        add(more, "ctrl1", Qt::CTRL | Qt::Key_1);
        add(bar->addMenu("View"), "laterCtrlN", Qt::CTRL | Qt::Key_N);
    }
    // Returns the action so that the constructor can hide or disable it after it has been recorded
    // in entries.
    QAction *add(QMenu *menu, const char *name, QKeyCombination key) {
        QAction *a = menu->addAction(QString::fromLatin1(name));
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(key);
        entries << a;
        return a;
    }
};

void TestWindow::dispatch_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("fired");
    QTest::addColumn<bool>("reachesList");
    QTest::newRow("hidden entry, first of two") << int(Qt::Key_F5) << 0 << "hiddenF5" << false;
    QTest::newRow("disabled entry swallows its key")
        << int(Qt::Key_W) << int(Qt::ControlModifier) << "" << false;
    // The separator with F6 comes earlier in the menu. If it took the key, "F6" would not be
    // recorded.
    QTest::newRow("entry after a separator with a key") << int(Qt::Key_F6) << 0 << "F6" << false;
    QTest::newRow("submenu before a later menu")
        << int(Qt::Key_N) << int(Qt::ControlModifier) << "subCtrlN" << false;
    // The keypad modifier is left out of the match, so Ctrl with the keypad's 1 finds the entry
    // for Ctrl+1.
    QTest::newRow("keypad digit as the digit")
        << int(Qt::Key_1) << int(Qt::ControlModifier | Qt::KeypadModifier) << "ctrl1" << false;
    // The remaining modifiers must match exactly: Ctrl+Shift+N does not find the entries for
    // Ctrl+N and goes on to the list.
    QTest::newRow("other modifiers: no entry")
        << int(Qt::Key_N) << int(Qt::ControlModifier | Qt::ShiftModifier) << "" << true;
    QTest::newRow("no entry: the list gets it") << int(Qt::Key_Down) << 0 << "" << true;
}

void TestWindow::dispatch() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, fired);
    QFETCH(bool, reachesList);
    DispatchWindow w;
    // Created once the menus are filled, and kept as a named object so that it exists while the
    // key is sent.
    const TShortcutDispatch dispatch(&w.window, w.bar);
    // Asks for the owner of F5 directly, without a key event. The hidden entry wins over
    // "secondF5".
    QCOMPARE(dispatch.entryFor(QKeySequence(Qt::Key_F5)), w.entries[0]);
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    w.list->setFocus();
    // The list lives as long as w.window, which covers the comparison below.
    const QStringList *triggered = recordTriggers(&w.window, w.entries);
    KeyPressCounter list(w.list, key);
    QTest::keyClick(w.list, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(*triggered, fired.isEmpty() ? QStringList{} : QStringList{fired});
    QCOMPARE(list.presses, reachesList ? 1 : 0);
}

// F6 belongs to an entry of the dispatch window but is typed into a line edit in a separate
// top-level window. No entry may fire, and the edit must receive the press exactly once.
void TestWindow::dispatchOnlyInItsWindow() {
    DispatchWindow w;
    const TShortcutDispatch dispatch(&w.window, w.bar);
    QLineEdit elsewhere;
    elsewhere.show();
    const QStringList *triggered = recordTriggers(&w.window, w.entries);
    KeyPressCounter edit(&elsewhere, Qt::Key_F6);
    QTest::keyClick(&elsewhere, Qt::Key_F6);
    QCOMPARE(*triggered, QStringList{});
    QCOMPARE(edit.presses, 1);
}

void TestWindow::quit_data() {
    QTest::addColumn<bool>("byKey");
    QTest::newRow("&Beenden") << false;
    QTest::newRow("Alt+F4") << true;
}

// Closing the main window ends the event loop with exit code 0, the hidden about box
// notwithstanding.
void TestWindow::quit() {
    QFETCH(bool, byKey);
    TForm1 form(table_);
    // Owned by the form through its parent and never shown.
    new TInfoForm(&form);
    form.show();
    form.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Posted with a delay of 0 so that it runs inside exec(). Quitting before the loop has started
    // would have no effect, and exec() would then go on running.
    QTimer::singleShot(0, &form, [&form, byKey] {
        if (byKey)
            QTest::keyClick(&form, Qt::Key_F4, Qt::AltModifier);
        else
            form.FileQuitItem->trigger();
    });
    // If the loop does not end by itself, this ends it after five seconds with code 1, so the
    // comparison below fails instead of the test hanging.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(form.isHidden());
}

// Supplies main() with the application object that initTestCase() uses through qApp. The moc file
// is included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
