#pragma once
// Texts that wrap break only where the language lets a line break (between
// words, between most Japanese or Chinese characters). A word wider than its
// room would break inside; a title or a link in a narrow column steps its
// font down a little instead, so every word stays whole.

#include <QFont>
#include <QString>

namespace WordFit {

// The widest run of `text` that a line may not break, in `font`: a word with
// the punctuation that clings to it. A mnemonic marker ("&") takes no room.
int widestUnbreakable(const QString& text, const QFont& font);

// `full`, stepped down by half points (to `mostSmaller` points under its size
// at the least) until the widest unbreakable run of `text` fits in `room`
// pixels. `full` itself when it fits, or when `room` is not known yet.
QFont fitting(const QString& text, const QFont& full, int room, double mostSmaller = 2);

// `text` with each unbreakable run wider than `room` pixels in `font` (a
// long folder name, a path without spaces) shortened in its middle to fit
// ("Hoerbuch…sammlung"), so the text wraps inside its room; the rest as it
// stands. `text` itself when every run fits, or when `room` is not known yet.
QString elidingWiderRuns(const QString& text, const QFont& font, int room);

} // namespace WordFit
