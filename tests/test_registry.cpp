// The desktop's real registry (GIO) on a desktop made for the test: one application, a script
// of the test's own, is the default for one MIME type and one scheme. The environment names
// only this desktop and no session bus, so nothing of the user's can be found or started.
#include "platform/desktop/ChildStart.h"
#include "platform/desktop/DesktopRegistry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cerrno>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>

namespace {

bool writeText(const QString &path, const QByteArray &text, QFile::Permissions permissions) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() &&
           file.setPermissions(permissions);
}

// The desktop under `root`; false when it could not be made.
bool makeDesktop(const QString &root) {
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
        !writeText(data + QStringLiteral("/applications/wendrix-fixture.desktop"),
                   "[Desktop Entry]\nType=Application\nName=Wendrix fixture\nExec=" + opener +
                       " %u\nMimeType=application/x-wendrix-fixture;"
                       "x-scheme-handler/wendrix-fixture;\nNoDisplay=true\n",
                   plain) ||
        !writeText(config + QStringLiteral("/mimeapps.list"),
                   "[Default Applications]\n"
                   "application/x-wendrix-fixture=wendrix-fixture.desktop\n"
                   "x-scheme-handler/wendrix-fixture=wendrix-fixture.desktop\n",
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
    explicit TestRegistry(QString root) : root_(std::move(root)) {}

private slots:
    void init() {
        QFile::remove(opened());
        QFile::remove(limit());
    }

    void answers_data();
    void answers();
    void opensWhatItAnswered_data();
    void opensWhatItAnswered();
    void noApplicationOpensNothing();
    void applicationGetsTheLimitBack_data();
    void applicationGetsTheLimitBack();

private:
    QString opened() const { return root_ + QStringLiteral("/opened"); }
    QString limit() const { return root_ + QStringLiteral("/limit"); }
    static QByteArray contents(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QByteArray openedLog() const { return contents(opened()); }

    QString root_;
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
    QVERIFY(scheme ? registry.openWithDefaultForScheme(u, "wendrix-fixture")
                   : registry.openWithDefaultFor(u, "application/x-wendrix-fixture"));
    errno = 0;
    QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
    QCOMPARE(errno, ECHILD);
    QTRY_COMPARE(openedLog(), received);
}

void TestRegistry::noApplicationOpensNothing() {
    platform::DesktopRegistry &registry = *registry_;
    const std::string file = QUrl::fromLocalFile(root_).toEncoded().toStdString();
    QVERIFY(!registry.openWithDefaultFor(file, "inode/directory"));
    QVERIFY(!registry.openWithDefaultForScheme("https://example.org/", "https"));
    QTest::qWait(100);
    QVERIFY(!QFile::exists(opened()));
}

void TestRegistry::applicationGetsTheLimitBack_data() {
    QTest::addColumn<bool>("scheme");
    QTest::addColumn<bool>("givenBack"); // the registry is made with the limits raised
    QTest::newRow("file of its type") << false << true;
    QTest::newRow("address of its scheme") << true << true;
    QTest::newRow("made without limits: inherited") << false << false;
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

    const std::unique_ptr<platform::DesktopRegistry> registry =
        platform::makeGioRegistry(givenBack ? limits : platform::ChildLimits{});
    const std::string file =
        QUrl::fromLocalFile(root_ + QStringLiteral("/a.x")).toEncoded().toStdString();
    QVERIFY(scheme ? registry->openWithDefaultForScheme("wendrix-fixture:x", "wendrix-fixture")
                   : registry->openWithDefaultFor(file, "application/x-wendrix-fixture"));
    QTRY_COMPARE(contents(limit()),
                 QByteArray::number(givenBack ? 1024 : qulonglong(raised.rlim_cur)) + "\n");
}

int main(int argc, char *argv[]) {
    QTemporaryDir dir;
    if (!dir.isValid() || !makeDesktop(dir.path()))
        return 1;
    QCoreApplication app(argc, argv);
    TestRegistry test(dir.path());
    return QTest::qExec(&test, argc, argv);
}

#include "test_registry.moc"
