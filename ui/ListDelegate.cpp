#include "ListDelegate.h"

#include <QApplication>
#include <QStyle>

QSize TListDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const QVariant given = index.data(Qt::SizeHintRole);
    if (given.isValid())
        return qvariant_cast<QSize>(given);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    if (opt.features &
        (QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator))
        return style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), widget);
    // Everything of the option that a style reads for the size of a text cell.
    const QString key =
        opt.text + QChar(0) + opt.font.key() + QChar(0) + QString::number(quintptr(style), 16) +
        QChar(1) + QString::number(int(opt.displayAlignment)) + QChar(1) +
        QString::number(int(opt.features)) + QChar(1) + QString::number(int(opt.state)) + QChar(1) +
        QString::number(int(opt.textElideMode)) + QChar(1) + QString::number(int(opt.direction)) +
        QChar(1) + QString::number(opt.rect.width()) + QChar(1) +
        QString::number(opt.rect.height()) + QChar(1) + QString::number(int(opt.viewItemPosition)) +
        QChar(1) + QString::number(opt.fontMetrics.height()) + QChar(1) +
        QString::number(opt.fontMetrics.averageCharWidth());
    const auto found = sizes_.constFind(key);
    if (found != sizes_.constEnd())
        return *found;
    const QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), widget);
    if (sizes_.size() >= kSizes)
        sizes_.clear();
    sizes_.insert(key, size);
    return size;
}
