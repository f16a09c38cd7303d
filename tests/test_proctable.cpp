// The process table on fixture trees and on real children of the test.
#include "platform/procfs/ProcFsTable.h"
#include "platform/procfs/ProcParse.h"
#include "process/TProcessList.h"
#include "support/ChildProcess.h"
#include "support/OpenCounter.h"
#include "support/ProcFixture.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <linux/capability.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using platform::parseStat;

// std::string is not a type Qt's meta-type system knows by itself. Columns of it need this
// declaration to be stored and fetched.
Q_DECLARE_METATYPE(std::string)

namespace {

// A whole stat line for PID 42 with start time 777, state S and no flags. Tests vary only the
// name, threads or priority.
std::string stat42(const std::string &comm, int threads = 3, int priority = 20) {
    return ProcFixture::statLine(42, comm, threads, priority, 777, 'S', 0);
}

// U+FFFD, the replacement character, in UTF-8. Expected names show it where a byte or character
// was not fit for display.
const std::string kFffd = "\xEF\xBF\xBD";

} // namespace

// The class keeps no members: each slot builds the lines, trees and children it needs, so the
// tests can run singly and in any order.
class TestProcTable : public QObject {
    Q_OBJECT
private slots:
    void parseStatLines_data();
    void parseStatLines();
    void parseStatFields();
    void cmdlineFirstWord();
    void names_data();
    void names();
    void rowNames_data();
    void rowNames();
    void fixtureSnapshot();
    void nameCaughtMidExec();
    void longCmdlineReadOnce_data();
    void longCmdlineReadOnce();
    void soleNsPid_data();
    void soleNsPid();
    void lastPid_data();
    void lastPid();
    void forks();
    void execSign_data();
    void execSign();
    void threadStat_data();
    void threadStat();
    void unreadableRoot();
    void refusedReadSkipsTheProcess();
    void singleLookup();
    void fixtureNeverEnds();
    void realChildWithOddLongName();
};

void TestProcTable::parseStatLines_data() {
    QTest::addColumn<std::string>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<std::string>("comm");
    QTest::newRow("plain") << stat42("bash") << true << std::string("bash");
    QTest::newRow("space") << stat42("a b") << true << std::string("a b");
    // The name may itself hold parentheses and spaces, so it ends at the last closing parenthesis
    // of the line and not at the first.
    QTest::newRow("parentheses") << stat42("x) (y") << true << std::string("x) (y");
    // After the first closing parenthesis come numbers that look like fields. A parser stopping
    // there would give the name ":-" and shifted values.
    QTest::newRow("smiley") << stat42(":-) 1 2 3") << true << std::string(":-) 1 2 3");
    QTest::newRow("newline") << stat42("a\nb") << true << std::string("a\nb");
    QTest::newRow("empty comm") << stat42("") << true << std::string("");
    // The line ends right behind field 22, the start time 777. That is the least a line must hold
    // to count.
    QTest::newRow("no trailing newline")
        << std::string("42 (sh) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 777") << true
        << std::string("sh");
    // A read that ended early must give no record at all, not one with the missing numbers as
    // zero.
    QTest::newRow("cut off") << stat42("bash").substr(0, 40) << false << std::string();
    QTest::newRow("too few fields") << std::string("42 (sh) S 1 1 1") << false << std::string();
    QTest::newRow("no parenthesis") << std::string("42 sh S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 "
                                                   "1 0 777 1 1")
                                    << false << std::string();
    // Both parentheses are there but in the wrong order, so taking the text between them would
    // give a negative length.
    QTest::newRow("closing before opening") << std::string("42 )sh( S") << false << std::string();
    QTest::newRow("non-numeric pid") << std::string("x4 (sh) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 "
                                                    "1 0 777 1 1")
                                     << false << std::string();
    QTest::newRow("non-numeric threads")
        << std::string("42 (sh) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 x 0 777 1 1") << false
        << std::string();
    // The second blank makes an empty field. The parser refuses the line and does not skip the
    // blank.
    QTest::newRow("double space") << std::string("42 (sh) S  1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 "
                                                 "1 0 777 1 1")
                                  << false << std::string();
    QTest::newRow("empty") << std::string() << false << std::string();
}

void TestProcTable::parseStatLines() {
    QFETCH(std::string, line);
    QFETCH(bool, valid);
    QFETCH(std::string, comm);
    const auto f = parseStat(line);
    QCOMPARE(f.has_value(), valid);
    if (valid)
        QCOMPARE(std::string(f->comm), comm);
}

