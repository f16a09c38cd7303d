#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QSize>
#include <QStyledItemDelegate>

class QStyle;

// Draws as QStyledItemDelegate does, and keeps the sizes it works out. A list of rows of one
// height asks the first row's cells for their size after every insert, removal and sort, and
// each answer lays the text out anew although it rarely changed.
class TListDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // What of a text cell's option, besides font and style, a style reads for its size.
    struct Key {
        QString text;
        quint64 flags;
        quint64 rect;
        uint state;
        bool operator==(const Key &) const = default;
        friend size_t qHash(const Key &k, size_t seed = 0) {
            return qHashMulti(seed, k.text, k.flags, k.rect, k.state);
        }
    };
    // Few: the sizes asked for are those of the cells on screen.
    static constexpr qsizetype kSizes = 256;
    // The sizes are those in this font and style; another forgets them.
    mutable QFont font_;
    mutable QFontMetrics metrics_{QFont()};
    mutable const QStyle *style_ = nullptr;
    mutable QHash<Key, QSize> sizes_;
};
