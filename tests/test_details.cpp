// Who a process is: the command line and user of a process, read only when asked for.
#include "platform/procfs/ProcDetails.h"

#include <QTest>
#include <string>

using namespace std::string_literals;

Q_DECLARE_METATYPE(std::string)

class TestDetails : public QObject {
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
    void statusUid_data();
    void statusUid();
    void userNames();
};

void TestDetails::commandLine_data() {
    QTest::addColumn<std::string>("cmdline");
    QTest::addColumn<std::string>("shown");
    QTest::newRow("words") << "/usr/bin/prog\0-a\0b c\0"s
                           << "/usr/bin/prog -a b c"s;
    QTest::newRow("no trailing NUL") << "prog\0x"s
                                     << "prog x"s;
    QTest::newRow("empty word kept") << "a\0\0b\0"s
                                     << "a  b"s;
    QTest::newRow("rewritten, spaces inside") << "sshd: user [priv]"s
                                              << "sshd: user [priv]"s;
    QTest::newRow("none") << ""s
                          << ""s;
    QTest::newRow("only NULs") << "\0\0"s
                               << ""s;
    QTest::newRow("newline and direction mark") << "a\nb\0\xE2\x80\xAE"
                                                   "c"s
                                                << "a\xEF\xBF\xBD"
                                                   "b \xEF\xBF\xBD"
                                                   "c"s;
    const std::string x300(300, 'x');
    QTest::newRow("exactly the limit") << x300 << x300;
    QTest::newRow("one over") << x300 + "y" << std::string(299, 'x') + "\xE2\x80\xA6";
    // Characters, not bytes: a cut never splits one.
    std::string umlauts;
    for (int i = 0; i < 400; ++i)
        umlauts += "\xC3\xA4";
    std::string cut;
    for (int i = 0; i < 299; ++i)
        cut += "\xC3\xA4";
    QTest::newRow("multi-byte") << umlauts << cut + "\xE2\x80\xA6";
}

void TestDetails::commandLine() {
    QFETCH(std::string, cmdline);
    QFETCH(std::string, shown);
    QCOMPARE(platform::commandLineText(cmdline), shown);
}

void TestDetails::statusUid_data() {
    QTest::addColumn<std::string>("status");
    QTest::addColumn<int>("uid"); // -1: none
    QTest::newRow("status file") << "Name:\tx\nUmask:\t0022\nState:\tS\nUid:\t1000\t0\t0\t0\n"
                                    "Gid:\t1000\t1000\t1000\t1000\n"s
                                 << 1000;
    QTest::newRow("root") << "Uid:\t0\t0\t0\t0\n"s << 0;
    QTest::newRow("no Uid line") << "Name:\tx\nGid:\t5\n"s << -1;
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
    QCOMPARE(platform::userName(0), "root"s);
    // A UID nobody has: its number.
    QCOMPARE(platform::userName(3999999999u), "3999999999"s);
}

QTEST_GUILESS_MAIN(TestDetails)
#include "test_details.moc"