void TestProcTable::parseStatFields() {
    // Values at the edges: a negative priority, and a start time that does not fit into 32 bits.
    // The line is a temporary that is gone after this statement, so only numbers and the state
    // character are read from the result.
    const auto f = parseStat(ProcFixture::statLine(4711, "x) (y", 9, -51, 123456789012ULL, 'Z',
                                                   platform::kPfKthread | 0x40));
    QVERIFY(f);
    QCOMPARE(f->pid, 4711);
    QCOMPARE(f->threads, 9);
    QCOMPARE(f->priority, -51);
    QCOMPARE(f->startTime, 123456789012ULL);
    QCOMPARE(f->state, 'Z');
    // The line also carries the bit 0x40, so the flag has to be tested as one bit among others and
    // not by equality.
    QVERIFY(f->flags & platform::kPfKthread);

    // A line as the kernel writes it: the fault counts and what follows field 22.
    const std::string line = "856 (cat) R 852 852 12711 0 -1 4194304 101 7 3 0 0 0 0 0 20 0 1 0 "
                             "71091 3133440 388 18446744073709551615 94422378274816\n";
    const auto g = parseStat(line);
    QVERIFY(g);
    // Field 10 holds the minor faults and field 12 the major ones. The 7 between them counts those
    // of waited-for children and must not be picked up.
    QCOMPARE(g->minorFaults, std::string_view("101"));
    QCOMPARE(g->majorFaults, std::string_view("3"));
    QCOMPARE(g->startTime, 71091ULL);
    // The tail begins with the blank that follows field 22 and keeps the newline. The tests of
    // execSign() and isThreadStat() pass text of this same form.
    QCOMPARE(g->tail, std::string_view(" 3133440 388 18446744073709551615 94422378274816\n"));
}

void TestProcTable::cmdlineFirstWord() {
    using S = std::string;
    // The words are separated by NUL bytes, which would end a plain literal, so the length is
    // given: "/usr/bin/x", NUL, "-a", NUL makes 14. The result is the part of the first word after
    // its last slash. An empty word, or one that ends in a slash, gives none.
    const std::pair<S, std::optional<S>> cases[] = {
        {S("/usr/bin/x\0-a\0", 14), S("x")},     {S("plain"), S("plain")},
        {S("/opt/my prog\0", 13), S("my prog")}, {S(), std::nullopt},
        {S("\0late", 5), std::nullopt},          {S("dir/\0", 5), std::nullopt},
    };
    for (const auto &[text, expected] : cases) {
        const auto got = platform::parseCmdline(text);
        QCOMPARE(got.has_value(), expected.has_value());
        if (got)
            QCOMPARE(std::string(*got), *expected);
    }
}

void TestProcTable::names_data() {
    QTest::addColumn<std::string>("comm");
    QTest::addColumn<std::string>("cmdline");
    QTest::addColumn<bool>("hasCmdline");
    QTest::addColumn<std::string>("expected");
    using S = std::string;
    // The kernel cuts comm to 15 bytes. A shorter one is whole, so the command line has no say,
    // even where its program name starts alike.
    QTest::newRow("short comm ignores cmdline")
        << S("bash") << S("/bin/bash-other\0", 16) << true << S("bash");
    // "gnome-shell-cal" has exactly 15 bytes, so it may be cut. The program name in cmdline starts
    // with it and supplies the rest.
    QTest::newRow("cut comm recovered")
        << S("gnome-shell-cal") << S("/usr/libexec/gnome-shell-calendar-server\0--x\0", 45) << true
        << S("gnome-shell-calendar-server");
    // The first word's name does not begin with comm, so it cannot be the longer form of it, and
    // comm stays as it is.
    QTest::newRow("cut comm, cmdline of another program")
        << S("gnome-shell-cal") << S("/usr/bin/python3\0x\0", 19) << true << S("gnome-shell-cal");
    QTest::newRow("kernel thread, empty cmdline")
        << S("kworker/0:1-eve") << S() << true << S("kworker/0:1-eve");
    // Here the file is missing altogether, in contrast to the row above, where it exists but is
    // empty.
    QTest::newRow("no cmdline file")
        << S("averylongname12") << S() << false << S("averylongname12");
    // The expected text is split into two literals because a hex escape takes all hex digits that
    // follow, and the letter b is one.
    QTest::newRow("newline shown visibly") << S("a\nb") << S() << false
                                           << S("a\xEF\xBF\xBD"
                                                "b");
    // 0xFF never occurs in UTF-8 and 0xC3 lacks its second byte. Each is replaced by a character
    // of its own.
    QTest::newRow("invalid UTF-8 replaced")
        << S("a\xFF\xC3") << S() << false << S("a\xEF\xBF\xBD\xEF\xBF\xBD");
    QTest::newRow("valid UTF-8 kept") << S("Ärger") << S() << false << S("Ärger");
    // These two bytes are a forbidden long form of the slash. Each counts as invalid, hence two
    // replacement characters.
    QTest::newRow("overlong encoding replaced")
        << S("\xC0\xAF") << S() << false << S("\xEF\xBF\xBD\xEF\xBF\xBD");
    // U+202E makes the text after it run from right to left: the name would be shown as
    // "wxexe.png" although it ends in ".exe".
    QTest::newRow("direction override in a name")
        << S("wx\u202Egnp.exe") << S() << false << S("wx" + kFffd + "gnp.exe");
    QTest::newRow("empty comm takes the program's name")
        << S("") << S("/usr/bin/nameless\0--flag\0", 25) << true << S("nameless");
    QTest::newRow("empty comm, program of any name")
        << S("") << S("./a b\0", 6) << true << S("a b");
    // U+200B takes three bytes in UTF-8, so x, the character, y and the NUL make 6. A name from
    // cmdline is cleaned the same way as comm.
    QTest::newRow("empty comm, invisible program name sanitized")
        << S("") << S("x\u200By\0", 6) << true << S("x" + kFffd + "y");
    QTest::newRow("empty comm, empty cmdline") << S("") << S() << true << S();
    QTest::newRow("empty comm, no cmdline file") << S("") << S() << false << S();
    QTest::newRow("empty comm, folder as first word") << S("") << S("dir/\0", 5) << true << S();
    // A script started through its #! line: comm is the script's, cmdline starts with the
    // interpreter.
    QTest::newRow("script through #!, its name after the interpreter")
        << S("iiiiiiiiiiiiiii") << S("/usr/bin/python3\0/home/u/iiiiiiiiiiiiiii-python\0-v\0", 51)
        << true << S("iiiiiiiiiiiiiii-python");
    // "sh" and "-e" do not begin with comm, so the search goes on to the third word.
    QTest::newRow("script through #!, after the interpreter's options")
        << S("long-script-nam") << S("/bin/sh\0-e\0./long-script-name.sh\0", 33) << true
        << S("long-script-name.sh");
    // Both words begin with comm. The first match wins, so an argument cannot take the name from
    // the program.
    QTest::newRow("the program before an argument of like name")
        << S("aaaaaaaaaaaaaaa") << S("/opt/aaaaaaaaaaaaaaa-one\0aaaaaaaaaaaaaaa-two\0", 45) << true
        << S("aaaaaaaaaaaaaaa-one");
    // A word that equals comm is a match as well and ends the search before the longer argument is
    // reached.
    QTest::newRow("a program of just the cut length, an argument that goes on")
        << S("aaaaaaaaaaaaaaa") << S("/bin/aaaaaaaaaaaaaaa\0aaaaaaaaaaaaaaa-arg\0", 41) << true
        << S("aaaaaaaaaaaaaaa");
    // The word that ends in a slash has nothing after it to serve as a name, so the search goes on
    // past it.
    QTest::newRow("script through #!, a folder of like name skipped")
        << S("iiiiiiiiiiiiiii") << S("/bin/sh\0iiiiiiiiiiiiiii-dir/\0/x/iiiiiiiiiiiiiii-py\0", 51)
        << true << S("iiiiiiiiiiiiiii-py");
    QTest::newRow("short comm: the interpreter's words are not looked at")
        << S("sh") << S("/bin/sh\0/x/sh-script\0", 21) << true << S("sh");
}

