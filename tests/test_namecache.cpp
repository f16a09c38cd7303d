// Names from cmdline are remembered per process and read again only where the process may run
// another program: a new start time or comm, a new memory layout, or pages faulted some
// seconds after the last read.
#include "platform/procfs/NameCache.h"
#include "support/ProcFixture.h"

#include <QTest>
#include <map>
#include <string>

using platform::NameCache;
using platform::ReadResult;
using namespace std::chrono_literals;

// Allows std::string as a column type in the test data, which travels as QVariant.
Q_DECLARE_METATYPE(std::string)

namespace {

// cmdline texts by PID, and how often each was read.
class Cmdlines final : public platform::CmdlineSource {
public:
    std::map<int32_t, std::string> text;
    // Handed back by every read until a test changes it, whatever the text is.
    ReadResult result = ReadResult::ok;
    int reads = 0;

    // Failed reads are counted too. A PID without a text gets an empty one from operator[], so it
    // reads as an empty cmdline. The view points into the map and holds only until that text is
    // changed.
    ReadResult readCmdline(int32_t pid, std::size_t limit, std::string_view &out) override {
        ++reads;
        const std::string &t = text[pid];
        out = std::string_view(t).substr(0, limit);
        return result;
    }
};

// A stat line of PID 42 with what the cache looks at.
struct Stat {
    // A comm of full length may be the start of a longer name, which is what sends the cache to
    // cmdline.
    std::string comm = "averylongname12"; // cut off at 15 bytes
    unsigned long startTime = 1000;
    char state = 'S';
    unsigned flags = 0;
    std::string minorFaults = "100";
    std::string codeStart = "4096"; // field 26, laid out afresh by an exec

    // Takes a complete line from the fixture and swaps two fields in it, so the other fields stay
    // as the fixture writes them.
    std::string line() const {
        std::string s = ProcFixture::statLine(42, comm, 1, 20, startTime, state, flags);
        // Fields 10 and 26 as given.
        const auto close = s.rfind(')');
        // The comm may itself hold spaces and brackets, so counting starts after the last closing
        // bracket. The rest then begins with the space before field 3.
        std::string head = s.substr(0, close + 1), rest = s.substr(close + 1);
        std::string out = head;
        // PID and comm are the first two fields. The first word of the rest, the state, therefore
        // raises this to 3.
        int field = 2;
        std::size_t i = 0;
        while (i < rest.size() && rest[i] != '\n') {
            ++i; // the space
            // Without a newline at the end this gives npos; substr then takes the remaining text
            // and the loop ends.
            const std::size_t end = rest.find_first_of(" \n", i);
            std::string word = rest.substr(i, end - i);
            ++field;
            if (field == 10)
                word = minorFaults;
            if (field == 26)
                word = codeStart;
            out += " " + word;
            i = end;
        }
        return out + "\n";
    }
};

} // namespace

// Feeds made-up stat lines of PID 42 to the cache and counts how often it turns to cmdline. A
// snapshot is a begin with a number and a time, then name for the processes found, then prune. The
// time is handed in, so the rules about seconds are checked without waiting.
class TestNameCache : public QObject {
    Q_OBJECT
private slots:
    void readAgainOnlyWhenItMayHaveChanged_data();
    void readAgainOnlyWhenItMayHaveChanged();
    void commThatTellsIsNotLookedUp();
    void emptyOrFailedRead();
    void forgetsWhatASnapshotDidNotFind();
};

void TestNameCache::readAgainOnlyWhenItMayHaveChanged_data() {
    QTest::addColumn<std::string>("what");
    QTest::addColumn<int>("secondsLater");
    QTest::addColumn<bool>("readAgain");
    QTest::newRow("nothing changed") << std::string() << 30 << false;
    QTest::newRow("another start time: another process") << std::string("start") << 0 << true;
    QTest::newRow("another comm") << std::string("comm") << 0 << true;
    QTest::newRow("another layout: an exec") << std::string("layout") << 0 << true;
    // This row and the next lie on either side of the waiting time: the same new fault is ignored
    // after 5 seconds and leads to a read after 9.
    QTest::newRow("pages faulted, soon after") << std::string("faults") << 5 << false;
    QTest::newRow("pages faulted, 9 s after") << std::string("faults") << 9 << true;
    // A zombie has lost its memory, so its code start of 0 is no sign of an exec and the known
    // name stays.
    QTest::newRow("dead, layout gone") << std::string("dead") << 0 << false;
}

