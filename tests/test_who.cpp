// Who a process is (command line, user): asks are few and bounded, a refresh never waits behind
// them, and what the tip, the description and the confirmation show is read when they ask.
#include "support/NoHoverTips.h"
#include "support/ShownWindow.h"
#include "support/WindowFixture.h"
#include "ui/DetailsKeeper.h"
#include "ui/ShownText.h"
#include "ui/SnapshotReader.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <vector>

Q_DECLARE_METATYPE(TForm1::Reads)

namespace {

// A table that tells in which order snapshots and detail reads came, can hold a detail read
// until the test lets it go, and can throw from one. Thread-safe for the test and the reader.
class LoggedTable : public FakeProcessTable {
public:
    std::atomic<bool> holding{false};
    std::atomic<bool> throwing{false};

    std::vector<platform::ProcessEntry> snapshot() override {
        const std::lock_guard lock(mutex_);
        log_ += 'S';
        return FakeProcessTable::snapshot();
    }
    std::optional<platform::ProcessDetails> details(platform::ProcessKey process) override {
        {
            const std::lock_guard lock(mutex_);
            log_ += 'D';
            read_.push_back(process);
        }
        if (holding) {
            entered_.release();
            gate_.acquire();
        }
        if (throwing)
            throw std::runtime_error("details");
        const std::lock_guard lock(mutex_);
        return FakeProcessTable::details(process);
    }
    template <class F> void edit(F f) {
        const std::lock_guard lock(mutex_);
        f(*this);
    }
    // True once a held read has begun.
    bool waitEntered() { return entered_.try_acquire_for(std::chrono::seconds(5)); }
    void letGo() {
        holding = false;
        gate_.release(4);
    }
    std::string log() {
        const std::lock_guard lock(mutex_);
        return log_;
    }
    std::vector<platform::ProcessKey> read() {
        const std::lock_guard lock(mutex_);
        return read_;
    }

private:
    std::mutex mutex_;
    std::string log_;
    std::vector<platform::ProcessKey> read_;
    std::counting_semaphore<64> gate_{0};
    std::counting_semaphore<64> entered_{0};
};

const platform::ProcessDetails kOld{"/usr/bin/svc", 0, "root"};
// The asks the reader keeps: the newest.
constexpr int kBound = 64;

// One process, PID 100 started at 100, whose details the table knows.
FakeWindow<LoggedTable> svcWindow(TForm1::Reads reads) {
    auto table = std::make_shared<LoggedTable>();
    table->add(100, "svc");
    table->known[{100, 100}] = kOld;
    WindowSetup setup;
    setup.reads = reads;
    setup.beforeClose = [t = table.get()] { t->letGo(); };
    return FakeWindow<LoggedTable>(table, setup);
}

QString description(const WindowFixture &w, int32_t pid) {
    return w.data(pid, 0, Qt::AccessibleDescriptionRole).toString();
}

// What the tip shows now; reading it asks nothing.
QString kept(const WindowFixture &w, int32_t pid) {
    return w.data(pid, 0, Qt::ToolTipRole).toString();
}

QVariant who(const WindowFixture &w, int32_t pid, int role = Qt::AccessibleDescriptionRole,
             int column = 0) {
    return w.data(pid, column, role);
}

// Opens the confirmation for the selected rows, answers No, and returns its informative text.
QString confirmationLines(const WindowFixture &w) {
    QString lines;
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || seen)
            return;
        seen = true;
        lines = box->informativeText();
        box->button(QMessageBox::No)->click();
    });
    poll.start(10);
    w.form->FinalizeProcessBtnClick();
    return seen ? lines : QStringLiteral("(no box)");
}

} // namespace

class TestWho : public QObject {
    Q_OBJECT
private slots:
    void whoIsReadWhenAskedFor_data();
    void whoIsReadWhenAskedFor();
    void clippedByCharacters_data();
    void clippedByCharacters();
    void noStaleWho();
    void tipShowsWhenTheAnswerComes();
    void eachHoverReadsAgain();
    void dueRefreshWaitsForOneDetailRead();
    void screenReaderReadsEveryRow();
    void shownWhoFollowsAChange_data();
    void shownWhoFollowsAChange();
    void detailReadThatThrows_data();
    void detailReadThatThrows();
    // The details owner against a reader of the test's own.
    void looksWaitForTheirAnswer();
    void confirmationTakesOnlyLaterReads();
    void confirmationAsksAgainWhatWasDropped();
};