void TestProcTable::names() {
    QFETCH(std::string, comm);
    QFETCH(std::string, cmdline);
    QFETCH(bool, hasCmdline);
    QFETCH(std::string, expected);
    // The parser gets comm as well, so that it can look past an interpreter for a matching word.
    // No value stands for a cmdline file that is missing.
    QCOMPARE(platform::processName(comm, hasCmdline ? platform::parseCmdline(cmdline, comm)
                                                    : std::nullopt),
             expected);

    // The same through a fixture tree, as the reader sees it; a row with nothing else to show
    // names its process by PID.
    ProcFixture fx;
    fx.addStat(42, comm);
    if (hasCmdline)
        fx.addCmdline(42, cmdline);
    const auto table = platform::makeProcFsTable(fx.root());
    const std::string shown = expected.empty() ? std::string("[42]") : expected;
    const TProcessList list(table);
    QCOMPARE(list.Count(), 1);
    QCOMPARE(list.Items(0)->Name, shown);
    // A single record looks its process up by itself, not through the list, and must come to the
    // same name.
    QCOMPARE(TProcess(42, table).Name, shown);
}

void TestProcTable::rowNames_data() {
    QTest::addColumn<std::string>("comm");
    QTest::addColumn<std::string>("shown");
    using S = std::string;
    QTest::newRow("a name") << S("bash") << S("bash");
    // A name that draws nothing gets a blank and the PID appended: three spaces, one more, then
    // "[42]".
    QTest::newRow("spaces") << S("   ") << S("    [42]");
    QTest::newRow("ideographic spaces") << S("\u3000\u3000") << S("\u3000\u3000 [42]");
    // U+2800 is not white space by its Unicode class, yet it shows an empty cell, so a plain white
    // space test would let it through.
    QTest::newRow("Braille blank") << S("\u2800") << S("\u2800 [42]");
    QTest::newRow("no-break spaces") << S("\u00A0\u202F") << S("\u00A0\u202F [42]");
    // Cleaning comes first and turns the invisible character into U+FFFD. That can be seen, so no
    // PID is added.
    QTest::newRow("invisible: its U+FFFD shows") << S("\u200B") << kFffd;
    QTest::newRow("spaces around a letter") << S(" x ") << S(" x ");
    QTest::newRow("nothing at all") << S() << S("[42]");
}

