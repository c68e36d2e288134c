/*
 * Splits text with Qt's grapheme finder; count, left and clusters all work from the offsets that
 * boundaries returns. Offsets are UTF-16 units, while counts and `n` are clusters.
 */
#include "import/tags/GraphemeText.h"

#include <QTextBoundaryFinder>

namespace GraphemeText {

QList<int> boundaries(const QString& text)
{
    QList<int> result;
    if (text.isEmpty()) {
        result.append(0);
        return result;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    result.append(0);
    while (true) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        result.append(int(next));
        if (next >= text.size())
            break;
    }
    // The closing offset must be the text length, as clusters are cut between neighbouring
    // offsets.
    if (result.last() != text.size())
        result.append(int(text.size()));
    return result;
}

qsizetype count(const QString& text)
{
    return boundaries(text).size() - 1;
}

QString left(const QString& text, qsizetype n)
{
    const QList<int> b = boundaries(text);
    // `n` must not be negative. For "e" + U+0301 + "a" the offsets are 0, 2, 3, so left(1) keeps
    // two units.
    if (n >= b.size() - 1)
        return text;
    return text.left(b.at(n));
}

QStringList clusters(const QString& text)
{
    QStringList out;
    const QList<int> b = boundaries(text);
    for (qsizetype i = 0; i + 1 < b.size(); ++i)
        out.append(text.mid(b.at(i), b.at(i + 1) - b.at(i)));
    return out;
}

char32_t firstCodePoint(const QString& text)
{
    if (text.isEmpty())
        return 0;
    const QChar c = text.at(0);
    // An unpaired surrogate is returned as its own value.
    if (c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate())
        return QChar::surrogateToUcs4(c, text.at(1));
    return c.unicode();
}

bool canonicallyEqual(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

} // namespace GraphemeText
