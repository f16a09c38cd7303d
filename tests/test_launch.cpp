/*
 * Builds one temporary folder of documents, programs and clashing names, then checks how a typed
 * text is resolved, how file: URLs are decoded and what the launcher does with the result. The
 * resolution tests pass the folder and PATH as arguments, while the launcher tests depend on this
 * process's own working folder and PATH, which init() sets before each data row and cleanup() puts
 * back. Results are observed from outside: a started program leaves a marker file, and whatever
 * would go to the desktop lands in the recorder. The last tests change the process-wide open-files
 * limit and so restore it through a scope guard.
 */
#include "launch/ExecuteFile.h"
#include "platform/desktop/ChildStart.h"
#include "platform/desktop/ShellTarget.h"
#include "support/UrlRecorder.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::resolveTarget;
using platform::TargetKind;

// addColumn and QFETCH carry their values through QVariant, so types Qt does not know itself have
// to be declared as metatypes first.
Q_DECLARE_METATYPE(platform::TargetKind)
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::optional<std::string>)

namespace {

// The mode given to open() is reduced by the umask and ignored for a file that exists, so chmod()
// sets it exactly afterwards. A failed check in here returns from this helper only: the test is
// marked failed, but the caller carries on.
void writeFile(const std::string &path, const std::string &content, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    QVERIFY2(fd >= 0, path.c_str());
    QCOMPARE(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
    ::chmod(path.c_str(), mode);
}

// This process's open-files limit as it was, put back when the test ends.
struct KeepOpenFilesLimit {
    // Both the soft and the hard value are kept, so the destructor writes back the pair that was
    // read. Raising the soft value again is allowed because the tests leave the hard one
    // unchanged.
    rlimit saved{};
    KeepOpenFilesLimit() { ::getrlimit(RLIMIT_NOFILE, &saved); }
    ~KeepOpenFilesLimit() { ::setrlimit(RLIMIT_NOFILE, &saved); }
};

rlim_t softOpenFilesLimit() {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    return lim.rlim_cur;
}

// The current pair is read first so that the hard limit goes back unchanged: an unprivileged
// process that lowers it cannot raise it again. Returns false when the system refuses, for example
// for a soft value above the hard one.
bool setSoftOpenFilesLimit(rlim_t soft) {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = soft;
    return ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
}

// The ceiling for the soft limit; it may be RLIM_INFINITY, which callers must check for before
// doing arithmetic with it.
rlim_t hardOpenFilesLimit() {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    return lim.rlim_max;
}

} // namespace

// Qt Test runs the private slots in order of declaration and takes the rows of a test from the
// slot of the same name ending in _data. The folder is built once for all of them, so a test that
// adds files must not use names that another one expects to be missing.
class TestLaunch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void resolves_data();
    void resolves();
    void pathEntries_data();
    void pathEntries();
    void unknownWorkingFolderStillSearchesPath();
    void fileUrls_data();
    void fileUrls();

    void executeFile_data();
    void executeFile();
    void opener_data();
    void opener();
    void nothingOpensWithoutARegistry();
    void executableRunsWithoutArguments_data();
    void executableRunsWithoutArguments();
    void shellSyntaxNeverRuns_data();
    void shellSyntaxNeverRuns();

    void raisesOpenFilesLimit_data();
    void raisesOpenFilesLimit();
    void startedProgramGetsTheLimitBack_data();
    void startedProgramGetsTheLimitBack();

private:
    // Joins bytes, not QStrings, so that names that are not valid UTF-8 reach the system calls
    // unchanged. The name may itself hold a path, as in "bin/wendrix-tool".
    std::string at(const std::string &name) const { return root_ + "/" + name; }

    // Owns the folder on disk, which is removed when this object is destroyed.
    QTemporaryDir dir_;
    std::string root_;
    // The search path for the tests, built in initTestCase() and also placed in the environment by
    // init().
    std::string pathEnv_;
    QString savedCwd_;
    QByteArray savedPath_;
    // Declared before launcher_, which holds its address: members are built in this order and
    // destroyed in reverse, so the recorder outlives the launcher.
    UrlRecorder recorder_;
    // The empty limits mean that there is no earlier open-files limit to give back to a started
    // program. The limit tests that need one build their own launcher.
    const TLauncher launcher_{&recorder_, {}};
};

