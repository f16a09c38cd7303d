// The desktop's real registry (GIO) on a desktop made for the test: one application, a script
// of the test's own, is the default for one MIME type and one scheme; this test program itself,
// which then reports how it was started, for a second type. The environment names only this desktop
// and no session bus, so nothing of the user's can be found or started.
#include "launch/ExecuteFile.h"
#include "platform/desktop/ChildStart.h"
#include "platform/desktop/DesktopRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

bool writeText(const QString &path, const QByteArray &text, QFile::Permissions permissions) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() &&
           file.setPermissions(permissions);
}

// Started with this variable set, the test program writes to the file it names how it was
// started (its ids, blocked and ignored signals, descriptors and open-files limit) and ends. A
// shell would not do: it clears the signal mask and holds its script open.
constexpr const char *kReportTo = "WENDRIX_TEST_REPORT_TO";

int reportStart(const char *to) {
    std::string report;
    if (FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            const std::string_view l(line);
            for (const char *key : {"Pid:", "NSpgid:", "NSsid:", "SigBlk:", "SigIgn:"})
                if (l.starts_with(key))
                    report += l;
        }
        std::fclose(status);
    }
    std::vector<int> fds;
    if (DIR *dir = ::opendir("/proc/self/fd")) {
        while (const dirent *entry = ::readdir(dir))
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(dir))
                fds.push_back(std::atoi(entry->d_name));
        ::closedir(dir);
    }
    std::sort(fds.begin(), fds.end());
    for (int fd : fds)
        report += "fd " + std::to_string(fd) + "\n";
    rlimit open{};
    ::getrlimit(RLIMIT_NOFILE, &open);
    report += "limit " + std::to_string(open.rlim_cur) + "\n";
    // Named once whole, so a half-written one is never read.
    const std::string part = std::string(to) + ".part";
    FILE *out = std::fopen(part.c_str(), "w");
    if (!out)
        return 1;
    std::fputs(report.c_str(), out);
    std::fclose(out);
    return std::rename(part.c_str(), to) == 0 ? 0 : 1;
}

// The desktop under `root`, with `self` (this program) as the reporter; false when it could not
// be made.
bool makeDesktop(const QString &root, const QByteArray &self) {
    const QString data = root + QStringLiteral("/data");
    const QString config = root + QStringLiteral("/config");
    if (!QDir().mkpath(data + QStringLiteral("/applications")) || !QDir().mkpath(config))
        return false;
    const QFile::Permissions plain = QFile::ReadOwner | QFile::WriteOwner;
    const QByteArray opened = QFile::encodeName(root + QStringLiteral("/opened"));
    const QByteArray limit = QFile::encodeName(root + QStringLiteral("/limit"));
    const QByteArray opener = QFile::encodeName(root + QStringLiteral("/opener"));
    // It notes what it was given and the soft open-files limit it was started with.
    if (!writeText(QFile::decodeName(opener),
                   "#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> '" + opened + "'\nulimit -n > '" +
                       limit + "'\n",
                   plain | QFile::ExeOwner) ||
        !writeText(data + QStringLiteral("/applications/wendrix-reporter.desktop"),
                   "[Desktop Entry]\nType=Application\nName=Wendrix reporter\nExec=" + self +
                       " %f\nMimeType=application/x-wendrix-report;\nNoDisplay=true\n",
                   plain) ||
        // So that a file of the reporter's type is found by its name, as a document is.
        !QDir().mkpath(data + QStringLiteral("/mime/packages")) ||
        !writeText(data + QStringLiteral("/mime/packages/wendrix-fixture.xml"),
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mime-info "
                   "xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                   "<mime-type type=\"application/x-wendrix-report\"><comment>Wendrix report"
                   "</comment><glob pattern=\"*.wendrix-report\"/></mime-type>\n</mime-info>\n",
                   plain) ||
        !writeText(root + QStringLiteral("/a.wendrix-report"), "report\n", plain) ||
        !writeText(data + QStringLiteral("/applications/wendrix-fixture.desktop"),
                   "[Desktop Entry]\nType=Application\nName=Wendrix fixture\nExec=" + opener +
                       " %u\nMimeType=application/x-wendrix-fixture;"
                       "x-scheme-handler/wendrix-fixture;\nNoDisplay=true\n",
                   plain) ||
        !writeText(config + QStringLiteral("/mimeapps.list"),
                   "[Default Applications]\n"
                   "application/x-wendrix-fixture=wendrix-fixture.desktop\n"
                   "x-scheme-handler/wendrix-fixture=wendrix-fixture.desktop\n"
                   "application/x-wendrix-report=wendrix-reporter.desktop\n",
                   plain))
        return false;
    // GLib reads these once, at its first use: before anything else runs.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(data));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(config));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(root) + "/no-bus");
    return true;
}

} // namespace

