#pragma once
// The focus mark of a control that paints itself: a ring in the palette's
// highlight colour, as the style's own controls show theirs (on a
// highlighted background, in the highlighted text's colour). A list shows it
// around its current row while it has the focus and the keyboard has been
// used in its window, as the style does.

#include <QtGlobal>

class QAbstractItemView;
class QModelIndex;
class QPainter;
class QPalette;
class QRect;
class QRectF;

namespace FocusRing {

void paint(QPainter& painter, const QRectF& rect, const QPalette& palette, qreal radius, bool onHighlight = false);

// The ring across the whole width of `view` around `row`, the rectangle of
// the row of `index`, when that is the current row of the focused view.
void paintCurrentRow(QPainter& painter, const QAbstractItemView& view, const QRect& row, const QModelIndex& index);

} // namespace FocusRing