void TestProcTable::rowNames() {
    QFETCH(std::string, comm);
    QFETCH(std::string, shown);
    QCOMPARE(platform::rowName(platform::sanitizeName(comm), 42), shown);
    // Through a fixture tree, for the list and for a record's own look-up.
    ProcFixture fx;
    fx.addStat(42, comm);
    const auto table = platform::makeProcFsTable(fx.root());
    const TProcessList list(table);
    QCOMPARE(list.Count(), 1);
    QCOMPARE(list.Items(0)->Name, shown);
    QCOMPARE(TProcess(42, table).Name, shown);
}

void TestProcTable::fixtureSnapshot() {
    ProcFixture fx;
    fx.addStat(1, "init", 1, 20, 5);
    fx.addStat(7, "worker", 12, -2, 9);
    // The directory was listed, but its line breaks off within the name, so the entry is left out
    // without spoiling the others.
    fx.addRawStat("9", "9 (gone"); // vanished mid-write
    fx.addRawStat("10", "");       // empty read
    // The line in directory 11 claims to be PID 12. An entry counts only if both agree.
    fx.addRawStat("11", "12 (liar) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 1 1\n");
    fx.addRawStat("self", stat42("self"));
    // Leading zeros are not how the kernel writes a PID, so this directory is not taken for
    // process 12.
    fx.addRawStat("0012", stat42("padded"));
    QDir(QString::fromStdString(fx.root())).mkpath("13"); // no stat at all
    const auto table = platform::makeProcFsTable(fx.root());

    const auto snap = table->snapshot();
    QVERIFY(!snap.empty());
    QCOMPARE(snap.front().pid, 0); // the idle pseudo-entry comes first

    const TProcessList list(table);
    // Of all directories only 1 and 7 are proper processes. The idle entry with PID 0 is part of
    // the snapshot but not of the list.
    QCOMPARE(list.Count(), 2);
    std::vector<int32_t> pids{list.Items(0)->PID, list.Items(1)->PID};
    // The order of the list is not part of what is tested, so the PIDs are sorted before the
    // comparison.
    std::sort(pids.begin(), pids.end());
    QCOMPARE(pids, (std::vector<int32_t>{1, 7}));
    for (int i = 0; i < list.Count(); ++i)
        if (list.Items(i)->PID == 7) {
            QCOMPARE(list.Items(i)->Name, std::string("worker"));
            QCOMPARE(list.Items(i)->Threads, 12);
            QCOMPARE(list.Items(i)->Priority, -2);
            QCOMPARE(list.Items(i)->startTime(), 9ULL);
        }
}

void TestProcTable::nameCaughtMidExec() {
    // Right after exec the new comm is there while cmdline is still empty; the full name must
    // show as soon as cmdline is, not stay cut off for the life of the process.
    ProcFixture fx;
    fx.addStat(42, "averylongname12");
    // An empty file, not a missing one: the read succeeds and says nothing yet.
    fx.addCmdline(42, "");
    const auto table = platform::makeProcFsTable(fx.root());
    // The cut name is shown for now but must not be remembered as final, or the next refresh would
    // not look again.
    QCOMPARE(TProcessList(table).Items(0)->Name, std::string("averylongname12"));
    fx.addCmdline(42, std::string("/opt/averylongname12345\0", 24));
    QCOMPARE(TProcessList(table).Items(0)->Name, std::string("averylongname12345"));
    fx.addCmdline(42, std::string("/opt/other\0", 11)); // remembered for the same program
    // The stat line has not changed since, so the name found before stays and the new cmdline is
    // not taken up.
    QCOMPARE(TProcessList(table).Items(0)->Name, std::string("averylongname12345"));
}

void TestProcTable::longCmdlineReadOnce_data() {
    QTest::addColumn<std::string>("comm");
    QTest::addColumn<std::string>("cmdline");
    QTest::addColumn<std::string>("expected");
    using S = std::string;
    const S args(2 * 1024 * 1024, 'a');
    QTest::newRow("cut comm, 2 MB of arguments")
        << S("averylongname12") << S("/opt/averylongname12345\0", 24) + args + S(1, '\0')
        << S("averylongname12345");
    QTest::newRow("empty comm, 2 MB of arguments")
        << S() << S("/opt/nameless\0", 14) + args + S(1, '\0') << S("nameless");
    // No end of the first word within what a name may need: the comm it is, then.
    QTest::newRow("cut comm, first word of 2 MB")
        << S("averylongname12") << S("/averylongname12") + args + S(1, '\0')
        << S("averylongname12");
    // The first word is 16 + 4096 = 4112 bytes long, so its end lies outside the first 4096 and
    // comm is used.
    QTest::newRow("cut comm, first word just past 4 KiB")
        << S("averylongname12") << S("/averylongname12") + S(4096, 'b') << S("averylongname12");
    // A script's path after its interpreter's words: it counts only where it ends within
    // what is read.
    const S script = "/averylongname12345";
    // 8 bytes for the interpreter, 4067 + 1 for the option and 19 + 1 for the script's path make
    // 4096. The NUL that ends the path is the last byte looked at.
    QTest::newRow("cut comm, script's word ending at 4 KiB")
        << S("averylongname12")
        << S("/bin/sh\0", 8) + S(4067, 'o') + S(1, '\0') + script + S(1, '\0') + args
        << S("averylongname12345");
    // One byte more in the option moves that NUL to byte 4097. The path may then be incomplete, so
    // the cut comm is shown and not half a name.
    QTest::newRow("cut comm, script's word cut at 4 KiB")
        << S("averylongname12")
        << S("/bin/sh\0", 8) + S(4068, 'o') + S(1, '\0') + script + S(1, '\0') + args
        << S("averylongname12");
}

