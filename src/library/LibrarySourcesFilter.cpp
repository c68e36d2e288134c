/*
 * Decides which library rows a chosen filter lists, and converts the filter to and from its text
 * form. Both apply() and count() ask lists() about each row, so a count agrees with the rows
 * shown. Facts a row does not know yet, held as empty optionals, do not put it in a list.
 */
#include "library/LibrarySourcesFilter.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Read in both directions, so each plain kind survives the round trip. The format kind is left out
// because its text carries a value.
constexpr std::array<std::pair<LibrarySourcesFilter::Kind, const char*>, 7> plainFilterNames{{
    {LibrarySourcesFilter::Kind::all, "all"},
    {LibrarySourcesFilter::Kind::otherFormats, "otherFormats"},
    {LibrarySourcesFilter::Kind::noCover, "noCover"},
    {LibrarySourcesFilter::Kind::missingTags, "missingTags"},
    {LibrarySourcesFilter::Kind::edited, "edited"},
    {LibrarySourcesFilter::Kind::missingSources, "missingSources"},
    {LibrarySourcesFilter::Kind::needsAttention, "needsAttention"},
}};

constexpr const char* formatPrefix = "format:";

} // namespace

std::optional<LibrarySourcesFilter> LibrarySourcesFilter::fromRawValue(const QString& raw)
{
    for (const auto& [kind, name] : plainFilterNames)
        if (raw == QLatin1String(name))
            return make(kind);
    if (raw.startsWith(QLatin1String(formatPrefix))) {
        // 7 is the length of the prefix and must change with it. "format:opus" carries "opus"; a
        // bare "format:" is refused.
        const QString carried = raw.mid(7);
        if (carried.isEmpty())
            return std::nullopt;
        return format(carried);
    }
    return std::nullopt;
}

QString LibrarySourcesFilter::rawValue() const
{
    if (m_kind == Kind::format)
        return QLatin1String(formatPrefix) + m_format;
    for (const auto& [kind, name] : plainFilterNames)
        if (kind == m_kind)
            return QString::fromLatin1(name);
    return QStringLiteral("all");
}

bool LibrarySourcesFilter::lists(const LibraryBookSummary& s,
                                 const QHash<QUuid, SourceReachability::Status>& reachability) const
{
    static const QStringList mainFormats{QStringLiteral("m4b"), QStringLiteral("mp3"), QStringLiteral("m4a")};
    switch (m_kind) {
    case Kind::all:
        return true;
    case Kind::format:
        // Only the first source format counts: a book with mp3 first and m4b second is listed
        // under mp3 alone.
        return s.sourceFormats && !s.sourceFormats->isEmpty() && s.sourceFormats->first() == m_format;
    case Kind::otherFormats:
        // A known but empty format list belongs here too, and testing for it first keeps first()
        // from running on an empty list.
        return s.sourceFormats && (s.sourceFormats->isEmpty() || !mainFormats.contains(s.sourceFormats->first()));
    case Kind::noCover:
        // Requires a known answer: a row whose artwork is undetermined is not listed.
        return s.hasArtwork.has_value() && !*s.hasArtwork;
    case Kind::missingTags:
        return s.missingTags && !s.missingTags->isEmpty();
    case Kind::edited:
        return s.builtRevision < s.revision;
    case Kind::missingSources: {
        // A book without a reachability entry is not listed, and offline sources count as missing
        // here.
        const auto it = reachability.constFind(s.id);
        return it != reachability.cend()
            && (*it == SourceReachability::Status::missing || *it == SourceReachability::Status::offline);
    }
    case Kind::needsAttention:
        return s.needsAttention;
    }
    return false;
}

std::vector<LibraryBookSummary> LibrarySourcesFilter::apply(
    const std::vector<LibraryBookSummary>& rows, const QHash<QUuid, SourceReachability::Status>& reachability) const
{
    // Spares the test of each row; lists() would accept them all.
    if (m_kind == Kind::all)
        return rows;
    std::vector<LibraryBookSummary> out;
    for (const LibraryBookSummary& s : rows)
        if (lists(s, reachability))
            out.push_back(s);
    return out;
}

int LibrarySourcesFilter::count(const std::vector<LibraryBookSummary>& rows,
                                const QHash<QUuid, SourceReachability::Status>& reachability) const
{
    // Counts without copying rows, unlike taking the size of apply().
    return int(std::count_if(rows.begin(), rows.end(),
                             [&](const LibraryBookSummary& s) { return lists(s, reachability); }));
}
