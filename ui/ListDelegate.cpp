/*
 * Gives the size of a list item and remembers sizes measured for plain text items, so that equal
 * items are not measured by the style again. The table serves one style, font and metrics at a
 * time.
 */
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
    // The key below holds nothing of an icon or check mark, so such items are measured each time.
    if (opt.features &
        (QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasCheckIndicator))
        return style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), widget);
    if (style != style_ || !(opt.font == font_) || !(opt.fontMetrics == metrics_)) {
        sizes_.clear();
        style_ = style;
        font_ = opt.font;
        metrics_ = opt.fontMetrics;
    }
    // Each value is made unsigned before it is widened: a width of -1 would otherwise fill the
    // height's upper 32 bits as well.
    const Key key{opt.text,
                  quint64(uint(opt.displayAlignment)) | quint64(uint(opt.features)) << 16 |
                      quint64(uint(opt.textElideMode)) << 32 | quint64(uint(opt.direction)) << 40 |
                      quint64(uint(opt.viewItemPosition)) << 48,
                  quint64(uint(opt.rect.width())) | quint64(uint(opt.rect.height())) << 32,
                  uint(opt.state)};
    const auto found = sizes_.constFind(key);
    if (found != sizes_.constEnd())
        return *found;
    const QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), widget);
    // Emptied whole when full, before the new size goes in.
    if (sizes_.size() >= kSizes)
        sizes_.clear();
    sizes_.insert(key, size);
    return size;
}