void TestWho::whoIsReadWhenAskedFor_data() {
    QTest::addColumn<TForm1::Reads>("reads");
    QTest::addColumn<int32_t>("pid");
    QTest::addColumn<QString>("commandLine"); // as the table has it
    QTest::addColumn<QString>("shown");       // empty: no tip
    QTest::newRow("arguments with spaces")
        << TForm1::Reads::OnWindowThread << 100 << QStringLiteral("/usr/bin/alpha -t 'a b' <b>c")
        << QStringLiteral("Befehlszeile: /usr/bin/alpha -t 'a b' <b>c\nBenutzer: anna\nPID: 100");
    QTest::newRow("kernel thread: its name only")
        << TForm1::Reads::OnWindowThread << 200 << QString()
        << QStringLiteral("Befehlszeile: beta\nBenutzer: anna\nPID: 200");
    QTest::newRow("read on the reader's thread")
        << TForm1::Reads::InBackground << 100 << QStringLiteral("alpha")
        << QStringLiteral("Befehlszeile: alpha\nBenutzer: anna\nPID: 100");
    QTest::newRow("ended") << TForm1::Reads::OnWindowThread << 200 << QStringLiteral("-")
                           << QString();
    // The window shows 300 characters of a command line at most, the last of them "…".
    const auto who100 = [](const QString &command) {
        return QStringLiteral("Befehlszeile: ") + command +
               QStringLiteral("\nBenutzer: anna\nPID: 100");
    };
    const QString words = QStringLiteral("word ").repeated(60); // 300
    QTest::newRow("exactly the limit")
        << TForm1::Reads::OnWindowThread << 100 << words << who100(words);
    QTest::newRow("one over") << TForm1::Reads::OnWindowThread << 100 << words + QLatin1Char('y')
                              << who100(words.first(299) + QChar(0x2026));
    // Characters, not bytes: a cut never splits one.
    const QString umlauts = QStringLiteral("\u00e4\u00e4 ").repeated(134);
    QTest::newRow("multi-byte") << TForm1::Reads::OnWindowThread << 100 << umlauts
                                << who100(umlauts.first(299) + QChar(0x2026));
}

void TestWho::whoIsReadWhenAskedFor() {
    QFETCH(TForm1::Reads, reads);
    QFETCH(int32_t, pid);
    QFETCH(QString, commandLine);
    QFETCH(QString, shown);
    auto w = shownWindow(reads);
    if (commandLine != QStringLiteral("-"))
        w.table->known[{pid, 100}] = {commandLine.toStdString(), 1000, "anna"};
    for (int i = 0; i < 3; ++i)
        w.form->UpdateProcessView();
    QCoreApplication::processEvents();
    QCOMPARE(w.table->detailReads, 0); // refreshes read none of it

    QVERIFY(!who(w, pid).isValid()); // asks
    QTRY_COMPARE(w.table->detailReads, 1);
    if (shown.isEmpty()) {
        QTest::qWait(20);
        QVERIFY(!who(w, pid, Qt::ToolTipRole).isValid());
        QVERIFY(!who(w, pid).isValid());
        return;
    }
    // The tip shows what is kept; only a hover asks for it again.
    QTRY_VERIFY(who(w, pid, Qt::ToolTipRole).isValid());
    // Every cell of the row has it as its tip, shown as text, never as markup.
    for (int c = 0; c < 4; ++c)
        QCOMPARE(QTextDocumentFragment::fromHtml(who(w, pid, Qt::ToolTipRole, c).toString())
                     .toPlainText(),
                 shown);
    QVERIFY(!who(w, pid, Qt::AccessibleDescriptionRole, 1).isValid());
    QCOMPARE(w.table->detailReads, 1);
    // A screen reader's next read of the description is a new look, as a hover is; a refresh
    // reads none of it.
    QCOMPARE(who(w, pid).toString(), shown);
    w.form->UpdateProcessView();
    QTRY_COMPARE(w.table->detailReads, 2);
    QTest::qWait(20);
    QCOMPARE(w.table->detailReads, 2);
    QCOMPARE(who(w, pid, Qt::ToolTipRole, 1).isValid(), true);
}