void TestProcTable::longCmdlineReadOnce() {
    QFETCH(std::string, comm);
    QFETCH(std::string, cmdline);
    QFETCH(std::string, expected);
    ProcFixture fx;
    fx.addStat(42, comm);
    fx.addCmdline(42, cmdline);
    // A second process, so that the list has another entry beside the one whose files are watched.
    fx.addStat(43, "other");
    const auto table = platform::makeProcFsTable(fx.root());
    // Set up after the files are written and on the directory of PID 42 alone, so that neither
    // writing the tree nor reading PID 43 is counted.
    OpenCounter counter(fx.root() + "/42");
    QVERIFY(counter.ok());
    for (int refresh = 0; refresh < 5; ++refresh) {
        const TProcessList list(table);
        QCOMPARE(list.Count(), 2);
        for (int i = 0; i < list.Count(); ++i)
            if (list.Items(i)->PID == 42)
                QCOMPARE(list.Items(i)->Name, expected);
    }
    // The name is remembered for the process: one read for all refreshes, and the record's
    // own look-up reads nothing either.
    QCOMPARE(TProcess(42, table).Name, expected);
    QCOMPARE(counter.opens("cmdline"), 1);
    // A new process on the PID is asked again.
    fx.addStat(42, comm, 1, 20, 5000);
    // PID, comm and cmdline are as before; the start time of 5000 is what marks this as another
    // process.
    QCOMPARE(TProcess(42, table).Name, expected);
    QCOMPARE(counter.opens("cmdline"), 1);
}

void TestProcTable::soleNsPid_data() {
    QTest::addColumn<std::string>("status");
    QTest::addColumn<int>("pid"); // 0: none
    using S = std::string;
    const S head = "Name:\tx\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t42\nNgid:\t0\n"
                   "Pid:\t42\nPPid:\t1\n";
    // "NSpgid" begins like the key that is looked for, so the whole key has to match and not just
    // its first letters.
    const S tail = "NSpgid:\t42\nNSsid:\t42\nVmPeak:\t  1000 kB\n";
    QTest::newRow("own namespace") << head + "NSpid:\t42\n" + tail << 42;
    QTest::newRow("own namespace, last line") << head + "NSpid:\t7" << 7;
    // The line lists the PID in each namespace from the outermost inwards. More than one number
    // means the process has another PID in its own namespace, so there is no single answer.
    QTest::newRow("outer namespace") << head + "NSpid:\t42\t1\n" + tail << 0;
    QTest::newRow("three levels") << head + "NSpid:\t42\t9\t1\n" + tail << 0;
    QTest::newRow("no NSpid line") << head + tail << 0;
    QTest::newRow("empty NSpid line") << head + "NSpid:\t\n" + tail << 0;
    QTest::newRow("not a number") << head + "NSpid:\tx42\n" + tail << 0;
    QTest::newRow("zero") << head + "NSpid:\t0\n" + tail << 0;
    // The key counts only at the start of a line. Here it is part of a process's name.
    QTest::newRow("key inside a line") << S("Name:\tNSpid:\t5\n") + tail << 0;
    QTest::newRow("empty") << S() << 0;
}

void TestProcTable::soleNsPid() {
    QFETCH(std::string, status);
    QFETCH(int, pid);
    const auto got = platform::parseSoleNsPid(status);
    // Zero can stand for "none" because it is no valid answer either, as the row "zero" states.
    QCOMPARE(got.value_or(0), pid);
}

void TestProcTable::lastPid_data() {
    QTest::addColumn<std::string>("loadavg");
    QTest::addColumn<int>("pid"); // -1: none
    using S = std::string;
    QTest::newRow("as the kernel writes it") << S("0.52 0.58 0.59 2/218 2388\n") << 2388;
    QTest::newRow("no newline") << S("0.00 0.01 0.05 1/90 7") << 7;
    QTest::newRow("trailing spaces") << S("0.00 0.01 0.05 1/90 31  \n") << 31;
    // 4194304 is the kernel's upper limit for PIDs on 64-bit systems.
    QTest::newRow("largest PID") << S("1 1 1 1/1 4194304\n") << 4194304;
    // Taking simply the last number of the text would accept this. The field counts only in its
    // place behind the four others.
    QTest::newRow("one field") << S("2388\n") << -1;
    QTest::newRow("cut in the running count") << S("0.52 0.58 0.59 2/") << -1;
    QTest::newRow("not a number") << S("0.52 0.58 0.59 2/218 23x8\n") << -1;
    // A number too large for a PID gives no answer and is not cut down to 32 bits.
    QTest::newRow("beyond 32 bits") << S("0.52 0.58 0.59 2/218 99999999999\n") << -1;
    QTest::newRow("empty") << S() << -1;
}

