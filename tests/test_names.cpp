// Names on the live table follow what a process runs now: across an exec that keeps PID, start
// time and a cut-off comm, and across a rename.
#include "platform/procfs/ProcFsTable.h"
#include "support/ChildProcess.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <vector>

Q_DECLARE_METATYPE(std::string)

namespace {

std::optional<std::string> nameIn(const std::vector<platform::ProcessEntry> &s, pid_t pid) {
    for (const auto &e : s)
        if (e.pid == pid)
            return e.name;
    return std::nullopt;
}

std::string fileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fields of a stat line that an exec lays out afresh (26-28, 45-51).
std::vector<std::string> layoutFields(pid_t pid) {
    const std::string line = fileText("/proc/" + std::to_string(pid) + "/stat");
    std::vector<std::string> fields;
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return fields;
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> all{"pid", "comm"};
    for (std::string f; rest >> f;)
        all.push_back(f);
    for (std::size_t k : {26, 27, 28, 45, 46, 47, 48, 49, 50, 51})
        if (k - 1 < all.size())
            fields.push_back(all[k - 1]);
    return fields;
}

} // namespace

class TestNames : public QObject {
    Q_OBJECT
private slots:
    void nameFollowsExec_data();
    void nameFollowsExec();
    void renameShowsAtNextSnapshot();
    void scriptThroughItsInterpreterLine();
};

void TestNames::nameFollowsExec_data() {
    QTest::addColumn<bool>("sameLayout");
    QTest::addColumn<int>("withinMs");
    // A process we may inspect lays its memory out afresh on each exec; stat shows it.
    QTest::newRow("another program") << false << 0;
    // Without address randomisation, the same program under another name with arguments of
    // the same length gives stat nothing to tell: the name is read again within 10 s.
    QTest::newRow("same program, same layout") << true << 10000;
}

void TestNames::nameFollowsExec() {
    QFETCH(bool, sameLayout);
    QFETCH(int, withinMs);
    // Two programs whose comm is cut to the same 15 bytes: a shell, and the shell or sleep.
    QTemporaryDir dir;
    const std::string one = dir.filePath("aaaaaaaaaaaaaaa-one").toStdString();
    const std::string two = dir.filePath("aaaaaaaaaaaaaaa-two").toStdString();
    std::filesystem::copy_file("/bin/sh", one);
    std::filesystem::copy_file(sameLayout ? "/bin/sh" : "/bin/sleep", two);

    // The first waits for a line on its input, then execs the second with the same words.
    int go[2];
    QVERIFY(::pipe2(go, O_CLOEXEC) == 0);
    const std::string script = "eval \"$W\"";
    const std::string w = std::string("W=case $0 in *-one) read l; exec \"${0%-one}-two\" ") +
                          (sameLayout ? "-c 'eval \"$W\"'" : "600") + ";; esac; read l";
    const std::string pwd = "PWD=" + std::filesystem::current_path().string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(go[0], 0);
        if (sameLayout)
            ::personality(ADDR_NO_RANDOMIZE);
        const char *argv[] = {one.c_str(), "-c", script.c_str(), nullptr};
        // The shell adds PWD where it is missing, which would move its arguments.
        const char *envp[] = {w.c_str(), "PATH=/usr/bin:/bin", pwd.c_str(), nullptr};
        ::execve(one.c_str(), const_cast<char **>(argv), const_cast<char **>(envp));
        ::_exit(127);
    }
    ::close(go[0]);
    ChildProcess child(pid);
    QVERIFY(child.valid());

    const auto table = platform::makeProcFsTable();
    const auto cmdlineIs = [&](const std::string &program) {
        const std::string cmdline = fileText("/proc/" + std::to_string(pid) + "/cmdline");
        return cmdline.compare(0, program.size() + 1, program + '\0') == 0;
    };
    for (int i = 0; i < 500 && !cmdlineIs(one); ++i)
        QThread::msleep(5);
    QCOMPARE(nameIn(table->snapshot(), pid), std::optional<std::string>("aaaaaaaaaaaaaaa-one"));
    const auto before = layoutFields(pid);

    QVERIFY(::write(go[1], "\n", 1) == 1);
    for (int i = 0; i < 500 && !cmdlineIs(two); ++i)
        QThread::msleep(5);
    QVERIFY(cmdlineIs(two));
    if (sameLayout && layoutFields(pid) != before)
        qInfo("the layout changed all the same: the exec shows in stat");
    else if (sameLayout)
        qInfo("stat shows the same layout after the exec");

    // Where stat tells, the next snapshot but one at the latest; else a snapshot a second
    // for at most `withinMs`.
    QElapsedTimer clock;
    clock.start();
    std::optional<std::string> seen;
    for (int snapshots = 0;; ++snapshots) {
        seen = nameIn(table->snapshot(), pid);
        if (seen != std::optional<std::string>("aaaaaaaaaaaaaaa-one") ||
            (snapshots >= 1 && clock.elapsed() >= withinMs))
            break;
        if (withinMs > 0)
            QThread::msleep(1000);
    }
    ::close(go[1]);
    QCOMPARE(seen, std::optional<std::string>("aaaaaaaaaaaaaaa-two"));
}