void TestNameCache::readAgainOnlyWhenItMayHaveChanged() {
    QFETCH(std::string, what);
    QFETCH(int, secondsLater);
    QFETCH(bool, readAgain);
    Cmdlines source;
    // The length is given because the text contains zero bytes: 23 for the path, one zero, 2 for
    // "-x" and one more zero make 27. Without it the string would end at the first zero.
    source.text[42] = std::string("/opt/averylongname12345\0-x\0", 27);
    NameCache cache;
    const auto start = NameCache::Clock::time_point() + 1h;
    Stat s;
    std::string name;
    cache.begin(1, start);
    std::string line = s.line();
    QCOMPARE(cache.name(42, *platform::parseStat(line), source, name), ReadResult::ok);
    // The last part of the path is taken as the full name, since it begins with the 15 bytes of
    // the comm.
    QCOMPARE(name, std::string("averylongname12345"));
    QCOMPARE(source.reads, 1);
    cache.prune();

    // Changes one thing per row, so a second read can be put down to that alone.
    if (what == "start")
        s.startTime = 2000;
    else if (what == "comm")
        s.comm = "averylongname1x";
    else if (what == "layout")
        s.codeStart = "8192";
    else if (what == "faults")
        s.minorFaults = "101";
    else if (what == "dead")
        s.state = 'Z', s.codeStart = "0";
    // The text is new in every row, even where no read is expected. An old name in the result then
    // proves that it came from the cache.
    source.text[42] = std::string("/opt/averylongname12-new\0", 25);
    cache.begin(2, start + std::chrono::seconds(secondsLater));
    line = s.line();
    QCOMPARE(cache.name(42, *platform::parseStat(line), source, name), ReadResult::ok);
    QCOMPARE(source.reads, readAgain ? 2 : 1);
    // In the comm row cmdline is read again, but "averylongname12-new" does not begin with
    // "averylongname1x", so the comm itself is the name.
    QCOMPARE(name, std::string(readAgain && what != "comm" ? "averylongname12-new"
                               : readAgain                 ? "averylongname1x"
                                                           : "averylongname12345"));
}

void TestNameCache::commThatTellsIsNotLookedUp() {
    Cmdlines source;
    NameCache cache;
    cache.begin(1, {});
    std::string name;
    Stat shortComm;
    // Shorter than 15 bytes, so nothing was cut off and cmdline could add nothing.
    shortComm.comm = "bash";
    std::string line = shortComm.line();
    QCOMPARE(cache.name(42, *platform::parseStat(line), source, name), ReadResult::ok);
    QCOMPARE(name, std::string("bash"));
    Stat kernel;
    // This comm does have 15 bytes, so its length would call for a look at cmdline. The kernel
    // thread flag is what prevents it.
    kernel.comm = "kworker/0:1-eve";
    kernel.flags = platform::kPfKthread;
    line = kernel.line();
    QCOMPARE(cache.name(42, *platform::parseStat(line), source, name), ReadResult::ok);
    QCOMPARE(name, std::string("kworker/0:1-eve"));
    QCOMPARE(source.reads, 0);
    QCOMPARE(cache.size(), std::size_t(0));
}

void TestNameCache::emptyOrFailedRead() {
    Cmdlines source;
    NameCache cache;
    const Stat s;
    const std::string line = s.line();
    const auto f = *platform::parseStat(line);
    std::string name;
    // Caught in the middle of exec: comm for now, and nothing remembered.
    cache.begin(1, {});
    QCOMPARE(cache.name(42, f, source, name), ReadResult::ok);
    QCOMPARE(name, std::string("averylongname12"));
    QCOMPARE(cache.size(), std::size_t(0));
    // Gone or not ours to read: the same.
    source.result = ReadResult::skip;
    QCOMPARE(cache.name(42, f, source, name), ReadResult::ok);
    QCOMPARE(name, std::string("averylongname12"));
    // A read that failed otherwise fails the snapshot.
    source.result = ReadResult::fail;
    QCOMPARE(cache.name(42, f, source, name), ReadResult::fail);
    // A known name stands while cmdline reads empty.
    source.result = ReadResult::ok;
    // Nothing was remembered from the tries above, so the cache reads again within the same
    // snapshot and now learns the full name.
    source.text[42] = std::string("/opt/averylongname12345\0", 24);
    QCOMPARE(cache.name(42, f, source, name), ReadResult::ok);
    Stat exec = s;
    // The changed layout makes the cache read again, and cmdline is empty at that moment. Falling
    // back to the comm would shorten a name already known.
    exec.codeStart = "1";
    const std::string after = exec.line();
    source.text[42].clear();
    cache.begin(2, {});
    QCOMPARE(cache.name(42, *platform::parseStat(after), source, name), ReadResult::ok);
    QCOMPARE(name, std::string("averylongname12345"));
}

void TestNameCache::forgetsWhatASnapshotDidNotFind() {
    Cmdlines source;
    source.text[42] = std::string("/opt/averylongname12345\0", 24);
    NameCache cache;
    const std::string line = Stat().line();
    const auto f = *platform::parseStat(line);
    std::string name;
    cache.begin(1, {});
    QCOMPARE(cache.name(42, f, source, name), ReadResult::ok);
    cache.prune();
    QCOMPARE(cache.size(), std::size_t(1));
    cache.begin(2, {}); // a snapshot without PID 42
    // Only names asked for since the last begin survive, so ended processes do not pile up.
    cache.prune();
    QCOMPARE(cache.size(), std::size_t(0));
    cache.begin(3, {});
    QCOMPARE(cache.name(42, f, source, name), ReadResult::ok);
    // The stat line is the same as before, so a remembered name would have been used. The second
    // read shows that it was really dropped.
    QCOMPARE(source.reads, 2);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestNameCache)
#include "test_namecache.moc"