// Lays out the files that the rows refer to. Many come in pairs with the same name in two places,
// so that a wrong search order gives a different path instead of passing by chance.
void TestLaunch::initTestCase() {
    QVERIFY(dir_.isValid());
    root_ = QFile::encodeName(dir_.path()).toStdString();
    writeFile(at("doc.txt"), "text", 0644);
    writeFile(at("-doc.txt"), "text", 0644);
    writeFile(at("a\tb"), "text", 0644);
    // Two bytes that cannot occur in UTF-8, yet form a legal file name on Linux.
    writeFile(at("\xff\xfe"), "text", 0644);
    writeFile(at("what?.txt"), "text", 0644);
    QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("folder"))));
    QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("bin"))));
    QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("bin2"))));
    QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("exedir"))));
    ::chmod(at("exedir").c_str(), 0755);
    // A program with a space in its name: writes how many arguments it got to its marker.
    writeFile(at("my prog"), "#!/bin/sh\necho $# > '" + at("marker") + "'\n", 0755);
    // Each copy of wendrix-tool that can be run from the working folder or the first PATH entry
    // writes its own marker, so the marker found tells which copy ran.
    writeFile(at("bin/wendrix-tool"), "#!/bin/sh\necho $# > '" + at("tool-marker") + "'\n", 0755);
    // Planted in the working folder under the name of a program of PATH.
    writeFile(at("wendrix-tool"), "#!/bin/sh\necho $# > '" + at("planted-marker") + "'\n", 0755);
    // A program in PATH and, on the next line, a folder of the same name in the working folder:
    // the bare name must find the program, "./wendrix-ls" the folder.
    writeFile(at("bin/wendrix-ls"), "#!/bin/sh\n", 0755);
    QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("wendrix-ls"))));
    // The first PATH entry holds this name without execute permission and the second holds it with
    // it, so the search has to go on past the first match.
    writeFile(at("bin/plain"), "not a program", 0644);
    writeFile(at("bin2/plain"), "#!/bin/sh\n", 0755);
    writeFile(at("bin2/wendrix-tool"), "#!/bin/sh\n", 0755);
    // Executable by its mode, but no format the kernel can start.
    writeFile(at("no-format"), "echo hi\n", 0755);
    // The result has the form "bin::bin2". A shell takes the empty entry in the middle as the
    // working folder, so leaving it in place checks that the planted programs are not found
    // through it.
    pathEnv_ = at("bin") + "::" + at("bin2");

    savedCwd_ = QDir::currentPath();
    savedPath_ = qgetenv("PATH");
}

void TestLaunch::cleanupTestCase() {
    // QDir cannot name a file whose name is no UTF-8, so it would stay behind.
    ::unlink(at("\xff\xfe").c_str());
    ::unlink(at("what?.txt").c_str());
}

// Runs before each data row, not just once per test. Markers of an earlier row have to go, or a
// program that never started would seem to have run.
void TestLaunch::init() {
    recorder_.clear();
    QFile::remove(dir_.filePath(QStringLiteral("marker")));
    QFile::remove(dir_.filePath(QStringLiteral("tool-marker")));
    QFile::remove(dir_.filePath(QStringLiteral("planted-marker")));
    QVERIFY(QDir::setCurrent(dir_.path()));
    qputenv("PATH", QByteArray::fromStdString(pathEnv_));
}

// Runs after each row even when it failed, so a changed working folder or PATH does not leak into
// the next one.
void TestLaunch::cleanup() {
    QDir::setCurrent(savedCwd_);
    qputenv("PATH", savedPath_);
}

