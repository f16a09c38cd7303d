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

// The rows' PIDs; duplicate PIDs, PID "0" and rows that show another PID than their record go
// to `faults`, for every row. What a process is called is its own business, so an empty name
// is a fault only on the rows of processes the test started.
QHash<int32_t, int> checkRows(const ProcessModel &m, const Churn &churn, RowFaults &faults) {
    QHash<int32_t, int> rows;
    for (int r = 0; r < m.rowCount(); ++r) {
        const QString name =
            m.data(m.index(r, ProcessModel::NameColumn), Qt::DisplayRole).toString();
        const QString pidText =
            m.data(m.index(r, ProcessModel::PidColumn), Qt::DisplayRole).toString();
        const TProcess &record = *m.record(r);
        const int32_t pid = record.PID;
        if (name.isEmpty() && churn.isOwn(pid, record.startTime()))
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
    // And one that renames itself now and then, in names as long as the kernel keeps.
    const pid_t renamer = churn.startRenamer();
    QVERIFY(renamer > 0);
    QSet<QString> renamerNames;
    for (const auto &n : Churn::renamerNames())
        renamerNames.insert(QString::fromStdString(n));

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
        const auto rows = checkRows(model, churn, faults);
        for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
            const TProcess &record = *model.record(it.value());
            if (!residents.contains(it.key()) && it.key() != renamer &&
                churn.isOwn(it.key(), record.startTime()))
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

    // The rows of our processes as the last refresh left them, against a fresh read of each.
    // A row whose process ended since then is no fault; a name that changed must catch up
    // within a few refreshes, though it may move on again before the next look.
    auto proc = platform::makeProcFsTable();
    const auto rows = checkRows(model, churn, faults);
    QVERIFY2(faults.list.isEmpty(), qPrintable(faults.list.join('\n')));
    QList<int32_t> differ;
    int ended = 0, own = 0;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        const auto &rec = *model.record(it.value());
        if (!churn.isOwn(it.key(), rec.startTime()))
            continue;
        ++own;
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
    qInfo("final rows: %lld, %d of them ours, %d of those ended since the last refresh, %lld "
          "renamed",
          static_cast<long long>(rows.size()), own, ended, static_cast<long long>(renamed));

    for (auto it = residents.cbegin(); it != residents.cend(); ++it) {
        const int r = model.rowOf(it.key());
        QVERIFY2(r >= 0, qPrintable(QStringLiteral("no row for PID %1").arg(it.key())));
        QCOMPARE(model.data(model.index(r, ProcessModel::NameColumn), Qt::DisplayRole).toString(),
                 it.value());
    }
    const int r = model.rowOf(renamer);
    QVERIFY2(r >= 0, "no row for the renamer");
    QVERIFY(renamerNames.contains(
        model.data(model.index(r, ProcessModel::NameColumn), Qt::DisplayRole).toString()));
    churn.stop();
}

QTEST_MAIN(TestChurn)
#include "test_churn.moc"