void TestWho::clippedByCharacters_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxChars");
    QTest::addColumn<QString>("shown");
    const QString smile = QStringLiteral("\U0001F600"); // two UTF-16 units, one character
    QTest::newRow("short") << QStringLiteral("abc") << 3 << QStringLiteral("abc");
    QTest::newRow("one over") << QStringLiteral("abcd") << 3 << QStringLiteral("ab\u2026");
    QTest::newRow("two-unit characters count once") << smile.repeated(3) << 3 << smile.repeated(3);
    QTest::newRow("two-unit characters, cut")
        << smile.repeated(4) << 3 << smile.repeated(2) + QChar(0x2026);
    QTest::newRow("nothing may show") << QStringLiteral("abc") << 0 << QString();
}

void TestWho::clippedByCharacters() {
    QFETCH(QString, text);
    QFETCH(int, maxChars);
    QFETCH(QString, shown);
    QCOMPARE(shownText::clipped(text, maxChars), shown);
}

void TestWho::noStaleWho() {
    auto w = shownWindow();
    w.table->known[{100, 100}] = {"/usr/bin/alpha", 0, "root"};
    w.table->known[{100, 300}] = {"/usr/bin/other", 0, "root"};
    QVERIFY(!who(w, 100).isValid());
    QTRY_VERIFY(who(w, 100).isValid());

    // The PID now holds another process: its row is new and knows nothing of the old one.
    w.table->find(100)->startTime = 300;
    w.form->UpdateProcessView();
    QVERIFY(!who(w, 100).isValid());
    QTRY_COMPARE(who(w, 100).toString(),
                 QStringLiteral("Befehlszeile: /usr/bin/other\nBenutzer: root\nPID: 100"));

    // An answer about a process that has gone meanwhile is dropped, not shown for the new one.
    w.table->find(100)->startTime = 400;
    w.table->known[{100, 400}] = {"/usr/bin/third", 0, "root"};
    TDetailsKeeper *keeper = w.form->detailsKeeper();
    keeper->answer({100, 300}, w.table->details({100, 300}), UINT64_MAX);
    w.form->UpdateProcessView();
    keeper->answer({100, 300}, w.table->details({100, 300}), UINT64_MAX);
    QVERIFY(!who(w, 100).isValid());
    QTRY_VERIFY(who(w, 100).toString().contains(QStringLiteral("third")));

    // A process that runs a new program has another command line.
    w.table->find(100)->name = "third";
    w.table->known[{100, 400}] = {"/usr/bin/third --again", 0, "root"};
    w.form->UpdateProcessView();
    QVERIFY(!who(w, 100).isValid());
    QTRY_VERIFY(who(w, 100).toString().contains(QStringLiteral("--again")));
}

void TestWho::tipShowsWhenTheAnswerComes() {
    QApplication::setStyle(new NoHoverTips);
    auto w = shownWindow();
    w.table->known[{200, 100}] = {"/usr/bin/beta --verbose", 0, "root"};
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QTreeView *view = w.form->ProcessView;
    const QRect cell = view->visualRect(w.form->processModel()->index(1, 0));
    QWidget *viewport = view->viewport();
    QCursor::setPos(viewport->mapToGlobal(cell.center()));
    QHelpEvent ask(QEvent::ToolTip, cell.center(), viewport->mapToGlobal(cell.center()));
    QApplication::sendEvent(viewport, &ask);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText(),
             QStringLiteral("Befehlszeile: /usr/bin/beta --verbose\nBenutzer: root\nPID: 200"));
    QToolTip::hideText();
}

// The same program run again with other arguments keeps PID, start time and name: only reading
// again tells.
void TestWho::eachHoverReadsAgain() {
    QApplication::setStyle(new NoHoverTips);
    auto w = shownWindow();
    w.table->known[{200, 100}] = {"/usr/bin/svc", 0, "root"};
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QTreeView *view = w.form->ProcessView;
    const QRect cell = view->visualRect(w.form->processModel()->index(1, 0));
    QWidget *viewport = view->viewport();
    QCursor::setPos(viewport->mapToGlobal(cell.center()));
    const auto hover = [&] {
        QHelpEvent ask(QEvent::ToolTip, cell.center(), viewport->mapToGlobal(cell.center()));
        QApplication::sendEvent(viewport, &ask);
    };
    const auto tip = [] { return QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText(); };
    hover();
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(tip(), QStringLiteral("Befehlszeile: /usr/bin/svc\nBenutzer: root\nPID: 200"));
    QCOMPARE(w.table->detailReads, 1);

    w.table->known[{200, 100}] = {"/usr/bin/svc --evil --mining", 0, "root"};
    w.form->UpdateProcessView();
    QCoreApplication::processEvents();
    QCOMPARE(w.table->detailReads, 1); // a refresh reads none of it
    hover();
    QTRY_COMPARE(tip(), QStringLiteral("Befehlszeile: /usr/bin/svc --evil --mining\nBenutzer: "
                                       "root\nPID: 200"));
    QCOMPARE(
        who(w, 200).toString(),
        QStringLiteral("Befehlszeile: /usr/bin/svc --evil --mining\nBenutzer: root\nPID: 200"));
    QCOMPARE(w.table->detailReads, 2);
    QToolTip::hideText();
}