void TestLaunch::resolves_data() {
    QTest::addColumn<std::string>("text");
    QTest::addColumn<TargetKind>("kind");
    QTest::addColumn<std::string>("value"); // relative to the fixture, or verbatim for URLs

    // For these schemes the whole text is expected back as it was typed, including the raw space
    // and the upper case; no file of the fixture is involved.
    const auto url = [](const char *tag, const std::string &text) {
        QTest::newRow(tag) << text << TargetKind::Url << text;
    };
    url("https", "https://example.org/a b");
    url("http upper case", "HTTP://EXAMPLE.ORG");
    url("ftp", "ftp:x");
    url("mailto", "mailto:someone@example.org");
    url("scheme only", "https:");

    const auto local = [](const char *tag, const std::string &text, TargetKind kind,
                          const std::string &path) { QTest::newRow(tag) << text << kind << path; };
    local("document", "doc.txt", TargetKind::Local, "doc.txt");
    local("folder", "folder", TargetKind::Local, "folder");
    // The trailing slash is expected to stay in the value. The same slash after a file name makes
    // the text name nothing, as the "file as folder" row shows.
    local("folder with slash", "folder/", TargetKind::Local, "folder/");
    // On a folder the execute bit means permission to enter it, so the bit alone must not make the
    // target a program.
    local("executable folder", "exedir", TargetKind::Local, "exedir");
    local("program here by path", "./my prog", TargetKind::Executable, "./my prog");
    local("planted program by path", "./wendrix-tool", TargetKind::Executable, "./wendrix-tool");
    local("leading dash", "-doc.txt", TargetKind::Local, "-doc.txt");
    local("control character", "a\tb", TargetKind::Local, "a\tb");
    local("invalid UTF-8", "\xff\xfe", TargetKind::Local, "\xff\xfe");
    local("PATH before a program here", "wendrix-tool", TargetKind::Executable, "bin/wendrix-tool");
    local("PATH before a folder here", "wendrix-ls", TargetKind::Executable, "bin/wendrix-ls");
    local("folder here by path", "./wendrix-ls", TargetKind::Local, "./wendrix-ls");
    local("PATH skips a plain file", "plain", TargetKind::Executable, "bin2/plain");
    // Resolution goes by the mode alone. That the kernel cannot start this file shows up only when
    // it is launched, which executeFile() checks with the same name.
    local("no format is still executable", "./no-format", TargetKind::Executable, "./no-format");
    // A file: URL is the file it names, decoded once; a program named so is opened, not run.
    const std::string file = "file://" + root_;
    local("file URL", file + "/doc.txt", TargetKind::Local, "doc.txt");
    local("file URL, upper case, localhost", "FILE://LOCALHOST" + root_ + "/doc.txt",
          TargetKind::Local, "doc.txt");
    local("file URL to a program", file + "/my%20prog", TargetKind::Local, "my prog");
    local("file URL to a folder", file + "/folder/", TargetKind::Local, "folder/");
    // Hex digits are accepted in both cases, and the decoded bytes need not be UTF-8: %FF%fe names
    // the two-byte file of the fixture.
    local("file URL, escaped bytes", file + "/%FF%fe", TargetKind::Local, "\xff\xfe");
    // Unlike in a web address, '?' does not begin a query here, so the raw and the escaped form
    // must name the same existing file.
    local("file URL, '?' is in the name", file + "/what?.txt", TargetKind::Local, "what?.txt");
    local("file URL, escaped '?'", file + "/what%3F.txt", TargetKind::Local, "what?.txt");
    local("file URL, fragment left out", file + "/doc.txt#top", TargetKind::Local, "doc.txt");

    const auto none = [](const char *tag, const std::string &text) {
        QTest::newRow(tag) << text << TargetKind::None << std::string();
    };
    none("empty", "");
    none("missing", "missing.txt");
    none("leading space", " doc.txt");
    none("trailing space", "doc.txt ");
    none("program with argument", "my prog --help");
    none("scheme not known", "httpx://example.org");
    none("scheme not at start", " https://example.org");
    // The file exists and can be executed, but a bare name is looked for in PATH only when it
    // comes to programs. Running it takes a path such as "./my prog".
    none("program here by bare name", "my prog");
    none("program here without format", "no-format");
    // The name exists in bin and bin2 but not in the working folder, so a match here would mean
    // that PATH was searched for a text with a slash.
    none("with slash is not searched", "./plain");
    none("home not expanded", "~/doc.txt");
    none("variable not expanded", "$HOME");
    none("option", "-rf");
    none("newline", "doc.txt\n");
    // The length is given because a plain literal would end at the NUL: seven characters, the NUL
    // and the "x" make 9. Were the text cut at the NUL, it would name the existing doc.txt.
    none("NUL cuts nothing short", std::string("doc.txt\0x", 9));
    none("file as folder", "doc.txt/");
    none("invalid UTF-8 missing", "\xff");
    // Far beyond the length Linux allows for a file name, so the lookup fails and has to come out
    // as "nothing" and not as an error.
    none("very long", std::string(100000, 'a'));
    none("shell", "; touch X");
    // The '?' belongs to the name, so this asks for a file called "doc.txt?x=1", which does not
    // exist. Dropping it as a query would find doc.txt.
    none("file URL, '?' is no query", file + "/doc.txt?x=1");
    // Decoded, this would be the path of the existing doc.txt, so only a refusal of the escaped
    // slash gives the expected result.
    none("file URL, escaped slash", file + "%2Fdoc.txt");
    none("file URL, escaped NUL", file + "/doc.txt%00");
    none("file URL, another host", "file://elsewhere" + root_ + "/doc.txt");
    none("file URL, relative", "file:doc.txt");
    none("file URL, missing", file + "/missing.txt");
}

void TestLaunch::resolves() {
    QFETCH(std::string, text);
    QFETCH(TargetKind, kind);
    QFETCH(std::string, value);
    const platform::ShellTarget target = resolveTarget(text, root_, pathEnv_);
    QCOMPARE(target.kind, kind);
    // Turns the relative expectation into a full path by plain joining: "./my prog" becomes the
    // root followed by "/./my prog", so the "./" is expected to remain. URLs and empty values are
    // compared as they stand.
    if (kind == TargetKind::Executable || kind == TargetKind::Local)
        value = at(value);
    QCOMPARE(target.value, value);
}

