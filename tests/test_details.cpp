// Who a process is: the command line and user of a process, read only when asked for.
#include "platform/procfs/ProcDetails.h"
#include "platform/procfs/ProcFsTable.h"
#include "platform/procfs/ProcParse.h"
#include "support/OpenCounter.h"
#include "support/ProcFixture.h"

#include <QTest>
#include <string>

using namespace std::string_literals;

// Makes std::string known to Qt's meta-type system, through which addColumn and QFETCH carry the
// values of the tables below.
Q_DECLARE_METATYPE(std::string)

class TestDetails : public QObject {
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
    void statusUid_data();
    void statusUid();
    void userNames();
    void fixtureDetails_data();
    void fixtureDetails();
    void snapshotsReadNoDetails();
};

void TestDetails::commandLine_data() {
    QTest::addColumn<std::string>("cmdline");
    QTest::addColumn<std::string>("shown");
    // The s suffix matters: a plain literal would end at its first NUL, while this string keeps
    // the embedded ones. The two inner NULs become spaces, the last one adds nothing, and the
    // space inside "b c" stays.
    QTest::newRow("words") << "/usr/bin/prog\0-a\0b c\0"s
                           << "/usr/bin/prog -a b c"s;
    QTest::newRow("no trailing NUL") << "prog\0x"s
                                     << "prog x"s;
    // Two NULs in a row enclose an empty word, so two spaces are expected between a and b.
    QTest::newRow("empty word kept") << "a\0\0b\0"s
                                     << "a  b"s;
    QTest::newRow("rewritten, spaces inside") << "sshd: user [priv]"s
                                              << "sshd: user [priv]"s;
    QTest::newRow("none") << ""s
                          << ""s;
    // With no word at all the result is empty, not a run of spaces.
    QTest::newRow("only NULs") << "\0\0"s
                               << ""s;
    // The newline and U+202E each become U+FFFD, and the NUL between them a space. The literals
    // are split before "b" and "c" because a \x escape takes every hex digit that follows: "\xAEc"
    // would be read as one escape.
    QTest::newRow("newline and direction mark") << "a\nb\0\xE2\x80\xAE"
                                                   "c"s
                                                << "a\xEF\xBF\xBD"
                                                   "b \xEF\xBF\xBD"
                                                   "c"s;
    // Longer than the window shows: handed whole, the window cuts what it shows.
    const std::string x301 = std::string(300, 'x') + "y";
    // The final "y" is character 301, so a cut at 300 would show.
    QTest::newRow("long, handed whole") << x301 << x301;
    std::string umlauts;
    // 400 times two bytes makes 800 bytes, so a cut counted in bytes or in characters would show.
    for (int i = 0; i < 400; ++i)
        umlauts += "\xC3\xA4";
    QTest::newRow("multi-byte, handed whole") << umlauts << umlauts;
}

void TestDetails::commandLine() {
    QFETCH(std::string, cmdline);
    QFETCH(std::string, shown);
    QCOMPARE(platform::commandLineText(cmdline), shown);
}

void TestDetails::statusUid_data() {
    QTest::addColumn<std::string>("status");
    QTest::addColumn<int>("uid"); // -1: none
    // The line holds four UIDs. The first, the real one, is wanted: 1000 here, not the 0 that
    // follows it.
    QTest::newRow("status file") << "Name:\tx\nUmask:\t0022\nState:\tS\nUid:\t1000\t0\t0\t0\n"
                                    "Gid:\t1000\t1000\t1000\t1000\n"s
                                 << 1000;
    QTest::newRow("root") << "Uid:\t0\t0\t0\t0\n"s << 0;
    QTest::newRow("no Uid line") << "Name:\tx\nGid:\t5\n"s << -1;
    // Unreadable must give no UID; a 0 here would name root as the owner.
    QTest::newRow("garbled") << "Uid:\tx\n"s << -1;
    QTest::newRow("cut off") << "Name:\tx\nUid:"s << -1;
}

void TestDetails::statusUid() {
    QFETCH(std::string, status);
    QFETCH(int, uid);
    const auto got = platform::parseStatusUid(status);
    QCOMPARE(got ? static_cast<int>(*got) : -1, uid);
}