class TestRegistry : public QObject {
    Q_OBJECT
public:
    TestRegistry(QString root, QString self) : root_(std::move(root)), self_(std::move(self)) {}

private slots:
    void init() {
        QFile::remove(opened());
        QFile::remove(limit());
        QFile::remove(report());
    }

    void answers_data();
    void answers();
    void opensWhatItAnswered_data();
    void opensWhatItAnswered();
    void noApplicationOpensNothing();
    void applicationGetsTheLimitBack_data();
    void applicationGetsTheLimitBack();
    void startsClean_data();
    void startsClean();

private:
    QString opened() const { return root_ + QStringLiteral("/opened"); }
    QString limit() const { return root_ + QStringLiteral("/limit"); }
    QString report() const { return root_ + QStringLiteral("/report"); }
    static QByteArray contents(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QByteArray openedLog() const { return contents(opened()); }

    QString root_;
    QString self_;
    // Handed in as the program body hands in its own.
    const std::unique_ptr<platform::DesktopRegistry> registry_ = platform::makeGioRegistry();
};

void TestRegistry::answers_data() {
    QTest::addColumn<bool>("scheme");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("found");
    QTest::newRow("its type") << false << QStringLiteral("application/x-wendrix-fixture") << true;
    QTest::newRow("folder") << false << QStringLiteral("inode/directory") << false;
    QTest::newRow("document") << false << QStringLiteral("text/plain") << false;
    QTest::newRow("its scheme") << true << QStringLiteral("wendrix-fixture") << true;
    QTest::newRow("https") << true << QStringLiteral("https") << false;
    QTest::newRow("mailto") << true << QStringLiteral("mailto") << false;
}

void TestRegistry::answers() {
    QFETCH(bool, scheme);
    QFETCH(QString, name);
    QFETCH(bool, found);
    platform::DesktopRegistry &registry = *registry_;
    const std::string key = name.toStdString();
    QCOMPARE(scheme ? registry.hasDefaultForScheme(key) : registry.hasDefaultFor(key), found);
}

void TestRegistry::opensWhatItAnswered_data() {
    QTest::addColumn<bool>("scheme");
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QByteArray>("received");
    const QString file = root_ + QStringLiteral("/a b.x");
    // A local file reaches the application as its absolute path, never as an option.
    QTest::newRow("file of its type")
        << false << QUrl::fromLocalFile(file).toString() << "1:" + QFile::encodeName(file) + "\n";
    QTest::newRow("address of its scheme") << true << QStringLiteral("wendrix-fixture:one;two")
                                           << QByteArray("1:wendrix-fixture:one;two\n");
}

// The application found is started detached, with the one URI as its one argument.
void TestRegistry::opensWhatItAnswered() {
    QFETCH(bool, scheme);
    QFETCH(QString, uri);
    QFETCH(QByteArray, received);
    platform::DesktopRegistry &registry = *registry_;
    const std::string u = uri.toStdString();
    QVERIFY(scheme ? registry.openWithDefaultForScheme(u, "wendrix-fixture", {})
                   : registry.openWithDefaultFor(u, "application/x-wendrix-fixture", {}));
    errno = 0;
    QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
    QCOMPARE(errno, ECHILD);
    QTRY_COMPARE(openedLog(), received);
}

void TestRegistry::noApplicationOpensNothing() {
    platform::DesktopRegistry &registry = *registry_;
    const std::string file = QUrl::fromLocalFile(root_).toEncoded().toStdString();
    QVERIFY(!registry.openWithDefaultFor(file, "inode/directory", {}));
    QVERIFY(!registry.openWithDefaultForScheme("https://example.org/", "https", {}));
    QTest::qWait(100);
    QVERIFY(!QFile::exists(opened()));
}

void TestRegistry::applicationGetsTheLimitBack_data() {
    QTest::addColumn<bool>("scheme");
    QTest::addColumn<bool>("givenBack"); // the launch is handed the limits raised
    QTest::newRow("file of its type") << false << true;
    QTest::newRow("address of its scheme") << true << true;
    QTest::newRow("handed no limits: inherited") << false << false;
}

// The application started sees the soft open-files limit this process had before it raised its
// own.
void TestRegistry::applicationGetsTheLimitBack() {
    QFETCH(bool, scheme);
    QFETCH(bool, givenBack);
    rlimit saved{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
    if (saved.rlim_max <= 1024)
        QSKIP("the hard open-files limit leaves no room to raise the soft one");
    struct Restore {
        rlimit lim;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &lim); }
    } restore{saved};
    rlimit low = saved;
    low.rlim_cur = 1024;
    QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
    const platform::ChildLimits limits = platform::raiseOpenFilesLimit();
    rlimit raised{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &raised) == 0);
    QVERIFY(raised.rlim_cur > 1024);

    const platform::ChildLimits handed = givenBack ? limits : platform::ChildLimits{};
    const std::string file =
        QUrl::fromLocalFile(root_ + QStringLiteral("/a.x")).toEncoded().toStdString();
    QVERIFY(
        scheme ? registry_->openWithDefaultForScheme("wendrix-fixture:x", "wendrix-fixture", handed)
               : registry_->openWithDefaultFor(file, "application/x-wendrix-fixture", handed));
    QTRY_COMPARE(contents(limit()),
                 QByteArray::number(givenBack ? 1024 : qulonglong(raised.rlim_cur)) + "\n");
}

