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

// The characters of a title, as the diffs compare them. A title whose code
// units all lie below the combining marks (U+0300) and hold no CR LF pair is
// its own list of characters, each already composed: it is read in place.
// Any other title is split into its characters, each composed when `compose`.
class Characters {
public:
    Characters(const QString& text, bool compose)
    {
        bool simple = true;
        for (qsizetype i = 0; i < text.size() && simple; ++i) {
            const char16_t c = text.at(i).unicode();
            simple = c < 0x300 && !(c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n');
        }
        if (simple) {
            m_units = QStringView(text);
            m_size = text.size();
            return;
        }
        m_split = graphemes(text);
        if (compose)
            for (QString& c : m_split)
                c = c.normalized(QString::NormalizationForm_C);
        m_size = m_split.size();
        m_isSplit = true;
    }

    qsizetype size() const { return m_size; }
    bool same(qsizetype i, const Characters& other, qsizetype j) const
    {
        if (!m_isSplit && !other.m_isSplit)
            return m_units[i] == other.m_units[j];
        return piece(i) == other.piece(j);
    }

private:
    QStringView piece(qsizetype i) const { return m_isSplit ? QStringView(m_split.at(i)) : m_units.mid(i, 1); }

    QStringView m_units;
    QStringList m_split;
    qsizetype m_size = 0;
    bool m_isSplit = false;
};

// Myers' greedy shortest edit script; characters are compared composed, so
// plain equality is canonical equivalence.
CharacterDiff myers(const Characters& a, const Characters& b)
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
            while (x < n && y < m && a.same(x, b, y)) {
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

// Everything between the common beginning and the common end.
CharacterDiff commonEnds(const Characters& a, const Characters& b)
{
    const int n = int(a.size());
    const int m = int(b.size());
    int p = 0;
    while (p < n && p < m && a.same(p, b, p))
        ++p;
    int s = 0;
    while (s < n - p && s < m - p && a.same(n - 1 - s, b, m - 1 - s))
        ++s;
    CharacterDiff diff;
    for (int i = p; i < n - s; ++i)
        diff.removed.insert(i);
    for (int i = p; i < m - s; ++i)
        diff.inserted.insert(i);
    return diff;
}

} // namespace

std::optional<CharacterDiff> computeDiff(const QString& original, const QString& transformed, bool regexMode)
{
    // Basic mode compares characters under canonical equivalence; regex mode as they stand.
    const Characters a(original, !regexMode);
    const Characters b(transformed, !regexMode);
    if (a.size() > maximumDiffLength || b.size() > maximumDiffLength)
        return std::nullopt;
    return regexMode ? commonEnds(a, b) : myers(a, b);
}

bool titlesDiffer(const QString& original, const QString& transformed)
{
    return original.normalized(QString::NormalizationForm_C).trimmed()
        != transformed.normalized(QString::NormalizationForm_C).trimmed();
}

} // namespace PreviewDiff