void TestLaunch::pathEntries_data() {
    QTest::addColumn<std::string>("pathEnv");
    QTest::addColumn<std::string>("text");
    QTest::addColumn<std::string>("found"); // relative to the fixture; empty: nothing

    const auto row = [](const char *tag, const std::string &pathEnv, const std::string &text,
                        const std::string &found) {
        QTest::newRow(tag) << pathEnv << text << found;
    };
    const std::string bin = at("bin");
    const std::string bin2 = at("bin2");
    // Both folders hold an executable wendrix-tool, so swapping the two entries must swap the
    // result; the next row is the counterpart.
    row("order decides", bin2 + ":" + bin, "wendrix-tool", "bin2/wendrix-tool");
    row("order decides, other way", bin + ":" + bin2, "wendrix-tool", "bin/wendrix-tool");
    // The expected path has a single slash between folder and name, although the entry already
    // ends in one.
    row("trailing slash", bin + "/", "wendrix-tool", "bin/wendrix-tool");
    row("empty entries around", ":" + bin + ":", "wendrix-tool", "bin/wendrix-tool");
    // The working folder holds bin/wendrix-tool and a planted wendrix-tool of its own.
    row("relative entry ignored", "bin", "wendrix-tool", "");
    row("dot entry ignored", ".", "my prog", "");
    row("empty entry ignored", "::", "my prog", "");
    row("empty PATH", "", "wendrix-tool", "");
    // With the relative entry skipped no program is found, and the name then falls back to the
    // folder in the working folder.
    row("relative entry, folder here opens", "bin", "wendrix-ls", "wendrix-ls");
}

void TestLaunch::pathEntries() {
    QFETCH(std::string, pathEnv);
    QFETCH(std::string, text);
    QFETCH(std::string, found);
    const platform::ShellTarget target = resolveTarget(text, root_, pathEnv);
    // The kind is not compared here: the path alone tells which entry matched, and an empty value
    // stands for no match.
    QCOMPARE(target.value, found.empty() ? std::string() : at(found));
}

// An empty working folder stands for one that could not be determined. Relative names then resolve
// to nothing, even through a relative PATH entry, while absolute PATH entries and absolute paths
// keep working.
void TestLaunch::unknownWorkingFolderStillSearchesPath() {
    QCOMPARE(resolveTarget("doc.txt", "", pathEnv_).kind, TargetKind::None);
    QCOMPARE(resolveTarget("wendrix-tool", "", "bin").kind, TargetKind::None);
    QCOMPARE(resolveTarget("wendrix-tool", "", pathEnv_).value, at("bin/wendrix-tool"));
    QCOMPARE(resolveTarget(at("doc.txt"), "", "").kind, TargetKind::Local);
}

// The decoding alone, of texts that need no file.
void TestLaunch::fileUrls_data() {
    QTest::addColumn<std::string>("url");
    QTest::addColumn<std::optional<std::string>>("path");

    const auto row = [](const char *tag, const std::string &url,
                        const std::optional<std::string> &path) {
        QTest::newRow(tag) << url << path;
    };
    row("no host", "file:///etc", "/etc");
    row("no authority", "file:/etc", "/etc");
    row("localhost", "file://localhost/etc", "/etc");
    row("localhost in any case", "File://LocalHost/etc", "/etc");
    row("root", "file:///", "/");
    // Two slashes introduce the empty host and the rest is the path, so of the four slashes two
    // remain: "//a//b".
    row("empty segments kept", "file:////a//b", "//a//b");
    row("escapes", "file:///a%20b%c3%a4%FF", "/a b\xc3\xa4\xff");
    row("raw space", "file:///a b", "/a b");
    // Decoding happens once: %25 gives "%", and the "2F" after it stays as text. A second pass
    // would turn the result into a slash.
    row("escaped percent", "file:///a%252F", "/a%2F");
    // A percent sign that is not followed by two hex digits stands for itself, here and in the
    // next two rows.
    row("percent without digits", "file:///100%", "/100%");
    row("percent with one digit", "file:///a%2", "/a%2");
    row("percent before no hex", "file:///%zz%", "/%zz%");
    // The first percent sign is literal because "%%" is no escape. Reading has to resume at the
    // very next character, where "%2F" is an escaped slash and refuses the whole URL.
    row("percent before an escaped slash", "file:///%%2F", std::nullopt);
    row("question mark", "file:///a?b=1", "/a?b=1");
    row("escaped hash", "file:///a%23b", "/a#b");
    // The fragment starts at the first raw '#' and takes the '?' behind it along, whereas the
    // escaped '#' of the row before belongs to the name.
    row("fragment", "file:///a#b?c", "/a");
    row("escaped slash", "file:///a%2Fb", std::nullopt);
    row("escaped slash, lower case", "file:///a%2fb", std::nullopt);
    row("escaped NUL", "file:///a%00", std::nullopt);
    // Eight characters up to the third slash, then "a", the NUL and "b" make 11; without the
    // length the text would end at the "a" and be accepted.
    row("raw NUL", std::string("file:///a\0b", 11), std::nullopt);
    row("another host", "file://elsewhere/etc", std::nullopt);
    // The host has to match as a whole; a comparison of its ending would let this one through.
    row("host ending in localhost", "file://mylocalhost/etc", std::nullopt);
    row("localhost with a port", "file://localhost:80/etc", std::nullopt);
    row("localhost with a user", "file://me@localhost/etc", std::nullopt);
    row("escaped localhost", "file://%6Cocalhost/etc", std::nullopt);
    row("host without a path", "file://localhost", std::nullopt);
    row("authority only", "file://", std::nullopt);
    row("scheme only", "file:", std::nullopt);
    row("relative", "file:etc", std::nullopt);
    // Once the fragment is cut off no path is left, so the "/etc" inside it must not be taken for
    // one.
    row("fragment only", "file:#/etc", std::nullopt);
    row("another scheme", "https:///etc", std::nullopt);
    row("leading space", " file:///etc", std::nullopt);
}

