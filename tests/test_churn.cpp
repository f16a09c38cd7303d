// The real main window on the real process table while processes come and go by the thousand.
#include "platform/procfs/ProcFsTable.h"
#include "support/Churn.h"
#include "ui/Unit1.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QSet>
#include <QTimer>
#include <QtTest>

namespace {

struct RowFaults {
    QStringList list;
    void add(const QString &s) {
        if (list.size() < 20)
            list << s;
    }
};

// The rows' PIDs; duplicate PIDs, empty names and PID "0" go to `faults`.
QHash<int32_t, int> checkRows(const ProcessModel &m, RowFaults &faults) {
    QHash<int32_t, int> rows;
    for (int r = 0; r < m.rowCount(); ++r) {
        const QString name =
            m.data(m.index(r, ProcessModel::NameColumn), Qt::DisplayRole).toString();
        const QString pidText =
            m.data(m.index(r, ProcessModel::PidColumn), Qt::DisplayRole).toString();
        const int32_t pid = m.record(r)->PID;
        if (name.isEmpty())
            faults.add(QStringLiteral("row %1 (PID %2) has no name").arg(r).arg(pidText));
        if (pidText == QLatin1String("0") || pid == 0)
            faults.add(QStringLiteral("row %1 (%2) shows PID 0").arg(r).arg(name));
        if (pidText != QString::number(pid))
            faults.add(
                QStringLiteral("row %1 shows PID %2 for record %3").arg(r).arg(pidText).arg(pid));
        if (rows.contains(pid))
            faults.add(QStringLiteral("PID %1 has rows %2 and %3").arg(pid).arg(rows[pid]).arg(r));
        rows.insert(pid, r);
    }
    return rows;
}

} // namespace

class TestChurn : public QObject {
    Q_OBJECT
private slots:
    void refreshUnderChurn();
};

void TestChurn::refreshUnderChurn() {
    Churn churn;
    QVERIFY(churn.prepare());
    // One long-lived child per odd name, so the list must show each of them correctly.
    QHash<int32_t, QString> residents;
    for (std::size_t i = 0; i < Churn::names().size(); ++i) {
        const pid_t pid = churn.startResident(i);
        QVERIFY(pid > 0);
        residents.insert(pid, QString::fromStdString(Churn::names()[i].shown));
    }
    QSet<QString> churnNames;
    for (const auto &n : Churn::names())
        churnNames.insert(QString::fromStdString(n.shown));

    TForm1 form(platform::makeProcFsTable(), TForm1::Reads::InBackground);
    form.show();
    ProcessModel &model = *form.processModel();
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    form.ViewUpdateTimeHighItem->trigger();
    QCOMPARE(form.UpdateTime->interval(), 300);

    // Between refreshes, look at the rows as the user would see them.
    RowFaults faults;
    QSet<int32_t> churnRowsSeen;
    int looks = 0;
    QTimer look;
    connect(&look, &QTimer::timeout, &form, [&] {
        ++looks;
        const auto rows = checkRows(model, faults);
        for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
            const QString name = model.record(it.value())->Name.c_str();
            if (!residents.contains(it.key()) && churnNames.contains(name))
                churnRowsSeen.insert(it.key());
        }
    });
    look.start(70);

    churn.start();
    QElapsedTimer clock;
    clock.start();
    // At least 12 s and 2,000 processes; a slow machine gets more time for the count.
    while ((clock.elapsed() < 12000 || churn.started() < 2000) && clock.elapsed() < 120000 &&
           !churn.finished())
        QTest::qWait(100);
    churn.stopChurn();
    look.stop();
    qInfo("churn: %zu processes started in %lld ms; %lld of them seen in the list; %d looks",
          churn.started(), static_cast<long long>(clock.elapsed()),
          static_cast<long long>(churnRowsSeen.size()), looks);
    QVERIFY2(faults.list.isEmpty(), qPrintable(faults.list.join('\n')));
    QVERIFY(churn.started() >= 2000);
    QVERIFY(!churnRowsSeen.isEmpty());

    // The rows as the last refresh left them, against a fresh read of each PID. A row whose
    // process ended (or whose PID passed to a new process) since then is no fault.
    auto proc = platform::makeProcFsTable();
    const auto rows = checkRows(model, faults);
    QVERIFY2(faults.list.isEmpty(), qPrintable(faults.list.join('\n')));
    QList<int32_t> differ;
    int ended = 0;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        const auto &rec = *model.record(it.value());
        const auto now = proc->lookup(it.key());
        if (!now || now->startTime != rec.startTime()) {
            ++ended;
            continue;
        }
        const QString shown =
            model.data(model.index(it.value(), ProcessModel::NameColumn), Qt::DisplayRole)
                .toString();
        if (shown != QString::fromStdString(now->name))
            differ << it.key();
    }
    // A process may have run a new program since, and a kernel worker renames itself as it
    // goes busy or idle ("kworker/1:1+events" / "-events"); a refresh must catch up with the
    // name, though the name may move on again before the next look. A stale row never does.
    const qsizetype renamed = differ.size();
    for (int attempt = 0; attempt < 10 && !differ.isEmpty(); ++attempt) {
        form.UpdateProcessView();
        QList<int32_t> still;
        for (const int32_t pid : differ) {
            const int r = model.rowOf(pid);
            const auto now = proc->lookup(pid);
            if (r < 0 || !now || now->startTime != model.record(r)->startTime())
                continue;
            const QString shown =
                model.data(model.index(r, ProcessModel::NameColumn), Qt::DisplayRole).toString();
            if (shown != QString::fromStdString(now->name))
                still << pid;
        }
        differ = still;
    }
    QStringList stale;
    for (const int32_t pid : differ)
        stale << QString::number(pid);
    QVERIFY2(stale.isEmpty(), qPrintable(QStringLiteral("stale names: ") + stale.join(',')));
    qInfo("final rows: %lld, of them %d ended since the last refresh, %lld renamed",
          static_cast<long long>(rows.size()), ended, static_cast<long long>(renamed));

    for (auto it = residents.cbegin(); it != residents.cend(); ++it) {
        const int r = model.rowOf(it.key());
        QVERIFY2(r >= 0, qPrintable(QStringLiteral("no row for PID %1").arg(it.key())));
        QCOMPARE(model.data(model.index(r, ProcessModel::NameColumn), Qt::DisplayRole).toString(),
                 it.value());
    }
    churn.stop();
}

QTEST_MAIN(TestChurn)
#include "test_churn.moc"
