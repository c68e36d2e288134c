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

QString elidingWiderRuns(const QString& text, const QFont& font, int room)
{
    if (room <= 0)
        return text;
    const QFontMetrics metrics(font);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    QString out;
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        const QString run = text.mid(start, end - start);
        // The spaces and line breaks after a run hang past the line's end.
        qsizetype body = run.size();
        while (body > 0 && run.at(body - 1).isSpace())
            --body;
        const QString word = run.left(body);
        if (metrics.horizontalAdvance(word) <= room) {
            out += run;
        } else {
            // A line may break after an ellipsis: the shortened run keeps to
            // one line (a word joiner after it, which takes no room).
            QString shortened = metrics.elidedText(word, Qt::ElideMiddle, room);
            shortened.replace(QChar(0x2026), QStringLiteral("\u2026\u2060"));
            out += shortened + run.mid(body);
        }
        start = end;
    }
    return out;
}

} // namespace WordFit