void TestLaunch::fileUrls() {
    QFETCH(std::string, url);
    QFETCH(std::optional<std::string>, path);
    QCOMPARE(platform::fileUrlPath(url), path);
}

void TestLaunch::executeFile_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("handedOver");
    QTest::addColumn<QString>("url"); // what reached the opener; empty: nothing

    const QString root = dir_.path();
    // Builds the expected URL with Qt, so that characters of the temporary path which need
    // escaping are escaped as they would be for any local file.
    const auto local = [&](const QString &name) {
        return QUrl::fromLocalFile(root + QLatin1Char('/') + name).toString();
    };
    QTest::newRow("https") << QStringLiteral("https://example.org/a?b=1") << true
                           << QStringLiteral("https://example.org/a?b=1");
    QTest::newRow("mailto") << QStringLiteral("mailto:a@example.org") << true
                            << QStringLiteral("mailto:a@example.org");
    QTest::newRow("ftp") << QStringLiteral("ftp://example.org/") << true
                         << QStringLiteral("ftp://example.org/");
    QTest::newRow("file URL") << QStringLiteral("file:///etc") << true
                              << QStringLiteral("file:///etc");
    QTest::newRow("absolute folder")
        << root + QStringLiteral("/folder") << true << local(QStringLiteral("folder"));
    QTest::newRow("relative document")
        << QStringLiteral("doc.txt") << true << local(QStringLiteral("doc.txt"));
    QTest::newRow("leading dash") << QStringLiteral("-doc.txt") << true
                                  << local(QStringLiteral("-doc.txt"));
    QTest::newRow("missing path") << root + QStringLiteral("/missing.txt") << false << QString();
    QTest::newRow("program with argument") << QStringLiteral("my prog x") << false << QString();
    QTest::newRow("option") << QStringLiteral("--version") << false << QString();
    QTest::newRow("control characters") << QStringLiteral("\x01\x1b[2J\n") << false << QString();
    // The conversion replaces the bad bytes by replacement characters, so this text does not name
    // the fixture's file whose name is the raw bytes FF FE.
    QTest::newRow("invalid UTF-8") << QString::fromUtf8("\xff\xfe\xc3") << false << QString();
    // Half of a surrogate pair has no UTF-8 form, so no file name can be made from it.
    QTest::newRow("lone surrogate") << QString(QChar(0xd800)) << false << QString();
    QTest::newRow("very long") << QString(100000, QLatin1Char('x')) << false << QString();
    QTest::newRow("empty") << QString() << false << QString();
    // The target counts as executable but the kernel refuses to start it, and that failure has to
    // come back as false.
    QTest::newRow("no format") << QStringLiteral("./no-format") << false << QString();
    QTest::newRow("program here by bare name") << QStringLiteral("my prog") << false << QString();
    // True with an empty URL: the program bin/wendrix-ls takes precedence over the folder and is
    // started, so nothing reaches the opener.
    QTest::newRow("folder here named like a program")
        << QStringLiteral("wendrix-ls") << true << QString();
}

void TestLaunch::executeFile() {
    QFETCH(QString, text);
    QFETCH(bool, handedOver);
    QFETCH(QString, url);
    QCOMPARE(launcher_.ExecuteFile(text), handedOver);
    if (url.isEmpty())
        QVERIFY(recorder_.urls.isEmpty());
    else
        QCOMPARE(recorder_.urls, QList<QUrl>{QUrl(url)});
    // A started program runs on its own, so one started by mistake gets 50 ms to leave its marker
    // before its absence counts.
    QTest::qWait(50);
    QVERIFY(!QFile::exists(dir_.filePath(QStringLiteral("marker"))));
    QVERIFY(!QFile::exists(dir_.filePath(QStringLiteral("planted-marker"))));
}

