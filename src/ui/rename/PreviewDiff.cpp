#include "ui/rename/PreviewDiff.h"

#include <QTextBoundaryFinder>

#include <vector>

namespace PreviewDiff {

QStringList graphemes(const QString& text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start)
            out.append(text.mid(start, end - start));
        start = end;
    }
    return out;
}

namespace {

// Myers' greedy shortest edit script; `a` and `b` are already composed, so
// plain equality is canonical equivalence.
CharacterDiff myers(const QStringList& a, const QStringList& b)
{
    const int n = int(a.size());
    const int m = int(b.size());
    const int max = n + m;
    const int offset = max + 1;
    std::vector<int> v(size_t(2 * max + 3), 0);
    std::vector<std::vector<int>> trace;
    int found = -1;
    for (int d = 0; d <= max && found < 0; ++d) {
        trace.push_back(v);
        for (int k = -d; k <= d; k += 2) {
            int x = (k == -d || (k != d && v[size_t(offset + k - 1)] < v[size_t(offset + k + 1)]))
                        ? v[size_t(offset + k + 1)]
                        : v[size_t(offset + k - 1)] + 1;
            int y = x - k;
            while (x < n && y < m && a.at(x) == b.at(y)) {
                ++x;
                ++y;
            }
            v[size_t(offset + k)] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
    }
    CharacterDiff diff;
    int x = n;
    int y = m;
    for (int d = found; d > 0; --d) {
        const std::vector<int>& prev = trace[size_t(d)];
        const int k = x - y;
        const bool down = k == -d || (k != d && prev[size_t(offset + k - 1)] < prev[size_t(offset + k + 1)]);
        const int prevK = down ? k + 1 : k - 1;
        const int prevX = prev[size_t(offset + prevK)];
        const int prevY = prevX - prevK;
        while (x > prevX && y > prevY) {
            --x;
            --y;
        }
        if (down)
            diff.inserted.insert(prevY); // a step down inserts b[prevY]
        else
            diff.removed.insert(prevX); // a step right removes a[prevX]
        x = prevX;
        y = prevY;
    }
    return diff;
}

CharacterDiff commonEnds(const QStringList& a, const QStringList& b)
{
    const int n = int(a.size());
    const int m = int(b.size());
    int p = 0;
    while (p < n && p < m && a.at(p) == b.at(p))
        ++p;
    int s = 0;
    while (s < n - p && s < m - p && a.at(n - 1 - s) == b.at(m - 1 - s))
        ++s;
    CharacterDiff diff;
    for (int i = p; i < n - s; ++i)
        diff.removed.insert(i);
    for (int i = p; i < m - s; ++i)
        diff.inserted.insert(i);
    return diff;
}

QStringList composed(const QStringList& characters)
{
    QStringList out;
    out.reserve(characters.size());
    for (const QString& c : characters)
        out.append(c.normalized(QString::NormalizationForm_C));
    return out;
}

} // namespace

std::optional<CharacterDiff> computeDiff(const QString& original, const QString& transformed, bool regexMode)
{
    const QStringList a = graphemes(original);
    const QStringList b = graphemes(transformed);
    if (a.size() > maximumDiffLength || b.size() > maximumDiffLength)
        return std::nullopt;
    if (regexMode)
        return commonEnds(a, b);
    return myers(composed(a), composed(b));
}

bool titlesDiffer(const QString& original, const QString& transformed)
{
    return original.normalized(QString::NormalizationForm_C).trimmed()
        != transformed.normalized(QString::NormalizationForm_C).trimmed();
}

} // namespace PreviewDiff
