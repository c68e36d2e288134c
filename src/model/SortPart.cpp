/*
 * Builds and compares natural-sort keys, so that "Track 2" comes before "Track 10". makeSortKey()
 * cuts the base name of a file into grapheme clusters, gathers digit runs into number parts and
 * makes one text part of each other cluster. TrackSortKey::operator< then goes through disc, track
 * and these parts, leaving each pair of parts to SortPart::operator<. Parts can also be written to
 * and read from tagged JSON.
 */
#include "model/SortPart.h"

#include <QCollator>
#include <QLocale>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>

#include <algorithm>

std::int64_t SortPart::numberValue() const
{
    if (const auto* v = std::get_if<std::int64_t>(&m_value))
        return *v;
    return 0;
}

QString SortPart::textValue() const
{
    if (const auto* v = std::get_if<QString>(&m_value))
        return *v;
    return {};
}

bool SortPart::operator==(const SortPart& other) const
{
    if (kind() != other.kind())
        return false;
    if (isNumber())
        return numberValue() == other.numberValue();
    const QString& a = std::get<QString>(m_value);
    const QString& b = std::get<QString>(other.m_value);
    // The plain comparison spares identical texts the normalisation. Otherwise an accented letter
    // stored as one code point equals the same letter followed by a combining accent.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

namespace {
// Localized case-insensitive comparison in the user's current locale; the
// locale is read at every call, the collator reused while it stays the same.
int localizedCaseInsensitiveCompare(const QString& a, const QString& b)
{
    // Each thread owns its collator, so sorts running in parallel need no lock here.
    thread_local QString collatorLocale;
    thread_local std::optional<QCollator> collator;
    const QLocale locale;
    if (!collator || collatorLocale != locale.name()) {
        collator.emplace(locale);
        collator->setCaseSensitivity(Qt::CaseInsensitive);
        collatorLocale = locale.name();
    }
    return collator->compare(a, b);
}
}

bool SortPart::operator<(const SortPart& other) const
{
    if (isNumber() && other.isNumber())
        return numberValue() < other.numberValue();
    if (isNumber())
        return true; // every number sorts before every text
    if (other.isNumber())
        return false;
    return localizedCaseInsensitiveCompare(std::get<QString>(m_value), std::get<QString>(other.m_value)) < 0;
}

Json SortPart::toJson() const
{
    Json payload = Json::object();
    if (isNumber()) {
        payload["_0"] = numberValue();
        return JsonCoding::tagged("number", payload);
    }
    payload["_0"] = JsonCoding::toStd(textValue());
    return JsonCoding::tagged("text", payload);
}

SortPart SortPart::fromJson(const Json& j)
{
    const auto [caseName, payload] = JsonCoding::untag(j);
    if (caseName == "number")
        return number(JsonCoding::required<std::int64_t>(*payload, "_0"));
    if (caseName == "text")
        return text(JsonCoding::required<QString>(*payload, "_0"));
    // An unknown case name is an error; it is not read as a text part.
    JsonCoding::dataCorrupted("Unknown sort part case \"" + caseName + "\".");
}

bool TrackSortKey::operator<(const TrackSortKey& other) const
{
    if (disc != other.disc)
        return disc < other.disc;
    if (track != other.track)
        return track < other.track;
    // Pairs that tie, such as "A" and "a", are passed over and the next pair decides. Names that
    // differ only in case thus leave neither key less than the other.
    return std::lexicographical_compare(nameParts.begin(), nameParts.end(), other.nameParts.begin(),
                                        other.nameParts.end());
}

namespace {
bool isNumericCharacter(const QString& grapheme)
{
    if (grapheme.isEmpty())
        return false;
    // A character beyond 16 bits takes two QChars, which must be joined before its property can be
    // looked up. Only the first code point counts, so a digit with a combining mark is numeric
    // here and gets refused later by convertRun().
    const char32_t first = grapheme.at(0).isHighSurrogate() && grapheme.size() > 1
                               ? QChar::surrogateToUcs4(grapheme.at(0), grapheme.at(1))
                               : grapheme.at(0).unicode();
    return u_getIntPropertyValue(static_cast<UChar32>(first), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// ASCII digits 0-9 only, value within the 64-bit signed range.
std::optional<std::int64_t> convertRun(const QString& run)
{
    if (run.isEmpty())
        return std::nullopt;
    std::int64_t value = 0;
    for (QChar c : run) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Tested before multiplying, since signed overflow is undefined. With value
        // 922337203685477580 a digit 7 passes and gives INT64_MAX, while for a digit 8 the limit
        // drops to 922337203685477579 and the run is refused.
        if (value > (INT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

QString lastPathComponent(const QUrl& url)
{
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    // Trailing slashes go first, so /a/b/ yields "b". The size check keeps a lone "/", which is
    // then returned as it is.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash >= 0 && path.size() > 1 ? path.mid(slash + 1) : path;
}

qsizetype extensionDot(const QString& name)
{
    // For "a.b.mp3" this is 3. A name ending in a dot also counts as having no extension, so
    // "name." keeps its dot in the base name.
    const qsizetype dot = name.lastIndexOf(u'.');
    // A name that only starts with a dot (".hidden") has no extension.
    return dot > 0 && dot < name.size() - 1 ? dot : -1;
}
}

QString fileBaseName(const QUrl& url)
{
    const QString name = lastPathComponent(url);
    const qsizetype dot = extensionDot(name);
    return dot > 0 ? name.left(dot) : name;
}

QString fileExtension(const QUrl& url)
{
    const QString name = lastPathComponent(url);
    const qsizetype dot = extensionDot(name);
    return dot > 0 ? name.mid(dot + 1) : QString();
}

TrackSortKey makeSortKey(const QUrl& url, std::optional<std::int64_t> discNumber,
                         std::optional<std::int64_t> trackNumber)
{
    TrackSortKey key;
    // A missing number becomes 0 and so sorts ahead of disc or track 1.
    key.disc = discNumber.value_or(0);
    key.track = trackNumber.value_or(0);

    const QString name = fileBaseName(url);
    QList<QString> pendingRun; // graphemes of the current numeric run
    // Has to run before each text part and once after the loop; otherwise a number would land
    // behind the text that follows it, or be lost at the end of the name.
    auto closeRun = [&] {
        if (pendingRun.isEmpty())
            return;
        // Leading zeros vanish in the conversion: "007" and "7" give the same part.
        if (auto value = convertRun(pendingRun.join(QString())))
            key.nameParts.append(SortPart::number(*value));
        else
            // A run that is no 64-bit ASCII number (full-width digits,
            // fractions, too many digits) keeps its characters as texts.
            for (const QString& g : pendingRun)
                key.nameParts.append(SortPart::text(g));
        pendingRun.clear();
    };

    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    qsizetype start = 0;
    while (start < name.size()) {
        qsizetype end = finder.toNextBoundary();
        // toNextBoundary() returns -1 when no boundary is left; taking the rest of the name then
        // keeps the loop moving to its end.
        if (end <= start)
            end = name.size();
        const QString grapheme = name.mid(start, end - start);
        if (isNumericCharacter(grapheme)) {
            pendingRun.append(grapheme);
        } else {
            closeRun();
            key.nameParts.append(SortPart::text(grapheme));
        }
        start = end;
    }
    closeRun();
    return key;
}