void TestLaunch::opener_data() {
    QTest::addColumn<QString>("text");
    // Holds bare content types such as "inode/directory" and bare schemes such as "https", whereas
    // the asked column below prefixes its entries with "type:" or "scheme:".
    QTest::addColumn<QStringList>("without"); // what the stood-in desktop has no application for
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QString>("opened"); // empty: nothing

    const QString root = dir_.path();
    const QString folder = QUrl::fromLocalFile(root + QStringLiteral("/folder")).toString();
    const QString doc = QUrl::fromLocalFile(root + QStringLiteral("/doc.txt")).toString();
    const QStringList none;
    const QStringList askedFolder{QStringLiteral("type:inode/directory")};
    const QStringList askedDoc{QStringLiteral("type:text/plain")};
    const QStringList askedHttps{QStringLiteral("scheme:https")};
    const QStringList askedMailto{QStringLiteral("scheme:mailto")};

    QTest::newRow("folder") << root + QStringLiteral("/folder") << none << askedFolder << folder;
    QTest::newRow("folder, no file manager")
        << root + QStringLiteral("/folder") << QStringList{QStringLiteral("inode/directory")}
        << askedFolder << QString();
    QTest::newRow("document") << QStringLiteral("doc.txt") << none << askedDoc << doc;
    QTest::newRow("document, no application")
        << QStringLiteral("doc.txt") << QStringList{QStringLiteral("text/plain")} << askedDoc
        << QString();
    QTest::newRow("https") << QStringLiteral("https://example.org/") << none << askedHttps
                           << QStringLiteral("https://example.org/");
    QTest::newRow("https, no browser")
        << QStringLiteral("https://example.org/") << QStringList{QStringLiteral("https")}
        << askedHttps << QString();
    // Lacking a file manager must not affect web addresses. The scheme comes out in lower case,
    // both in the question and in the opened URL, although the text has it in upper case.
    QTest::newRow("https, only no file manager")
        << QStringLiteral("HTTPS://example.org/") << QStringList{QStringLiteral("inode/directory")}
        << askedHttps << QStringLiteral("https://example.org/");
    QTest::newRow("mailto") << QStringLiteral("mailto:a@example.org") << none << askedMailto
                            << QStringLiteral("mailto:a@example.org");
    QTest::newRow("mailto, no mail program")
        << QStringLiteral("mailto:a@example.org") << QStringList{QStringLiteral("mailto")}
        << askedMailto << QString();
    QTest::newRow("file URL to a folder")
        << QStringLiteral("file://") + root + QStringLiteral("/folder") << none << askedFolder
        << folder;
    QTest::newRow("file URL through localhost")
        << QStringLiteral("file://localhost") + root + QStringLiteral("/doc.txt") << none
        << askedDoc << doc;
    QTest::newRow("file URL, no file manager")
        << QStringLiteral("file://") + root + QStringLiteral("/folder")
        << QStringList{QStringLiteral("inode/directory")} << askedFolder << QString();
    // The '?' is part of the name, and goes on escaped in the file's own URL.
    QTest::newRow("file URL with '?' in the name")
        << QStringLiteral("file://") + root + QStringLiteral("/what?.txt") << none << askedDoc
        << QUrl::fromLocalFile(root + QStringLiteral("/what?.txt")).toString();
    // Both lists are empty: a file that does not exist is rejected before the desktop is asked
    // about it.
    QTest::newRow("file URL to a missing file")
        << QStringLiteral("file://") + root + QStringLiteral("/missing.txt") << none << none
        << QString();
    QTest::newRow("file URL to another host")
        << QStringLiteral("file://elsewhere") + root + QStringLiteral("/doc.txt") << none << none
        << QString();
    QTest::newRow("file URL without a path")
        << QStringLiteral("file:doc.txt") << none << none << QString();
    // A program named by an address is opened like any file, never run.
    QTest::newRow("file URL to a program")
        << QStringLiteral("file://") + root + QStringLiteral("/my%20prog") << none
        << QStringList{QStringLiteral("type:application/x-shellscript")}
        << QUrl::fromLocalFile(root + QStringLiteral("/my prog")).toString();
    QTest::newRow("missing file") << QStringLiteral("missing.txt") << none << none << QString();
    QTest::newRow("program here by bare name")
        << QStringLiteral("my prog") << none << none << QString();
}

// What goes to the desktop is first asked for, and only what has an application is opened.
void TestLaunch::opener() {
    QFETCH(QString, text);
    QFETCH(QStringList, without);
    QFETCH(QStringList, asked);
    QFETCH(QString, opened);
    recorder_.without = without;
    // The return value has to agree with what happened: true exactly when the row expects
    // something to be opened.
    QCOMPARE(launcher_.ExecuteFile(text), !opened.isEmpty());
    QCOMPARE(recorder_.asked, asked);
    if (opened.isEmpty())
        QVERIFY(recorder_.urls.isEmpty());
    else
        QCOMPARE(recorder_.urls, QList<QUrl>{QUrl(opened)});
    QTest::qWait(50);
    QVERIFY(!QFile::exists(dir_.filePath(QStringLiteral("marker"))));
}

// A launcher handed no registry reaches no desktop, whichever one another launcher has.
void TestLaunch::nothingOpensWithoutARegistry() {
    // The null registry is the point of this launcher; recorder_ stays attached to launcher_ and
    // must not be asked on its behalf.
    const TLauncher alone(nullptr, {});
    QVERIFY(!alone.ExecuteFile(dir_.path()));
    QVERIFY(!alone.ExecuteFile(QStringLiteral("https://example.org/")));
    QVERIFY(!alone.ExecuteFile(QStringLiteral("file://") + dir_.path()));
    QVERIFY(recorder_.asked.isEmpty());
    // A program needs no desktop.
    QVERIFY(alone.ExecuteFile(QStringLiteral("wendrix-tool")));
    // The program runs independently of this process, so the check polls for its marker until a
    // timeout and does not expect it at once.
    QTRY_VERIFY(QFile::exists(dir_.filePath(QStringLiteral("tool-marker"))));
}