void TestProcTable::lastPid() {
    QFETCH(std::string, loadavg);
    QFETCH(int, pid);
    QCOMPARE(platform::parseLastPid(loadavg).value_or(-1), pid);
}

void TestProcTable::forks() {
    using S = std::string;
    const S head = "cpu  10 0 5 100 0 0 0 0 0 0\nintr 77 1 2 3\nctxt 500\nbtime 1797647164\n";
    // The key must begin a line and be followed by a blank, so "procs_running" and
    // "processes_other" do not count. A missing newline at the end does no harm.
    const std::pair<S, long long> cases[] = {
        {head + "processes 51887\nprocs_running 2\n", 51887},
        {head + "processes 7", 7},
        {head + "procs_running 2\n", -1},
        {head + "processes x1\n", -1},
        {"processes_other 5\n", -1},
        {S(), -1},
    };
    for (const auto &[text, forks] : cases) {
        const auto got = platform::parseForks(text);
        // The count is converted to a signed type so that -1 can stand for "none" in the same
        // comparison.
        QCOMPARE(got ? static_cast<long long>(*got) : -1LL, forks);
    }
}

// An exec keeps the PID and the start time, so neither shows that a process now runs another
// program. The sign is drawn from the fields that do change.
void TestProcTable::execSign_data() {
    // Fields 23 onwards of a stat line: 23-25 are counters, 26-28 and 45-51 addresses an exec
    // lays out afresh.
    QTest::addColumn<std::string>("tail");
    QTest::addColumn<std::string>("other");
    QTest::addColumn<bool>("same");
    using S = std::string;
    const S base = " 100 5 999 4096 8192 16384 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0 "
                   "20000 21000 30000 31000 32000 33000 34000 0\n";
    // Gives the base line with one field replaced. Fields are numbered as in the whole stat line,
    // so field 26 is words[3]. The words are joined again with the same blanks and newline, and
    // nothing else differs.
    auto withField = [&](int field, const S &value) {
        std::vector<S> words;
        std::istringstream in(base);
        for (S w; in >> w;)
            words.push_back(w);
        words[static_cast<std::size_t>(field - 23)] = value;
        S out;
        for (const S &w : words)
            out += " " + w;
        return out + "\n";
    };
    QTest::newRow("same line") << base << base << true;
    // Field 23 rises from 100 to 101 while the same program runs on. The sign has to ignore it, or
    // the program would look new at each refresh.
    QTest::newRow("counters differ") << base << withField(23, "101") << true;
    QTest::newRow("no newline") << base << base.substr(0, base.size() - 1) << true;
    QTest::newRow("fields after 51") << base << base.substr(0, base.size() - 1) + " 7 8\n" << true;
    QTest::newRow("processor differs (39)") << base << withField(39, "3") << true;
    QTest::newRow("code start (26)") << base << withField(26, "4097") << false;
    QTest::newRow("stack start (28)") << base << withField(28, "16385") << false;
    QTest::newRow("data start (45)") << base << withField(45, "20001") << false;
    QTest::newRow("arguments end (48)") << base << withField(48, "31001") << false;
    QTest::newRow("exit code (52)") << base << withField(52, "9") << true;
    QTest::newRow("environment end (51)") << base << withField(51, "34001") << false;
    // The first 40 characters end before the second group of addresses, so the sign must not equal
    // that of the whole line.
    QTest::newRow("cut before 45") << base << base.substr(0, 40) << false;
}

void TestProcTable::execSign() {
    QFETCH(std::string, tail);
    QFETCH(std::string, other);
    QFETCH(bool, same);
    // Only equality is tested. What a sign looks like is left open, so its form may change without
    // touching this test.
    QCOMPARE(platform::execSign(tail) == platform::execSign(other), same);
}

void TestProcTable::threadStat_data() {
    // Fields 23 onwards; field 38 is the exit signal.
    QTest::addColumn<std::string>("tail");
    QTest::addColumn<bool>("thread");
    using S = std::string;
    // Fifteen values for fields 23 to 37, so that whatever is appended next is field 38.
    const S to37 = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15";
    // 17 is SIGCHLD, the signal a normal process sends its parent at its end. A thread has -1 in
    // this place.
    QTest::newRow("a process") << S(to37 + " 17 3 0 0\n") << false;
    QTest::newRow("a thread") << S(to37 + " -1 3 0 0\n") << true;
    QTest::newRow("a thread, last field") << S(to37 + " -1") << true;
    QTest::newRow("a process without exit signal") << S(to37 + " 0 3\n") << false;
    // Here -1 is field 37 and 17 is field 38. Searching for -1 anywhere would take this process
    // for a thread.
    QTest::newRow("-1 one field early") << S(" 1 2 3 4 5 6 7 8 9 10 11 12 13 14 -1 17\n") << false;
    // The field has to be compared whole, since -10 begins with the same two characters.
    QTest::newRow("-10") << S(to37 + " -10 3\n") << false;
    QTest::newRow("cut before field 38") << to37 << false;
    QTest::newRow("empty") << S() << false;
}

