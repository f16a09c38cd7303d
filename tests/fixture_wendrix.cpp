// Wendrix's real windows on a small fixture process table instead of /proc: for the README's
// screenshot and for tests that must not touch real processes (nothing read from a fixture
// root is ever ended).
//
//   fixture_wendrix              shows the main window until it is closed
//   fixture_wendrix --shot FILE  saves the main window with its frame as a PNG and quits
#include "platform/procfs/ProcFsTable.h"
#include "support/ProcFixture.h"
#include "ui/Application.h"
#include "ui/Execute.h"
#include "ui/Info.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <string>

namespace {

struct Process {
    int pid;
    const char *comm;
    const char *cmdline; // words separated by spaces; empty for a kernel thread
    int threads;
    int priority;
    unsigned uid;
};

// A quiet desktop machine: kernel threads, services, a session. The names are those of common
// Debian programs; the user is the first one a Debian installation makes.
const Process kProcesses[] = {
    {1, "systemd", "/sbin/init", 1, 20, 0},
    {2, "kthreadd", "", 1, 20, 0},
    {15, "migration/0", "", 1, -100, 0},
    {27, "kworker/1:0H", "", 1, 0, 0},
    {312, "systemd-journal", "/lib/systemd/systemd-journald", 1, 19, 0},
    {498, "systemd-udevd", "/lib/systemd/systemd-udevd", 1, 20, 0},
    {611, "dbus-daemon", "/usr/bin/dbus-daemon --system", 1, 20, 100},
    {640, "NetworkManager", "/usr/sbin/NetworkManager --no-daemon", 3, 20, 0},
    {655, "cron", "/usr/sbin/cron -f", 1, 20, 0},
    {702, "lightdm", "/usr/sbin/lightdm", 3, 20, 0},
    {731, "Xorg", "/usr/lib/xorg/Xorg :0", 5, 20, 0},
    {1024, "pipewire", "/usr/bin/pipewire", 3, 9, 1000},
    {1031, "wireplumber", "/usr/bin/wireplumber", 5, 9, 1000},
    {1102, "xfce4-session", "xfce4-session", 3, 20, 1000},
    {1187, "xfce4-panel", "xfce4-panel", 4, 20, 1000},
    {1216, "Thunar", "Thunar --daemon", 4, 20, 1000},
    {1388, "xfce4-terminal", "/usr/bin/xfce4-terminal", 4, 20, 1000},
    {1401, "bash", "bash", 1, 20, 1000},
    {1532, "firefox-esr", "/usr/lib/firefox-esr/firefox-esr", 82, 20, 1000},
    {1604, "Web Content", "/usr/lib/firefox-esr/firefox-esr -contentproc", 24, 20, 1000},
    {2210, "make", "make -j8", 1, 30, 1000},
    {2317, "cc1plus", "/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus", 1, 30, 1000},
    {2408, "wendrix", "/usr/bin/wendrix", 3, 20, 1000},
};

void fill(ProcFixture &fixture) {
    for (const Process &p : kProcesses) {
        const bool kernel = p.cmdline[0] == '\0';
        fixture.addStat(p.pid, p.comm, p.threads, p.priority, 1000 + p.pid, 'S',
                        kernel ? 0x00200000u : 0u);
        // The kernel ends each word with a NUL.
        std::string cmdline = p.cmdline;
        std::replace(cmdline.begin(), cmdline.end(), ' ', '\0');
        if (!kernel)
            cmdline.push_back('\0');
        fixture.addCmdline(p.pid, cmdline);
        fixture.addStatus(p.pid, p.uid);
    }
}

// The window as the screen shows it, frame included, once the window manager has framed it
// and the outer size is fitted.
bool shoot(TForm1 &form, const QString &file) {
    if (!QTest::qWaitForWindowExposed(&form))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 3000 && form.frameGeometry().size() != QSize(463, 508))
        QTest::qWait(20);
    QTest::qWait(300);
    const QRect outer = form.frameGeometry();
    const QPixmap shot =
        form.screen()->grabWindow(0, outer.x(), outer.y(), outer.width(), outer.height());
    return !shot.isNull() && shot.save(file, "PNG");
}

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    setUpApplication(app);

    ProcFixture fixture;
    fill(fixture);
    TForm1 form1(platform::makeProcFsTable(fixture.root()));
    auto *info = new TInfoForm(&form1);
    auto *execute = new TExecuteForm(nullptr, &form1);
    form1.UseDialogs(info, execute);
    form1.show();

    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1String("--shot")) {
        if (shoot(form1, args[2]))
            return 0;
        std::fprintf(stderr, "could not save %s\n", qPrintable(args[2]));
        return 1;
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: fixture_wendrix [--shot FILE]\n");
        return 2;
    }
    return app.exec();
}