void TestDetails::userNames() {
    // Relies on the machine's user database calling UID 0 "root".
    QCOMPARE(platform::userName(0), "root"s);
    // A UID nobody has: its number.
    QCOMPARE(platform::userName(3999999999u), "3999999999"s);
}

namespace {

// Start time of process 12. The others take the fixture's default, which the expected rows below
// give as 1000.
constexpr unsigned long kStart = 5000;

// Processes of a fixture tree, one for each case below.
void fill(ProcFixture &fx) {
    fx.addStat(10, "prog");
    fx.addCmdline(10, "/usr/bin/prog\0--title\0a b  c\0"s);
    fx.addStatus(10, 0);
    fx.addStat(11, "huge");
    // 10 bytes and 1 MB of x, far more than the 4096 bytes expected back.
    fx.addCmdline(11, "/bin/huge\0"s + std::string(1 << 20, 'x'));
    fx.addStatus(11, 0);
    fx.addStat(12, "kworker/0:1", 1, 20, kStart, 'I', platform::kPfKthread);
    fx.addCmdline(12, "");
    fx.addStatus(12, 0);
    fx.addStat(13, "gone");
    fx.addCmdline(13, "gone\0"s);
    fx.addStatus(13, 0);
    fx.addStat(14, "nobody's");
    fx.addCmdline(14, "x\0"s);
    fx.addStatus(14, 3999999999u);
}

} // namespace

void TestDetails::fixtureDetails_data() {
    QTest::addColumn<int>("pid");
    QTest::addColumn<qulonglong>("startTime");
    QTest::addColumn<bool>("known");
    QTest::addColumn<std::string>("commandLine");
    QTest::addColumn<std::string>("user");
    QTest::newRow("arguments with spaces")
        << 10 << qulonglong(1000) << true << "/usr/bin/prog --title a b  c"s
        << "root"s;
    // "/bin/huge " takes 10 of the 4096 characters, which leaves 4086 for the x.
    QTest::newRow("1 MB, as much as is read")
        << 11 << qulonglong(1000) << true << "/bin/huge " + std::string(4096 - 10, 'x') << "root"s;
    QTest::newRow("kernel thread: no command line") << 12 << qulonglong(kStart) << true << ""s
                                                    << "root"s;
    QTest::newRow("ended") << 13 << qulonglong(1000) << false << ""s
                           << ""s;
    // Process 10 started at 1000. A key with 999 means an earlier holder of the PID, so nothing
    // may be returned.
    QTest::newRow("PID now holds another process") << 10 << qulonglong(999) << false << ""s
                                                   << ""s;
    QTest::newRow("user without a name") << 14 << qulonglong(1000) << true << "x"s
                                         << "3999999999"s;
}

void TestDetails::fixtureDetails() {
    QFETCH(int, pid);
    QFETCH(qulonglong, startTime);
    QFETCH(bool, known);
    QFETCH(std::string, commandLine);
    QFETCH(std::string, user);
    ProcFixture fx;
    fill(fx);
    const auto table = platform::makeProcFsTable(fx.root());
    // Process 13 is removed after this snapshot, so details() is asked about a process the table
    // has already listed and must notice by itself that it is gone.
    QCOMPARE(table->snapshot().size(), std::size_t(6));
    fx.remove(13);
    const auto d = table->details({pid, startTime});
    QCOMPARE(d.has_value(), known);
    if (!d)
        return;
    QCOMPARE(d->commandLine, commandLine);
    QCOMPARE(d->user, user);
}

// A refresh reads no command line and no status on account of details; asking reads them.
void TestDetails::snapshotsReadNoDetails() {
    ProcFixture fx;
    fill(fx);
    OpenCounter opens(fx.root() + "/10");
    QVERIFY(opens.ok());
    const auto table = platform::makeProcFsTable(fx.root());
    for (int i = 0; i < 5; ++i)
        QCOMPARE(table->snapshot().size(), std::size_t(6));
    QCOMPARE(opens.opens("cmdline"), 0);
    QVERIFY(table->details({10, 1000}));
    QCOMPARE(opens.opens("cmdline"), 1);
    // Checked after the five snapshots and one request, so a count of 1 also proves that the
    // snapshots opened no status file.
    QCOMPARE(opens.opens("status"), 1);
}

// No widgets are used, so the test runs without a display.
QTEST_GUILESS_MAIN(TestDetails)
#include "test_details.moc"