void TestProcTable::threadStat() {
    QFETCH(std::string, tail);
    QFETCH(bool, thread);
    QCOMPARE(platform::isThreadStat(tail), thread);
}

void TestProcTable::unreadableRoot() {
    // A table that cannot be read gives no answer, which is not a list of no processes.
    const TProcessList missing(platform::makeProcFsTable("/nonexistent/wendrix"));
    QCOMPARE(missing.Count(), 0);
    QVERIFY(missing.Failed());
    // Without a table the list is empty and counts as failed, just as with a root that does not
    // exist.
    const TProcessList none(nullptr);
    QCOMPARE(none.Count(), 0);
    QVERIFY(none.Failed());

    ProcFixture fx;
    fx.addStat(5, "five");
    const auto table = platform::makeProcFsTable(fx.root());
    const TProcessList before(table);
    QVERIFY(!before.Failed());
    QCOMPARE(before.Count(), 1);
    // The root goes away under the open table: its listing fails.
    QVERIFY(QDir(QString::fromStdString(fx.root())).removeRecursively());
    // The same table object that answered before now has to report the failure. It must not give
    // an empty list as if all processes had ended.
    const TProcessList after(table);
    QVERIFY(after.Failed());
    QCOMPARE(after.Count(), 0);

    // A table with no processes in it is an answer.
    QTemporaryDir empty;
    const TProcessList nothing(platform::makeProcFsTable(empty.path().toStdString()));
    QVERIFY(!nothing.Failed());
    QCOMPARE(nothing.Count(), 0);
}

namespace {

// Drops CAP_SYS_PTRACE from this process: another user's process files then open (root may
// open any file) but those that check for a tracer when read refuse the read.
bool dropPtrace() {
    // Version 3 of this interface covers 64 capabilities in two blocks of 32, which is why data
    // has two elements. PID 0 means the caller itself.
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    // The present sets are read first, so that writing them back changes nothing but the one bit.
    if (::syscall(SYS_capget, &head, data) != 0)
        return false;
    data[0].effective &= ~(1u << CAP_SYS_PTRACE);
    // The permitted set has to lose the bit too, or the process could raise it again.
    data[0].permitted &= ~(1u << CAP_SYS_PTRACE);
    return ::syscall(SYS_capset, &head, data) == 0;
}

} // namespace

