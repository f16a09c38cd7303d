#pragma once

#include <QHash>
#include <QSize>
#include <QStyledItemDelegate>

// Draws as QStyledItemDelegate does, and keeps the sizes it works out. A list of rows of one
// height asks the first row's cells for their size after every insert, removal and sort, and
// each answer lays the text out anew although it rarely changed.
class TListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // Few: the sizes asked for are those of the cells on screen.
    static constexpr qsizetype kSizes = 256;
    mutable QHash<QString, QSize> sizes_;
};
