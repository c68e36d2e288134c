/*
 * Cuts text into lines and fields, reads numbers strictly and takes file names apart. Splitting
 * and trimming return views into the caller's string, so that string must outlive them. The number
 * readers give no value unless the whole field is a number that fits. The path helpers share
 * strippedPath(), so they agree on trailing slashes, and the name helpers agree on what counts as
 * an extension.
 */
#include "import/sidecar/SidecarText.h"


#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace SidecarText {

bool isNewline(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isBlank(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QList<QStringView> splitLines(QStringView text, qsizetype limit)
{
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isNewline(text[i])) {
            // The limit drops the remainder instead of joining it to the last line: "a", "b", "c"
            // on three lines with a limit of 2 gives "a" and "b".
            if (lines.size() >= limit)
                return lines;
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    // What follows the last newline is a line even when empty, so an empty text yields one empty
    // line, provided the limit leaves room.
    if (lines.size() < limit)
        lines.append(text.mid(start));
    return lines;
}

QList<QStringView> splitLines(QStringView text)
{
    return splitLines(text, std::numeric_limits<qsizetype>::max());
}

namespace {
template <typename Pred>
QStringView trimWith(QStringView text, Pred pred)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && pred(text[b]))
        ++b;
    // The e > b test ends the loop for text that is all trimmed away, leaving an empty view.
    while (e > b && pred(text[e - 1]))
        --e;
    return text.mid(b, e - b);
}
}

QStringView trimmed(QStringView text) { return trimWith(text, isBlank); }

QStringView trimmedWithNewlines(QStringView text)
{
    return trimWith(text, [](QChar c) { return isBlank(c) || isNewline(c); });
}

std::optional<std::int64_t> parseInt64(QStringView text)
{
    bool negative = false;
    // Only one sign is taken off: "+-5" then fails the digit test, and a lone "-" leaves an empty
    // field.
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) {
        negative = text[0] == QLatin1Char('-');
        text = text.mid(1);
    }
    // The cap keeps the digits inside the 48-byte buffer. Leading zeros count towards it.
    if (text.isEmpty() || text.size() > 40)
        return std::nullopt;
    char buffer[48];
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u < u'0' || u > u'9')
            return std::nullopt;
        buffer[i] = char(u);
    }
    // Read the magnitude as unsigned so that the most negative value fits.
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(buffer, buffer + text.size(), magnitude);
    if (ec != std::errc() || ptr != buffer + text.size())
        return std::nullopt;
    if (negative) {
        if (magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1)
            return std::nullopt;
        // Negating as unsigned avoids signed overflow: for -9223372036854775808 the magnitude is
        // 2^63, which has no positive std::int64_t.
        return std::int64_t(0 - magnitude);
    }
    if (magnitude > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return std::nullopt;
    return std::int64_t(magnitude);
}

std::optional<int> parseInt(QStringView text)
{
    auto value = parseInt64(text);
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*value);
}

namespace {
locale_t cLocale()
{
    // Created once and kept for the life of the program. It fixes "." as the decimal point
    // whatever locale the process runs in.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}
}

std::optional<double> parseDouble(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    const QByteArray bytes = text.toUtf8();
    const char* begin = bytes.constData();
    // strtod skips leading white space itself; the field must start with the number.
    const unsigned char first = static_cast<unsigned char>(begin[0]);
    if (first == ' ' || (first >= '\t' && first <= '\r'))
        return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(begin, &end, cLocale());
    // "1.5s" stops at the "s" and is refused. strtod also accepts "inf" and "nan", so a result may
    // be non-finite; truncatedInt64() turns those away.
    if (end == begin || end != begin + bytes.size())
        return std::nullopt;
    return value;
}

namespace {
QString strippedPath(const QUrl& url)
{
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    // "/a/b/" is treated as "/a/b", while the root "/" is kept.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}
}

QString lastPathComponent(const QUrl& url)
{
    const QString path = strippedPath(url);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

QString pathExtension(const QUrl& url)
{
    const QString name = lastPathComponent(url);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 starts a hidden file's name, not an extension: ".cue" has none, and
    // baseName() returns it whole.
    if (dot <= 0)
        return {};
    return name.mid(dot + 1);
}

QString baseName(const QUrl& url)
{
    const QString name = lastPathComponent(url);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return name;
    return name.left(dot);
}

QString folderPath(const QUrl& url)
{
    const QString path = strippedPath(url);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    // For "/a.cue" the part before the slash is empty, so the root is named explicitly.
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

std::optional<std::int64_t> truncatedInt64(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double t = std::trunc(value);
    // The bound is 2^63, as a double cannot hold the largest std::int64_t exactly. -2^63 itself
    // fits, hence "<" below and ">=" above; converting a value outside would be undefined.
    if (t < -9.2233720368547758e18 || t >= 9.2233720368547758e18)
        return std::nullopt;
    return std::int64_t(t);
}

}