void TestLaunch::executableRunsWithoutArguments_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("marker");
    QTest::newRow("absolute, space in name")
        << dir_.filePath(QStringLiteral("my prog")) << QStringLiteral("marker");
    QTest::newRow("relative") << QStringLiteral("./my prog") << QStringLiteral("marker");
    QTest::newRow("from PATH, not the one planted here")
        << QStringLiteral("wendrix-tool") << QStringLiteral("tool-marker");
    QTest::newRow("planted here, named by path")
        << QStringLiteral("./wendrix-tool") << QStringLiteral("planted-marker");
}

void TestLaunch::executableRunsWithoutArguments() {
    QFETCH(QString, text);
    QFETCH(QString, marker);
    QVERIFY(launcher_.ExecuteFile(text));
    QVERIFY(recorder_.urls.isEmpty());
    // The child is nobody's child here: nothing is left to reap.
    errno = 0;
    // With WNOHANG, a child still running would give 0 and one that has ended its process id. Only
    // -1 with ECHILD proves that this process has no child at all, so the launcher must have
    // detached the program.
    QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
    QCOMPARE(errno, ECHILD);
    QFile file(dir_.filePath(marker));
    // The shell creates the file for the redirection before echo writes to it, so existence alone
    // could be seen while it is still empty.
    QTRY_VERIFY(file.exists() && file.size() > 0);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The script prints $#, its number of arguments, so "0" shows that "my prog" was not split at
    // the space into a name and an argument.
    QCOMPARE(file.readAll(), QByteArray("0\n"));
    // Only the program named ran.
    for (const char *other : {"marker", "tool-marker", "planted-marker"})
        if (marker != QLatin1String(other))
            QVERIFY(!QFile::exists(dir_.filePath(QLatin1String(other))));
}

// Each text would create a file X in the working folder if a shell got to read it, and two of them
// would also run "my prog" if split at the separator.
void TestLaunch::shellSyntaxNeverRuns_data() {
    QTest::addColumn<QString>("text");
    for (const char *text : {"; touch X", "$(touch X)", "`touch X`", "a | touch X",
                             "my prog; touch X", "my prog && touch X", "touch X"})
        QTest::newRow(text) << QString::fromLatin1(text);
}

void TestLaunch::shellSyntaxNeverRuns() {
    QFETCH(QString, text);
    QVERIFY(!launcher_.ExecuteFile(text));
    QVERIFY(recorder_.urls.isEmpty());
    // Leaves time for a wrongly started shell to create its files before their absence is checked.
    QTest::qWait(100);
    QVERIFY(!QFile::exists(dir_.filePath(QStringLiteral("X"))));
    QVERIFY(!QFile::exists(dir_.filePath(QStringLiteral("marker"))));
}

void TestLaunch::raisesOpenFilesLimit_data() {
    QTest::addColumn<rlim_t>("soft");
    QTest::addColumn<rlim_t>("cap");
    QTest::addColumn<rlim_t>("raised"); // the soft limit after; equal to soft: left alone

    // The rows depend on the machine's hard limit, so it is read when they are built.
    const rlim_t hard = hardOpenFilesLimit();
    QTest::newRow("to the cap") << rlim_t(1024) << rlim_t(2048) << rlim_t(2048);
    QTest::newRow("never lowered") << rlim_t(2048) << rlim_t(1024) << rlim_t(2048);
    QTest::newRow("at the cap already") << rlim_t(2048) << rlim_t(2048) << rlim_t(2048);
    // Adding 1 to RLIM_INFINITY would wrap around to 0, which the cap column uses for the default,
    // so these rows exist only for a finite limit.
    if (hard != RLIM_INFINITY) {
        QTest::newRow("held to the hard limit") << rlim_t(1024) << hard + 1 << hard;
        QTest::newRow("at the hard limit already") << hard << hard + 1 << hard;
    }
    // A cap of 0 makes the test call the function without an argument. The default is expected to
    // be 65536, or the hard limit where that is lower.
    QTest::newRow("default cap") << rlim_t(1024) << rlim_t(0) << std::min<rlim_t>(hard, 65536);
}

