#pragma once
// The small symbols of the library's columns, drawn with QPainter so that
// they look the same under every icon theme.

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

namespace LibraryGlyphs {

enum class Glyph {
    dotFill,         // edited
    clock,           // queued
    warningTriangle, // failed, needs attention (filled)
    warningOutline,  // paused queue, run with failures
    questionFolder,  // sources missing
    driveOffline,    // volume offline
    checkCircleFill, // built just now
    checkCircle,     // finished run
    checkSeal,       // built, sources gone
    listBulletCircle,
    plus,
    minus,
    books,
    tag,
    photo,
    waveform,
};

void paint(QPainter& painter, Glyph glyph, const QRectF& target, const QColor& color);
// The glyph as an icon of `size` pixels.
QIcon icon(Glyph glyph, const QColor& color, int size = 16);

} // namespace LibraryGlyphs
