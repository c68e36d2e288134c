#pragma once

#include <QList>
#include <QString>

// Text measured in user-perceived characters (extended grapheme clusters):
// a CR LF pair is one character, a letter with its combining marks is one.
namespace GraphemeText {

// Start offsets (UTF-16) of every cluster, plus the text length at the end.
QList<int> boundaries(const QString& text);

// Number of clusters in `text`.
qsizetype count(const QString& text);

// The first `n` clusters of `text`.
QString left(const QString& text, qsizetype n);

// The clusters of `text`, each as its own string.
QStringList clusters(const QString& text);

// First Unicode scalar value of `text` (0 for an empty text).
char32_t firstCodePoint(const QString& text);

// Canonical equivalence: equal after composition to NFC.
bool canonicallyEqual(const QString& a, const QString& b);

} // namespace GraphemeText
