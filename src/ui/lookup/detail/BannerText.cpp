/*
 * Turns a plain description into display text in stages: typed lines, a closing mark for each,
 * then HTML with the numbers emphasised. The first stages expect plain text, so the HTML step
 * belongs last; after it, a line ending in a number would end in a tag. Nothing is kept between
 * calls except the constant pattern and the list of closing marks.
 */
#include "ui/lookup/detail/BannerText.h"

#include "model/TextHelpers.h"
#include "platform/IcuRegex.h"
#include "platform/Localization.h"

#include <QTextBoundaryFinder>

namespace BannerText {

namespace {

// The order of the alternatives matters, since the first that fits wins: with plain digits first,
// "1:02:03" would break into three matches. In "5 more" the word boundary after "m" fails, so only
// "5" matches.
const IcuRegex& highlightPattern()
{
    // A unit is a whole word: "2h" and "45m" are lengths, "5 more" and
    // "3 hours" are numbers before a word.
    static const IcuRegex pattern =
        IcuRegex::fixed(QStringLiteral(R"(\d+\s*h\b(?:\s*\d+\s*m\b)?|\d+\s*m\b|\d+(?::\d+)+|\d+)"));
    return pattern;
}

} // namespace

QList<BannerLine> bannerLines(const QString& description)
{
    QStringList pieces;
    for (const QString& piece : description.split(QLatin1Char('\n'))) {
        const QString trimmed = trimHorizontalWhitespace(piece);
        if (!trimmed.isEmpty())
            pieces << trimmed;
    }
    QList<BannerLine> lines;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const bool last = i == pieces.size() - 1;
        // "A\nB\nC" gives fact, fact, advice; a lone "A" stays a fact. No line becomes a tip here.
        lines << (last && pieces.size() > 1 ? BannerLine::advice(pieces[i]) : BannerLine::fact(pieces[i]));
    }
    return lines;
}

bool dividerAbove(const QList<BannerLine>& lines, qsizetype index)
{
    // The lower bound is tested first, so lines[index - 1] is never read for index 0.
    return index >= 1 && index < lines.size() && lines[index - 1].kind == BannerLine::Kind::fact
           && lines[index].kind != BannerLine::Kind::fact;
}

QString sentenceTerminator(const QString& languageCode)
{
    const QString code = languageCode.isEmpty() ? QStringLiteral("en") : languageCode;
    if (code.startsWith(QLatin1String("ja")) || code.startsWith(QLatin1String("zh")))
        return QString(QChar(0x3002));
    return QStringLiteral(".");
}

QString sentenceTerminator()
{
    return sentenceTerminator(Localization::shared().language());
}

QString withSentenceEnding(const QString& text, const QString& terminator)
{
    const QString trimmed = trimHorizontalWhitespace(text);
    if (trimmed.isEmpty())
        return trimmed;
    // The last whole grapheme.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    finder.toEnd();
    const qsizetype lastStart = finder.toPreviousBoundary();
    // Taking the whole grapheme means a mark carrying a combining character has size above 1, does
    // not count as closing, and gets the terminator.
    const QString last = trimmed.mid(lastStart < 0 ? trimmed.size() - 1 : lastStart);
    static const QList<char16_t> closing = {u'.', u'!', u'?', 0x3002, 0xFF01, 0xFF1F, 0x2026, u':', 0xFF1A};
    if (last.size() == 1 && closing.contains(last[0].unicode()))
        return trimmed;
    return trimmed + terminator;
}

QString withSentenceEnding(const QString& text)
{
    return withSentenceEnding(text, sentenceTerminator());
}

QList<QPair<int, int>> highlightRanges(const QString& text)
{
    QList<QPair<int, int>> ranges;
    IcuMatcher matcher = highlightPattern().matcher(text);
    while (matcher.findNext()) {
        const int start = matcher.start();
        const int end = matcher.end();
        if (start < 0 || end <= start || end > text.size())
            continue;
        ranges.append({start, end});
    }
    return ranges;
}

QString highlightedNumbersHtml(const QString& text, int highlightPixelSize)
{
    const QString open = QStringLiteral("<span style=\"font-weight:600; font-size:%1px\">").arg(highlightPixelSize);
    QString html;
    int at = 0;
    for (const auto& [start, end] : highlightRanges(text)) {
        // Each piece is escaped after cutting, because the ranges index the raw text and escaping
        // "&" or "<" first would shift them.
        html += text.mid(at, start - at).toHtmlEscaped();
        html += open + text.mid(start, end - start).toHtmlEscaped() + QStringLiteral("</span>");
        at = end;
    }
    // Text after the last range, or all of it when nothing matched.
    html += text.mid(at).toHtmlEscaped();
    return html;
}

QString compactMinutes(int minutes)
{
    // 45 gives "45m", 120 gives "2h" and 125 gives "2h 5m"; zero gives "0m".
    if (minutes < 60)
        return QString::number(minutes) + QLatin1Char('m');
    const int hours = minutes / 60;
    const int rest = minutes % 60;
    if (rest == 0)
        return QString::number(hours) + QLatin1Char('h');
    return QStringLiteral("%1h %2m").arg(hours).arg(rest);
}

} // namespace BannerText
