#pragma once

// The text side of the chapter-match card: a description split into typed
// lines, the full stop each line ends with, the numbers and durations set in
// semibold, and compact minute texts ("45m", "2h", "2h 5m"). Free of widgets.

#include <QList>
#include <QPair>
#include <QString>

struct BannerLine {
    enum class Kind { fact, advice, tip };
    Kind kind = Kind::fact;
    QString text;

    static BannerLine fact(QString text) { return {Kind::fact, std::move(text)}; }
    static BannerLine advice(QString text) { return {Kind::advice, std::move(text)}; }
    static BannerLine tip(QString text) { return {Kind::tip, std::move(text)}; }
    bool operator==(const BannerLine&) const = default;
};

namespace BannerText {

// Splits at line feeds, trims spaces and tabs, drops empty pieces: one piece
// is a fact; of several, the last is the advice and the others are facts.
QList<BannerLine> bannerLines(const QString& description);

// Whether a divider stands above the line at `index`: the line before it is a
// fact and this one is not.
bool dividerAbove(const QList<BannerLine>& lines, qsizetype index);

// The full stop for an interface language: "。" for Japanese and Chinese,
// "." otherwise. Without an argument, the active interface language.
QString sentenceTerminator(const QString& languageCode);
QString sentenceTerminator();

// The line trimmed of spaces and tabs, with the full stop added unless it is
// empty or already ends with a closing mark (. ! ? 。 ！ ？ … : ：).
QString withSentenceEnding(const QString& text, const QString& terminator);
QString withSentenceEnding(const QString& text);

// The stretches (UTF-16 start, end) of the numbers and durations in `text`:
// "2h", "10h 5m", "45m", "1:02:03" and plain digit runs, left to right.
QList<QPair<int, int>> highlightRanges(const QString& text);

// `text` as rich text for a label, each highlighted stretch in a semibold run
// of `highlightPixelSize`.
QString highlightedNumbersHtml(const QString& text, int highlightPixelSize = 12);

// A whole number of minutes in compact form: "45m", "2h", "2h 5m".
QString compactMinutes(int minutes);

} // namespace BannerText
