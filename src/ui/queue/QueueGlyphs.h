#pragma once

// The few symbols the queue views draw themselves: the closed-book cover
// placeholder, the round cancel and retry buttons, the warning triangle and
// the check mark of the window's header.

#include <QColor>
#include <QByteArray>
#include <QRectF>

#include <optional>

class QPainter;

namespace QueueGlyphs {

void closedBook(QPainter& painter, const QRectF& rect, const QColor& color);
void cancelCircle(QPainter& painter, const QRectF& rect, const QColor& color);
void retryCircle(QPainter& painter, const QRectF& rect, const QColor& color);
void warningTriangle(QPainter& painter, const QRectF& rect, const QColor& color, bool filled);
void checkCircle(QPainter& painter, const QRectF& rect, const QColor& color);
void playCircle(QPainter& painter, const QRectF& rect, const QColor& color);
void resumeCircle(QPainter& painter, const QRectF& rect, const QColor& color);

// A cover tile: the data's image filling `rect` (clipped to rounded corners
// of `radius`) over a faint tile, or the closed book when it is no image.
void coverTile(QPainter& painter, const QRectF& rect, double radius, const std::optional<QByteArray>& data,
               const QColor& tile, const QColor& symbol, double symbolSize);

} // namespace QueueGlyphs