// 4,000 asks while a detail read runs: the newest 64 are read, one read each, and the refresh
// asked for meanwhile comes right after the read that ran.
void TestWho::dueRefreshWaitsForOneDetailRead() {
    const auto table = std::make_shared<LoggedTable>();
    table->add(1, "a");
    SnapshotReader reader(table);
    QSignalSpy found(&reader, &SnapshotReader::changesRead);
    QSignalSpy answered(&reader, &SnapshotReader::detailsRead);
    reader.start();
    table->holding = true;
    reader.requestDetails({1, 100});
    QVERIFY(table->waitEntered());
    for (int i = 0; i < 4000; ++i)
        reader.requestDetails({1000 + i, 7});
    // Asked again while it waits: still one read.
    for (int i = 0; i < 100; ++i)
        reader.requestDetails({1000 + 3990, 7});
    reader.refresh(SnapshotReader::Refresh::Tick);
    table->letGo();

    QTRY_COMPARE_WITH_TIMEOUT(found.count(), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(answered.count() >= 1 + kBound, 5000);
    QTest::qWait(50); // anything else the reader would read, it has read by now
    QCOMPARE(answered.count(), 1 + kBound);
    QCOMPARE(table->log(), "D" + std::string("S") + std::string(std::size_t(kBound), 'D'));
    // The newest asks, each once: the one asked again among them, in its new place.
    std::vector<platform::ProcessKey> newest;
    for (int i = 4000 - kBound; i < 4000; ++i)
        if (i != 3990)
            newest.push_back({1000 + i, 7});
    newest.push_back({1000 + 3990, 7});
    const std::vector<platform::ProcessKey> read = table->read();
    QCOMPARE(read.size(), std::size_t(1 + kBound));
    QVERIFY(std::equal(newest.begin(), newest.end(), read.begin() + 1, read.end()));
    reader.stop();
}

// A screen reader reads the descriptions of 4,000 rows while a detail read runs: at most the
// bound of them is read, the refresh asked for meanwhile still comes, and a description whose
// ask was dropped is read at its next read.
void TestWho::screenReaderReadsEveryRow() {
    auto table = std::make_shared<LoggedTable>();
    constexpr int kRows = 4000;
    for (int i = 0; i < kRows; ++i) {
        table->add(10 + i, "p");
        table->known[{10 + i, 100}] = {"/usr/bin/p " + std::to_string(i), 1000, "anna"};
    }
    WindowSetup setup;
    setup.reads = TForm1::Reads::InBackground;
    setup.beforeClose = [t = table.get()] { t->letGo(); };
    FakeWindow<LoggedTable> w(table, setup);
    QCOMPARE(w.model()->rowCount(), kRows);

    table->holding = true;
    description(w, 10);
    QVERIFY(table->waitEntered());
    for (int r = 1; r < kRows; ++r)
        w.model()->index(r, 0).data(Qt::AccessibleDescriptionRole);
    table->edit([](FakeProcessTable &t) { t.add(9, "new"); });
    w.form->ViewUpdateItemClick();
    table->letGo();

    QTRY_VERIFY_WITH_TIMEOUT(w.shows(9), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(table->detailReads >= 1 + kBound, 5000);
    QTest::qWait(50);
    QCOMPARE(table->detailReads.load(), 1 + kBound);
    QCOMPARE(table->log().substr(0, 3), std::string("SDS")); // the first fill, the held read

    // PID 11 was asked second: dropped, it shows nothing until it is read again.
    QVERIFY(kept(w, 11).isEmpty());
    QVERIFY(description(w, 11).isEmpty());
    QTRY_COMPARE(description(w, 11),
                 QStringLiteral("Befehlszeile: /usr/bin/p 1\nBenutzer: anna\nPID: 11"));
    QTRY_VERIFY(!kept(w, kRows + 9).isEmpty()); // the newest one was read
}

void TestWho::shownWhoFollowsAChange_data() {
    QTest::addColumn<TForm1::Reads>("reads");
    QTest::addColumn<bool>("confirmation"); // where it shows: the box, or the description
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("user");
    const auto Window = TForm1::Reads::OnWindowThread;
    const auto Background = TForm1::Reads::InBackground;
    // An exec of a program of the same name; a root process that took another user's ID.
    const QString exec = QStringLiteral("/usr/bin/svc --other");
    const QString root = QStringLiteral("root"), anna = QStringLiteral("anna");
    const QString svc = QStringLiteral("/usr/bin/svc");
    QTest::newRow("description, exec") << Window << false << exec << root;
    QTest::newRow("description, setuid") << Window << false << svc << anna;
    QTest::newRow("description, setuid, in the background") << Background << false << svc << anna;
    QTest::newRow("confirmation, exec") << Window << true << exec << root;
    QTest::newRow("confirmation, setuid") << Window << true << svc << anna;
    QTest::newRow("confirmation, exec, in the background") << Background << true << exec << root;
}

// What was read for a tip or a description before is never what the next look shows once the
// process changed: the description follows at its next read, the confirmation reads afresh.
void TestWho::shownWhoFollowsAChange() {
    QFETCH(TForm1::Reads, reads);
    QFETCH(bool, confirmation);
    QFETCH(QString, commandLine);
    QFETCH(QString, user);
    auto w = svcWindow(reads);
    description(w, 100);
    QTRY_COMPARE(QTextDocumentFragment::fromHtml(kept(w, 100)).toPlainText(),
                 QStringLiteral("Befehlszeile: /usr/bin/svc\nBenutzer: root\nPID: 100"));
    w.table->edit([&](FakeProcessTable &t) {
        t.known[{100, 100}] = {commandLine.toStdString(), 1001, user.toStdString()};
    });

    const QString now = QStringLiteral("Befehlszeile: ") + commandLine +
                        QStringLiteral("\nBenutzer: ") + user + QStringLiteral("\nPID: 100");
    if (!confirmation) {
        QTRY_COMPARE(description(w, 100), now);
        return;
    }
    w.selectPid(100);
    const QString lines = confirmationLines(w);
    QCOMPARE(lines.section(QLatin1Char('\n'), 0, 0), QStringLiteral("PID 100 \u00b7 Benutzer ") +
                                                         user + QStringLiteral(" \u00b7 ") +
                                                         commandLine);
    // What it read is what the tip shows from now on.
    QTRY_COMPARE(QTextDocumentFragment::fromHtml(kept(w, 100)).toPlainText(), now);
}

void TestWho::detailReadThatThrows_data() {
    QTest::addColumn<TForm1::Reads>("reads");
    QTest::newRow("on the window's thread") << TForm1::Reads::OnWindowThread;
    QTest::newRow("in the background") << TForm1::Reads::InBackground;
}

// A detail read that throws answers nothing; the program goes on, and the next look reads again.
void TestWho::detailReadThatThrows() {
    QFETCH(TForm1::Reads, reads);
    auto w = svcWindow(reads);
    w.table->throwing = true;
    description(w, 100);
    QTRY_COMPARE(int(w.table->read().size()), 1);
    QTest::qWait(20);
    QVERIFY(kept(w, 100).isEmpty());
    w.table->throwing = false;
    w.table->edit([](FakeProcessTable &t) { t.add(200, "later"); });
    w.form->ViewUpdateItemClick();
    QTRY_VERIFY(w.shows(200));
    QTRY_COMPARE(description(w, 100),
                 QStringLiteral("Befehlszeile: /usr/bin/svc\nBenutzer: root\nPID: 100"));
}

namespace {

// Stands in for the reader: numbers the asks, keeps the newest `bound` of them as the reader
// does, and answers them when the test says.
struct FakeReader {
    std::size_t bound = kBound;
    uint64_t number = 0;
    std::vector<platform::ProcessKey> asked; // every ask, in order
    std::deque<platform::ProcessKey> waiting;

    SnapshotReader::DetailsAsk ask(platform::ProcessKey process) {
        SnapshotReader::DetailsAsk out{++number, std::nullopt};
        asked.push_back(process);
        std::erase(waiting, process);
        waiting.push_back(process);
        if (waiting.size() > bound) {
            out.dropped = waiting.front();
            waiting.pop_front();
        }
        return out;
    }
    // Reads every ask that waits, each as `details` says now.
    void answerAll(TDetailsKeeper &keeper,
                   const std::map<platform::ProcessKey, platform::ProcessDetails> &details) {
        const uint64_t served = number;
        const std::deque<platform::ProcessKey> now = std::exchange(waiting, {});
        for (const platform::ProcessKey &p : now) {
            const auto it = details.find(p);
            keeper.answer(p, it == details.end() ? std::nullopt : std::optional(it->second),
                          served);
        }
    }
};

std::shared_ptr<TProcess> process(int32_t pid, std::string name = "svc") {
    platform::ProcessEntry e;
    e.pid = pid;
    e.name = std::move(name);
    e.startTime = 100;
    return std::make_shared<TProcess>(e, nullptr);
}

} // namespace

// Looks before the answer are one ask; after it, or after an exec, a look asks again.
void TestWho::looksWaitForTheirAnswer() {
    FakeReader reader;
    TDetailsKeeper keeper([&reader](platform::ProcessKey p) { return reader.ask(p); });
    QSignalSpy changed(&keeper, &TDetailsKeeper::changed);
    const auto svc = process(100);
    for (int i = 0; i < 3; ++i)
        keeper.look(*svc);
    QCOMPARE(reader.asked.size(), std::size_t(1));
    reader.answerAll(keeper, {{svc->Key(), kOld}});
    QCOMPARE(changed.count(), 1);
    QCOMPARE(keeper.description(*svc),
             QStringLiteral("Befehlszeile: /usr/bin/svc\nBenutzer: root\nPID: 100"));
    keeper.look(*svc);
    QCOMPARE(reader.asked.size(), std::size_t(2));
    // The same answer again shows nothing new.
    reader.answerAll(keeper, {{svc->Key(), kOld}});
    QCOMPARE(changed.count(), 1);

    // An ask that waits, and the process runs another program meanwhile.
    keeper.look(*svc);
    const auto other = process(100, "other");
    QVERIFY(keeper.description(*other).isEmpty());
    keeper.look(*other);
    QCOMPARE(reader.asked.size(), std::size_t(4));

    // Dropped, an ask is asked again by the next look.
    reader.answerAll(keeper, {});
    keeper.look(*svc);
    reader.bound = 1;
    keeper.look(*process(200));
    keeper.look(*svc);
    QCOMPARE(reader.asked.size(), std::size_t(7));
}

// The confirmation asks while a read of its process runs: that read's answer may describe the
// process before the box was asked for, so only the next one counts.
void TestWho::confirmationTakesOnlyLaterReads() {
    FakeReader reader;
    TDetailsKeeper keeper([&reader](platform::ProcessKey p) { return reader.ask(p); });
    const auto svc = process(100);
    keeper.look(*svc);
    const uint64_t before = reader.number;
    const platform::ProcessDetails now{"/usr/bin/svc --other", 1001, "anna"};
    QTimer::singleShot(0, [&] {
        keeper.answer(svc->Key(), kOld, before); // the read that ran
        reader.answerAll(keeper, {{svc->Key(), now}});
    });
    const auto answers = keeper.readAfresh({svc}, 2000);
    QCOMPARE(answers.size(), std::size_t(1));
    QVERIFY(answers[0]);
    QCOMPARE(answers[0]->user, now.user);
    QCOMPARE(TDetailsKeeper::line(&*answers[0], *svc),
             QStringLiteral("PID 100 \u00b7 Benutzer anna \u00b7 /usr/bin/svc --other"));
    QCOMPARE(TDetailsKeeper::line(nullptr, *svc), QStringLiteral("PID 100"));
}

// Looks at other rows push the confirmation's ask out of the reader's queue: it is asked again,
// not lost, while the box waits.
void TestWho::confirmationAsksAgainWhatWasDropped() {
    FakeReader reader;
    reader.bound = 2;
    TDetailsKeeper keeper([&reader](platform::ProcessKey p) { return reader.ask(p); });
    const auto svc = process(100);
    QTimer::singleShot(0, [&] {
        keeper.look(*process(200));
        keeper.look(*process(300)); // drops the box's ask
        reader.answerAll(keeper, {{svc->Key(), kOld}});
    });
    const auto answers = keeper.readAfresh({svc, svc}, 2000);
    QCOMPARE(answers.size(), std::size_t(2));
    QVERIFY(answers[0] && answers[1]);
    QCOMPARE(answers[0]->commandLine, kOld.commandLine);
    QCOMPARE(std::count(reader.asked.begin(), reader.asked.end(), svc->Key()), 2);
}

QTEST_MAIN(TestWho)
#include "test_who.moc"