void TestNames::renameShowsAtNextSnapshot() {
    // A child of the test, not exec'ed, that takes each line as its new comm.
    int toChild[2], fromChild[2];
    QVERIFY(::pipe2(toChild, O_CLOEXEC) == 0 && ::pipe2(fromChild, O_CLOEXEC) == 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        char name[32];
        for (ssize_t n; (n = ::read(toChild[0], name, sizeof name - 1)) > 0;) {
            name[n] = '\0';
            ::prctl(PR_SET_NAME, name);
            (void)!::write(fromChild[1], "k", 1);
        }
        ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    ChildProcess child(pid);
    QVERIFY(child.valid());
    const std::string own = std::filesystem::path(fileText("/proc/self/cmdline").c_str())
                                .filename()
                                .string(); // the test's program, in the child's cmdline

    struct Case {
        std::string comm, shown;
    };
    const Case cases[] = {
        {"renamed", "renamed"},
        // Cut-off length, but not the start of the program's name: comm it is.
        {"aaaaaaaaaaaaaab", "aaaaaaaaaaaaaab"},
        {"", own}, // nothing in comm: the program's name
        {"again", "again"},
        // Nothing to see: the row shows its PID after it.
        {"   ", "    [" + std::to_string(pid) + "]"},
        {"\u3000\u2800", "\u3000\u2800 [" + std::to_string(pid) + "]"},
    };
    const auto table = platform::makeProcFsTable();
    QVERIFY(nameIn(table->snapshot(), pid));
    for (const Case &c : cases) {
        char ack;
        QVERIFY(::write(toChild[1], c.comm.data(), c.comm.size() ? c.comm.size() : 1) > 0);
        QVERIFY(::read(fromChild[0], &ack, 1) == 1);
        QCOMPARE(nameIn(table->snapshot(), pid), std::optional<std::string>(c.shown));
    }
    ::close(toChild[1]);
    ::close(fromChild[0]);
}

void TestNames::scriptThroughItsInterpreterLine() {
    // The kernel names the process after the script, cut to 15 bytes; its cmdline starts with
    // the interpreter.
    QTemporaryDir dir;
    const std::string script = dir.filePath("iiiiiiiiiiiiiii-python").toStdString();
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nread line\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    int go[2];
    QVERIFY(::pipe2(go, O_CLOEXEC) == 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(go[0], 0);
        ::execl(script.c_str(), script.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(go[0]);
    ChildProcess child(pid);
    QVERIFY(child.valid());
    const auto runs = [&] {
        const std::string cmdline = fileText("/proc/" + std::to_string(pid) + "/cmdline");
        return cmdline.find(script + '\0') != std::string::npos;
    };
    for (int i = 0; i < 500 && !runs(); ++i)
        QThread::msleep(5);
    QVERIFY(runs());
    const auto table = platform::makeProcFsTable();
    QCOMPARE(nameIn(table->snapshot(), pid), std::optional<std::string>("iiiiiiiiiiiiiii-python"));
    const auto entry = table->lookup(pid);
    QVERIFY(entry);
    QCOMPARE(entry->name, std::string("iiiiiiiiiiiiiii-python"));
    ::close(go[1]);
}

QTEST_GUILESS_MAIN(TestNames)
#include "test_names.moc"
