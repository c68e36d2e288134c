/*
 * Draws a rounded focus outline with a caller's painter. One function strokes the ring around a
 * given rectangle; the other decides whether a view's row deserves it and passes on a full-width
 * strip. The painter's state is saved and restored, so callers keep their own pen and brush.
 */
#include "ui/components/FocusRing.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPalette>
#include <QPen>

void FocusRing::paint(QPainter& painter, const QRectF& rect, const QPalette& palette, qreal radius, bool onHighlight)
{
    constexpr qreal width = 1.5;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.color(onHighlight ? QPalette::HighlightedText : QPalette::Highlight), width));
    painter.setBrush(Qt::NoBrush);
    // A stroke straddles its path, so pulling each side in by 0.75 keeps it within rect.
    const qreal inset = width / 2;
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.restore();
}

void FocusRing::paintCurrentRow(QPainter& painter, const QAbstractItemView& view, const QRect& row,
                                const QModelIndex& index)
{
    if (!view.hasFocus() || !view.window()->testAttribute(Qt::WA_KeyboardFocusChange))
        return;
    const QModelIndex current = view.currentIndex();
    if (!current.isValid() || index.row() != current.row() || index.parent() != current.parent())
        return;
    const bool selected = view.selectionModel() && view.selectionModel()->isSelected(index.siblingAtColumn(0));
    const QRectF across(0, row.top(), view.viewport()->width(), row.height());
    paint(painter, across.adjusted(1, 0, -1, 0), view.palette(), 4, selected);
}