void TestLaunch::raisesOpenFilesLimit() {
    QFETCH(rlim_t, soft);
    QFETCH(rlim_t, cap);
    QFETCH(rlim_t, raised);
    if (hardOpenFilesLimit() < 4096)
        QSKIP("the hard open-files limit leaves no room to raise the soft one");
    // Declared before the limit is changed, so that the destructor restores it even when a failed
    // check leaves the function early.
    const KeepOpenFilesLimit keep;
    QVERIFY(setSoftOpenFilesLimit(soft));
    const platform::ChildLimits limits =
        cap ? platform::raiseOpenFilesLimit(cap) : platform::raiseOpenFilesLimit();
    QCOMPARE(softOpenFilesLimit(), raised);
    // Only what was raised is given back, and then as it was.
    QCOMPARE(limits.openFiles.has_value(), raised != soft);
    // For the row 1024 to 2048 the stored pair has to hold 1024 as the soft value, not the new
    // 2048, together with the unchanged hard limit. Where nothing was raised there is no pair to
    // look at.
    if (limits.openFiles) {
        QCOMPARE(limits.openFiles->rlim_cur, soft);
        QCOMPARE(limits.openFiles->rlim_max, hardOpenFilesLimit());
    }
}

void TestLaunch::startedProgramGetsTheLimitBack_data() {
    QTest::addColumn<bool>("withRegistry");
    QTest::addColumn<QString>("text");
    QTest::newRow("by path") << true << QStringLiteral("./seen");
    QTest::newRow("from PATH") << true << QStringLiteral("wendrix-seen");
    QTest::newRow("no registry, by path") << false << QStringLiteral("./seen");
}

// The program started sees the soft limit this process had before it raised its own, whether
// or not the launcher has a desktop, and otherwise the start it always had: no arguments, this
// working folder and environment. No descriptor past 0-2 reaches it, close-on-exec or not.
void TestLaunch::startedProgramGetsTheLimitBack() {
    QFETCH(bool, withRegistry);
    QFETCH(QString, text);
    // Starting from 1024, a hard limit of 1024 or less would leave the soft limit where it is, and
    // the raised and the restored value could not be told apart.
    if (hardOpenFilesLimit() <= 1024)
        QSKIP("the hard open-files limit leaves no room to raise the soft one");
    const KeepOpenFilesLimit keep;
    QVERIFY(setSoftOpenFilesLimit(1024));
    const platform::ChildLimits limits = platform::raiseOpenFilesLimit();
    const rlim_t raised = softOpenFilesLimit();
    // Without a real increase the later comparison with 1024 would pass even if the launcher gave
    // nothing back.
    QVERIFY(raised > 1024);

    // One descriptor would survive an exec by default and the other would not; the started program
    // must see neither.
    const int kept = ::open("/dev/null", O_RDONLY);
    const int dropped = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    QVERIFY(kept >= 0 && dropped >= 0);
    const std::string seen = at("seen-marker");
    // Makes a shell line that prints the name only if the descriptor number is open in the
    // script's own shell, whose process id is $$. With the descriptor closed the line prints
    // nothing.
    const auto has = [](int fd, const char *name) {
        return "[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo " + name + "\n";
    };
    // The note gets its name once whole, so a half-written one is never read.
    const std::string script = "#!/bin/sh\n{\nulimit -n\npwd\necho \"$#:$WENDRIX_SEEN\"\n" +
                               has(kept, "kept") + has(dropped, "dropped") + "} > '" + seen +
                               ".part'\n/bin/mv '" + seen + ".part' '" + seen + "'\n";
    // The script calls mv by its full path because PATH holds just the fixture's folders during
    // the test; its other commands are built into the shell. The same text goes to two places, one
    // for each way of naming it.
    writeFile(at("seen"), script, 0755);
    writeFile(at("bin/wendrix-seen"), script, 0755);
    ::unlink(seen.c_str());
    // Set before the launch and removed right after it, so that the value can reach the script
    // only through the environment inherited at the start.
    qputenv("WENDRIX_SEEN", "inherited");

    const TLauncher launcher(withRegistry ? &recorder_ : nullptr, limits);
    // The result is stored and checked later, so that the descriptors are closed and the variable
    // is removed even when the start failed.
    const bool started = launcher.ExecuteFile(text);
    ::close(kept);
    ::close(dropped);
    qunsetenv("WENDRIX_SEEN");
    QVERIFY(started);
    errno = 0;
    QCOMPARE(::waitpid(-1, nullptr, WNOHANG), -1);
    QCOMPARE(errno, ECHILD);
    QFile file(QFile::decodeName(QByteArray::fromStdString(seen)));
    // Existence is enough here, unlike with the other markers, because the file is renamed into
    // place after it has been written completely.
    QTRY_VERIFY(file.exists());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Three lines: the soft limit, the working folder, then the argument count and the inherited
    // variable. A launcher that gave nothing back would show the raised limit in the first line,
    // and a leaked descriptor would add a line "kept" or "dropped" at the end.
    const QByteArray expected = "1024\n" + QFile::encodeName(dir_.path()) + "\n0:inherited\n";
    QCOMPARE(file.readAll(), expected);
}

// Supplies main() with the application object and runs the slots. The moc output is included below
// it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestLaunch)
#include "test_launch.moc"