// What this process inherited and passes on by default: a blocked signal, two ignored ones, a
// descriptor without close-on-exec and a raised open-files limit. All put back as it goes.
class Inherited {
public:
    Inherited() {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &usr1, &mask_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGINT, &ignore, &int_);
        sigaction(SIGQUIT, &ignore, &quit_);
        fd_ = ::open("/dev/null", O_RDONLY);
        ::getrlimit(RLIMIT_NOFILE, &limit_);
        if (limit_.rlim_max > 1024) {
            rlimit low = limit_;
            low.rlim_cur = 1024;
            ::setrlimit(RLIMIT_NOFILE, &low);
            limits_ = platform::raiseOpenFilesLimit();
        }
    }
    ~Inherited() {
        ::setrlimit(RLIMIT_NOFILE, &limit_);
        ::close(fd_);
        sigaction(SIGQUIT, &quit_, nullptr);
        sigaction(SIGINT, &int_, nullptr);
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }
    Inherited(const Inherited &) = delete;
    Inherited &operator=(const Inherited &) = delete;

    int fd() const { return fd_; }
    const platform::ChildLimits &limits() const { return limits_; }
    // What the started program should see.
    QByteArray originalLimit() const { return limits_.openFiles ? "1024" : ""; }

private:
    sigset_t mask_{};
    struct sigaction int_ {};
    struct sigaction quit_ {};
    int fd_ = -1;
    rlimit limit_{};
    platform::ChildLimits limits_;
};

void TestRegistry::startsClean_data() {
    QTest::addColumn<QString>("text"); // as typed
    QTest::newRow("by path") << self_;
    QTest::newRow("a document through the desktop") << root_ + QStringLiteral("/a.wendrix-report");
}

// Started by path or through the desktop, a program gets the same start: a session of its own,
// no signal blocked or ignored, descriptors 0-2 alone and the open-files limit this process had.
void TestRegistry::startsClean() {
    QFETCH(QString, text);
    QByteArrayList lines;
    {
        const Inherited inherited;
        QVERIFY(inherited.fd() > 2);
        QVERIFY(::fcntl(inherited.fd(), F_GETFD) == 0);
        const TLauncher launcher(registry_.get(), inherited.limits());
        qputenv(kReportTo, QFile::encodeName(report()));
        const bool started = launcher.ExecuteFile(text);
        qunsetenv(kReportTo);
        QVERIFY(started);
        QTRY_VERIFY(QFile::exists(report()));
        lines = contents(report()).trimmed().split('\n');
        QVERIFY(!lines.isEmpty());
        const QByteArray limit = lines.takeLast();
        // Without room to raise it there is nothing to give back.
        if (inherited.limits().openFiles)
            QCOMPARE(limit, "limit " + inherited.originalLimit());
    }
    QVERIFY2(lines.size() >= 3, lines.join('|').constData());
    // A session that is not this process's, and its group is that session's: neither a hang-up
    // of this process's terminal nor a Ctrl+C to its group reaches the program.
    const auto value = [&](const QByteArray &line) { return line.mid(line.indexOf('\t') + 1); };
    const QByteArray group = value(lines.takeAt(1));
    const QByteArray session = value(lines.takeAt(1));
    lines.removeFirst(); // Pid
    const bool own = session == group && session.toInt() != ::getsid(0);
    lines.prepend(own ? "session of its own" : "session " + session + ", group " + group);
    QCOMPARE(lines.join(" | "), QByteArray("session of its own | SigBlk:\t0000000000000000 | "
                                           "SigIgn:\t0000000000000000 | fd 0 | fd 1 | fd 2"));
}

int main(int argc, char *argv[]) {
    if (const char *to = std::getenv(kReportTo))
        return reportStart(to);
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    QTemporaryDir dir;
    if (length <= 0 || !dir.isValid() || !makeDesktop(dir.path(), QByteArray(self, int(length))))
        return 1;
    QCoreApplication app(argc, argv);
    TestRegistry test(dir.path(), QFile::decodeName(QByteArray(self, int(length))));
    return QTest::qExec(&test, argc, argv);
}

#include "test_registry.moc"
