// The yardstick for start-up: a bare Qt Widgets window holding a list of 300 rows in four
// columns, filled before it is shown, as the process list is. Nothing else: what any Qt Widgets
// program of this kind pays before its first paint.
//
// With `--tick` it also runs a 1 s timer that does nothing, and with `--tick ROW` one that gives
// the first cell of ROW a new text at every tick: what any Qt Widgets list pays on its main
// thread per refresh with nothing changed, and with one visible cell changed.

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>

namespace {

class Rows : public QAbstractTableModel {
public:
    int changedRow = -1;
    int ticks = 0;
    void tick() {
        if (changedRow < 0)
            return;
        ++ticks;
        const QModelIndex cell = index(changedRow, 0);
        emit dataChanged(cell, cell, {Qt::DisplayRole});
    }
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 300; }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 4; }
    QVariant data(const QModelIndex &index, int role) const override {
        if (role != Qt::DisplayRole)
            return {};
        switch (index.column()) {
        case 0:
            if (index.row() == changedRow)
                return QStringLiteral("process-%1-%2").arg(index.row()).arg(ticks);
            return QStringLiteral("process-%1").arg(index.row());
        case 1:
            return 1000 + index.row();
        case 2:
            return 1 + index.row() % 7;
        default:
            return 20;
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        static const char *const names[] = {"Name", "PID", "Threads", "Priority"};
        return QString::fromLatin1(names[section]);
    }
};

} // namespace

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    Rows rows;
    QTreeView view;
    view.setRootIsDecorated(false);
    view.setModel(&rows);
    view.setWindowTitle(QStringLiteral("Bare list"));
    view.resize(463, 508); // the size of Wendrix's main window
    view.show();
    QTimer timer;
    const QStringList arguments = app.arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--tick")); at >= 0) {
        rows.changedRow = at + 1 < arguments.size() ? arguments.at(at + 1).toInt() : -1;
        QObject::connect(&timer, &QTimer::timeout, &rows, &Rows::tick);
        timer.start(1000);
    }
    return app.exec();
}
