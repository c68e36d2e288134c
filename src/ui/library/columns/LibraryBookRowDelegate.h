#pragma once
// Draws one row of the books column: a 28 px cover thumbnail, the title with
// the author below it, and the status badge at the trailing edge; missing
// and offline books at half opacity; the drop outline while files hover it.

#include <QStyledItemDelegate>

class LibraryBookRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int thumbSize = 28;
    static constexpr int rowHeight = thumbSize + 4 + 4; // 2 px inset above and below, list padding

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