void TestProcTable::refusedReadSkipsTheProcess() {
    // A file that opens and then refuses its read, as a process's own files do once it runs
    // a program we may not inspect: PID 42's stat stands for another user's syscall file.
    if (::geteuid() != 0)
        QSKIP("needs root, to open another user's files without being allowed to trace");
    const pid_t other = ::fork();
    if (other == 0) {
        // The group is changed first: once the user is no longer root, the right to change the
        // group is gone. _exit() is reached only if one of the steps fails, and ends the child
        // without running the test's own clean-up.
        if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0)
            ChildProcess::execSleep(-1);
        ::_exit(1);
    }
    ChildProcess target(other);
    QVERIFY(target.valid());
    const std::string refused = "/proc/" + std::to_string(other) + "/syscall";
    // Waits one second at most. The files change their owner only when the child has both switched
    // its user and started the new program.
    for (int i = 0; i < 200; ++i) { // until it runs as the other user
        struct stat st {};
        if (::stat(refused.c_str(), &st) == 0 && st.st_uid == 65534)
            break;
        QThread::msleep(5);
    }
    ProcFixture fx;
    fx.addStat(7, "seven");
    std::filesystem::create_directory(fx.root() + "/42");
    std::filesystem::create_symlink(refused, fx.root() + "/42/stat");

    // The reader runs in a child of its own without CAP_SYS_PTRACE and reports what it saw:
    // "skip: why", or the PIDs of the snapshot, or "none" for no answer.
    int report[2];
    QVERIFY(::pipe2(report, O_CLOEXEC) == 0);
    // A capability given up cannot be taken back, so this is done in a child and the test process
    // keeps its rights for the tests that follow.
    const pid_t reader = ::fork();
    if (reader == 0) {
        std::string said;
        char byte;
        // Opened before the capability is dropped and read after it, so the check below is about
        // the read alone. A read that succeeds means this system cannot show the case, and the
        // test is skipped.
        const int fd = ::open(refused.c_str(), O_RDONLY | O_CLOEXEC);
        if (!dropPtrace())
            said = "skip: cannot drop CAP_SYS_PTRACE";
        else if (fd < 0 || ::read(fd, &byte, 1) >= 0 || (errno != EPERM && errno != EACCES))
            said = "skip: the file does not refuse its read here";
        else {
            const auto snap = platform::makeProcFsTable(fx.root())->snapshot();
            // The snapshot includes the idle entry with PID 0, so a full answer begins with "0 ".
            for (const auto &e : snap)
                said += std::to_string(e.pid) + " ";
            if (snap.empty())
                said = "none";
        }
        (void)!::write(report[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(report[1]);
    ChildProcess readerChild(reader);
    std::string said;
    char buf[256];
    // The read ends with 0 once the child has gone. That works only because this process closed
    // its own copy of the write end before the loop.
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<std::size_t>(n));
    ::close(report[0]);
    // The child cannot skip the test itself, so it sends the reason as text with this prefix.
    if (said.rfind("skip: ", 0) == 0)
        QSKIP(said.c_str());
    // Left out like a process whose open is refused; the rest is an answer.
    QCOMPARE(said, std::string("0 7 "));
}

void TestProcTable::singleLookup() {
    ProcFixture fx;
    fx.addStat(5, "five", 2, 10);
    const auto table = platform::makeProcFsTable(fx.root());
    const TProcess found(5, table);
    QCOMPARE(found.PID, 5);
    QCOMPARE(found.Name, std::string("five"));
    QCOMPARE(found.Threads, 2);
    // A thread of this test opens by its ID as well, but is no process.
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    // The thread must stay alive until the look-up is over, or its ID would be missing for the
    // wrong reason. It therefore waits for the flag.
    std::thread thread([&] {
        tid = static_cast<pid_t>(::syscall(SYS_gettid));
        while (!done)
            QThread::msleep(1);
    });
    while (tid == 0)
        QThread::msleep(1);
    // The result is stored and checked only after join(). A failing check returns from the test at
    // once, and destroying a thread that is still joinable ends the whole program.
    const bool threadFound = platform::makeProcFsTable()->lookup(tid).has_value();
    done = true;
    thread.join();
    QVERIFY(!threadFound);
    // A PID that is not in the tree, the idle entry's 0 and a negative number all give an empty
    // record with PID 0.
    for (int32_t pid : {6, 0, -1}) {
        const TProcess empty(pid, table);
        QCOMPARE(empty.PID, 0);
        QVERIFY(empty.Name.empty());
        QCOMPARE(empty.Threads, 0);
        QCOMPARE(empty.Priority, 0);
    }
}

void TestProcTable::fixtureNeverEnds() {
    // A fixture tree that names a live child of ours must not reach it.
    ChildProcess child = ChildProcess::sleeper();
    QVERIFY(child.valid());
    ProcFixture fx;
    fx.addStat(child.pid(), "child");
    const auto table = platform::makeProcFsTable(fx.root());
    const auto entry = table->lookup(child.pid());
    QVERIFY(entry);
    // PID and start time come from the table's own entry, so they match. The refusal has to come
    // from the table being rooted in a fixture and not in the real /proc.
    QVERIFY(!table->terminate({child.pid(), entry->startTime}));
    QVERIFY(!TProcess(child.pid(), table).Terminate());
    QVERIFY(child.survives());
}

void TestProcTable::realChildWithOddLongName() {
    QTemporaryDir dir;
    // 22 characters with blanks and an unpaired parenthesis. The kernel keeps 15 of them, "my
    // sleepy (test", so the whole name has to come from cmdline.
    const std::string name = "my sleepy (test) proc)";
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    // The name shown is that of the file that runs, so sleep is copied under the odd name.
    std::filesystem::copy_file("/bin/sleep", path);
    const auto table = platform::makeProcFsTable();
    {
        ChildProcess child = ChildProcess::sleeper(path);
        QVERIFY(child.valid());
        // Right after exec the cmdline may not be there yet: wait until the child shows its
        // whole name.
        std::string seen;
        // Tries for about two seconds at most, then the comparison below fails with the last name
        // seen.
        for (int i = 0; i < 200 && seen != name; ++i) {
            seen = TProcess(child.pid(), table).Name;
            if (seen != name)
                QThread::msleep(10);
        }
        QCOMPARE(seen, name);
    }

    // The whole list has it too, with its thread count.
    ChildProcess again = ChildProcess::sleeper(path);
    QVERIFY(again.valid());
    std::shared_ptr<TProcess> record;
    // The record is shared, so it outlives the list of the round in which it was found. Asking for
    // the name as well skips a list read while cmdline was still empty.
    for (int i = 0; i < 200 && !record; ++i) {
        const TProcessList list(table);
        for (int k = 0; k < list.Count(); ++k)
            if (list.Items(k)->PID == again.pid() && list.Items(k)->Name == name)
                record = list.Items(k);
        if (!record)
            QThread::msleep(10);
    }
    QVERIFY(record);
    QCOMPARE(record->Threads, 1);
}

// These tests need no window, so the guiless form is enough and they run without a display.
QTEST_GUILESS_MAIN(TestProcTable)
#include "test_proctable.moc"
