// The yardstick for start-up: a bare Qt Widgets window holding a list of 300 rows in four
// columns, filled before it is shown, as the process list is. Nothing else: what any Qt Widgets
// program of this kind pays before its first paint.

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QTreeView>

namespace {

class Rows : public QAbstractTableModel {
public:
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 300; }
    int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 4; }
    QVariant data(const QModelIndex &index, int role) const override {
        if (role != Qt::DisplayRole)
            return {};
        switch (index.column()) {
        case 0:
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
    return app.exec();
}
