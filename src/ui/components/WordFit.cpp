#include "ui/components/WordFit.h"

#include <QFontMetrics>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace WordFit {

int widestUnbreakable(const QString& text, const QFont& font)
{
    QString shown = text;
    shown.replace(QStringLiteral("&&"), QChar(0x1));
    shown.remove(QLatin1Char('&'));
    shown.replace(QChar(0x1), QLatin1Char('&'));
    const QFontMetrics metrics(font);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, shown);
    int widest = 0;
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        widest = std::max(widest, metrics.horizontalAdvance(shown.mid(start, end - start).trimmed()));
        start = end;
    }
    return widest;
}

QFont fitting(const QString& text, const QFont& full, int room, double mostSmaller)
{
    if (room <= 0 || widestUnbreakable(text, full) <= room)
        return full;
    QFont f = full;
    // A font sized in pixels steps by pixels, one sized in points by half points.
    const bool pixels = full.pointSizeF() <= 0;
    const double size = pixels ? full.pixelSize() : full.pointSizeF();
    const double step = pixels ? 1 : 0.5;
    for (double s = size - step; s >= std::max(1.0, size - mostSmaller) - 1e-9; s -= step) {
        if (pixels)
            f.setPixelSize(int(s));
        else
            f.setPointSizeF(s);
        if (widestUnbreakable(text, f) <= room)
            break;
    }
    return f;
}

} // namespace WordFit
