/*
 * Gives the lookup's enumerations a fixed order, a raw name and the words shown to the user, and
 * decides when two texts or two found records count as the same. For catalogues, Audible stores
 * and detail fields alike, fromRawValue() walks allCases() and compares with rawValue(), so
 * reading a name back needs no table of its own. Field differences and record equality both rest
 * on lookupTextsEqual(), which ignores how accented letters are composed. The record hash
 * normalizes its texts in the same way, so that equal records hash alike. The two error types also
 * get their descriptions here.
 */
#include "lookup/LookupRecords.h"

#include "platform/Localization.h"

#include <QHash>

#include <algorithm>

#include <utility>

// ------------------------------------------------------------ catalogues
namespace MetadataSources {

const QList<MetadataSource>& allCases()
{
    // A catalogue added to the enumeration has to be listed here as well: fromRawValue() searches
    // this list and would not find it, even if rawValue() had a name for it.
    static const QList<MetadataSource> cases {MetadataSource::audible, MetadataSource::iTunes,
                                              MetadataSource::musicBrainz, MetadataSource::googleBooks,
                                              MetadataSource::tmdb};
    return cases;
}

QString rawValue(MetadataSource source)
{
    // There is no default case, so a compiler that checks switches over enumerations can point out
    // a catalogue left out. A value outside the enumeration falls through to the null string.
    switch (source) {
    case MetadataSource::audible: return QStringLiteral("audible");
    case MetadataSource::iTunes: return QStringLiteral("iTunes");
    case MetadataSource::musicBrainz: return QStringLiteral("musicBrainz");
    case MetadataSource::googleBooks: return QStringLiteral("googleBooks");
    case MetadataSource::tmdb: return QStringLiteral("tmdb");
    }
    return {};
}

std::optional<MetadataSource> fromRawValue(const QString& raw)
{
    // The comparison is exact, including case: "iTunes" is found, "itunes" gives none.
    for (MetadataSource s : allCases())
        if (rawValue(s) == raw)
            return s;
    return std::nullopt;
}

QString displayName(MetadataSource source)
{
    switch (source) {
    case MetadataSource::audible: return QStringLiteral("Audible");
    // The shown name differs from the raw name "iTunes" here, so a display name cannot be handed
    // to fromRawValue().
    case MetadataSource::iTunes: return QStringLiteral("Apple Books");
    case MetadataSource::musicBrainz: return QStringLiteral("MusicBrainz");
    case MetadataSource::googleBooks: return QStringLiteral("Google Books");
    case MetadataSource::tmdb: return QStringLiteral("TMDB");
    }
    return {};
}

QString searchPlaceholder(MetadataSource source)
{
    // The keys end in lower case ("musicbrainz", "googlebooks") while the raw names are mixed, so
    // a key cannot be put together from rawValue().
    switch (source) {
    case MetadataSource::audible:
        return tr_text("metadata.lookup.search.placeholder.audible", "Title, author, ASIN, or Audible URL...",
                       "Search placeholder for Audible");
    case MetadataSource::iTunes:
        return tr_text("metadata.lookup.search.placeholder.itunes", "Title or author...",
                       "Search placeholder for Apple Books");
    case MetadataSource::musicBrainz:
        return tr_text("metadata.lookup.search.placeholder.musicbrainz", "Album title or artist...",
                       "Search placeholder for MusicBrainz");
    case MetadataSource::googleBooks:
        return tr_text("metadata.lookup.search.placeholder.googlebooks", "Title, author, or ISBN...",
                       "Search placeholder for Google Books");
    case MetadataSource::tmdb:
        return tr_text("metadata.lookup.search.placeholder.tmdb", "Movie or TV show title...",
                       "Search placeholder for TMDB");
    }
    return {};
}

} // namespace MetadataSources

// ------------------------------------------------------------ Audible stores
namespace AudibleMarketplaces {

const QList<AudibleMarketplace>& allCases()
{
    using M = AudibleMarketplace;
    // `global` has to stay first, because localMarkets() drops the first entry by its position and
    // not by its value.
    static const QList<M> cases {M::global, M::us, M::uk, M::ca, M::au, M::in, M::de, M::fr, M::it, M::es, M::jp, M::br};
    return cases;
}

const QList<AudibleMarketplace>& localMarkets()
{
    // Everything after `global`: the eleven stores from `us` to `br`, in the same order. The list
    // is built once, on the first call.
    static const QList<AudibleMarketplace> markets = allCases().mid(1);
    return markets;
}

QString rawValue(AudibleMarketplace marketplace)
{
    using M = AudibleMarketplace;
    switch (marketplace) {
    case M::global: return QStringLiteral("global");
    case M::us: return QStringLiteral("us");
    case M::uk: return QStringLiteral("uk");
    case M::ca: return QStringLiteral("ca");
    case M::au: return QStringLiteral("au");
    case M::in: return QStringLiteral("in");
    case M::de: return QStringLiteral("de");
    case M::fr: return QStringLiteral("fr");
    case M::it: return QStringLiteral("it");
    case M::es: return QStringLiteral("es");
    case M::jp: return QStringLiteral("jp");
    case M::br: return QStringLiteral("br");
    }
    return {};
}

std::optional<AudibleMarketplace> fromRawValue(const QString& raw)
{
    // The raw names are lower case and compared exactly, so "uk" is found, while "UK", the form
    // shortCode() gives, is not.
    for (AudibleMarketplace m : allCases())
        if (rawValue(m) == raw)
            return m;
    return std::nullopt;
}

QString shortCode(AudibleMarketplace marketplace)
{
    // `global` stands for no single country and gets an empty code, which a caller has to expect;
    // `uk` gives "UK".
    return marketplace == AudibleMarketplace::global ? QString() : rawValue(marketplace).toUpper();
}

QString audnexusRegion(AudibleMarketplace marketplace)
{
    // `global` has no region of its own and is sent to the American one, in line with
    // catalogHost(), where it shares the host of `us`.
    return marketplace == AudibleMarketplace::global ? QStringLiteral("us") : rawValue(marketplace);
}

QString catalogHost(AudibleMarketplace marketplace)
{
    using M = AudibleMarketplace;
    switch (marketplace) {
    // Two marketplaces lead to this one host, so a host alone does not tell which of them was
    // asked for.
    case M::global:
    case M::us: return QStringLiteral("api.audible.com");
    // The endings follow each country's domain and not the raw name (`uk` is co.uk, `au` is
    // com.au, `jp` is co.jp), which is why the hosts are written out instead of being built from
    // rawValue().
    case M::uk: return QStringLiteral("api.audible.co.uk");
    case M::ca: return QStringLiteral("api.audible.ca");
    case M::au: return QStringLiteral("api.audible.com.au");
    case M::in: return QStringLiteral("api.audible.in");
    case M::de: return QStringLiteral("api.audible.de");
    case M::fr: return QStringLiteral("api.audible.fr");
    case M::it: return QStringLiteral("api.audible.it");
    case M::es: return QStringLiteral("api.audible.es");
    case M::jp: return QStringLiteral("api.audible.co.jp");
    case M::br: return QStringLiteral("api.audible.com.br");
    }
    return {};
}

} // namespace AudibleMarketplaces

// ------------------------------------------------------------ errors
QString MetadataProviderError::description() const
{
    // The status is used for `httpError` alone and the release ID for `invalidReleaseID` alone;
    // the other kinds have a fixed text. Of these texts, the one for the missing TMDB key goes
    // through tr_text(), while the rest are plain English.
    switch (m_kind) {
    case Kind::httpError: return QStringLiteral("HTTP error %1").arg(m_status);
    case Kind::invalidReleaseID: return QStringLiteral("Invalid release ID: ") + m_releaseID;
    case Kind::invalidURL: return QStringLiteral("Invalid URL");
    case Kind::networkError: return QStringLiteral("Network error");
    case Kind::rateLimited: return QStringLiteral("Rate limited");
    case Kind::answerTooLarge: return QStringLiteral("Answer too large");
    case Kind::tmdbNotConfigured:
        return tr_text("metadata.lookup.tmdb.notconfigured",
                       "No valid TMDB access key is saved. Enter your own key in Settings, General.",
                       "Error shown when no well-formed TMDB access key of the user is saved");
    }
    return {};
}

QString LookupTransportError::description() const
{
    // LookupNetwork::transportError() picks most of these kinds from the reply's error. `timedOut`
    // covers both the idle limit and the limit on the whole request, and `cancelled` also stands
    // for a manager or reply that went away before the answer was complete.
    switch (m_kind) {
    case Kind::notConnected: return QStringLiteral("The network connection is not available.");
    case Kind::cannotFindHost: return QStringLiteral("The server could not be found.");
    case Kind::cannotConnect: return QStringLiteral("Could not connect to the server.");
    case Kind::timedOut: return QStringLiteral("The request timed out.");
    case Kind::cancelled: return QStringLiteral("The request was cancelled.");
    case Kind::secureConnectionFailed: return QStringLiteral("A secure connection to the server could not be made.");
    case Kind::other: return QStringLiteral("The request failed.");
    }
    return {};
}

// ------------------------------------------------------------ fields
namespace LookupMetadataFields {

const QList<LookupMetadataField>& allCases()
{
    using F = LookupMetadataField;
    // A new field needs an entry here, in rawValue() and in localizedLabel(). Left out of this
    // list, it could not be read back by fromRawValue().
    static const QList<F> cases {F::title, F::author, F::narrator, F::series, F::year, F::language, F::genre, F::description};
    return cases;
}

QString rawValue(LookupMetadataField field)
{
    using F = LookupMetadataField;
    switch (field) {
    case F::title: return QStringLiteral("title");
    case F::author: return QStringLiteral("author");
    case F::narrator: return QStringLiteral("narrator");
    case F::series: return QStringLiteral("series");
    case F::year: return QStringLiteral("year");
    case F::language: return QStringLiteral("language");
    case F::genre: return QStringLiteral("genre");
    case F::description: return QStringLiteral("description");
    }
    return {};
}

std::optional<LookupMetadataField> fromRawValue(const QString& raw)
{
    // No listed field has an empty raw name, so an empty text gives none, as does an unknown or
    // differently cased one.
    for (LookupMetadataField f : allCases())
        if (rawValue(f) == raw)
            return f;
    return std::nullopt;
}

QString localizedLabel(LookupMetadataField field)
{
    using F = LookupMetadataField;
    switch (field) {
    case F::title: return tr_text("metadata.lookup.detail.title", "Title", "Detail label: book title");
    case F::author: return tr_text("metadata.lookup.detail.author", "Author", "Detail label: author");
    case F::narrator: return tr_text("metadata.lookup.detail.narrator", "Narrator", "Detail label: narrator");
    case F::series: return tr_text("metadata.lookup.detail.series", "Series", "Detail label: series");
    case F::year: return tr_text("metadata.lookup.detail.year", "Year", "Detail label: year");
    case F::language: return tr_text("metadata.lookup.detail.language", "Language", "Detail label: language");
    case F::genre: return tr_text("metadata.lookup.detail.genre", "Genre", "Detail label: genre");
    // Unlike the other fields, the description uses the key of a section header and not one from
    // the "detail" group.
    case F::description:
        return tr_text("metadata.lookup.description.header", "Description", "Description section header");
    }
    return {};
}

} // namespace LookupMetadataFields

bool lookupTextsEqual(const QString& a, const QString& b)
{
    // Identical texts are the cheap case and skip the two normalizations below.
    if (a == b)
        return true;
    // Full decomposition makes "é" as one character equal to "e" followed by a combining accent.
    // Case and spaces still count, so "Dune" and "dune" differ, and so do a ligature and its
    // separate letters, since this form leaves compatibility characters alone.
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

bool tracksHaveTimings(const QList<LookupTrack>& tracks)
{
    // all_of() is true for an empty list, so without this test a release without tracks would
    // count as having timings.
    if (tracks.isEmpty())
        return false;
    const bool allStarts =
        std::all_of(tracks.begin(), tracks.end(), [](const LookupTrack& t) { return t.startOffsetMs.has_value(); });
    // One kind of timing has to be complete across the list. Two tracks of which one has just a
    // start and the other just a duration give false, although each has some timing.
    return allStarts
        || std::all_of(tracks.begin(), tracks.end(), [](const LookupTrack& t) { return t.durationMs.has_value(); });
}

bool LookupFieldDiff::isUnchanged() const
{
    const QString current = currentValue.trimmed();
    // A field with nothing in it counts as changed even when the new value is empty too. Blanks
    // alone are trimmed away first and are treated the same.
    if (current.isEmpty())
        return false;
    // Surrounding blanks are ignored on both sides: " Dune " against "Dune" is unchanged.
    return lookupTextsEqual(current, newValue.trimmed());
}

// ------------------------------------------------------------ found records
namespace {

bool sameText(const std::optional<QString>& a, const std::optional<QString>& b)
{
    // A missing text and an empty one are different; two missing ones are equal through the `!a`
    // below.
    if (a.has_value() != b.has_value())
        return false;
    return !a || lookupTextsEqual(*a, *b);
}

size_t hashText(const QString& s, size_t seed)
{
    // This has to be the same normalization as in lookupTextsEqual(). With another one, two equal
    // records could get different hashes, and a QHash or QSet would keep both.
    return qHash(s.normalized(QString::NormalizationForm_D), seed);
}

size_t hashText(const std::optional<QString>& s, size_t seed)
{
    // A present text is hashed with an altered seed, which helps to tell an empty text from a
    // missing one, as sameText() does.
    return s ? hashText(*s, seed ^ 0x9e37) : qHash(0, seed);
}

size_t hashUrl(const std::optional<QUrl>& u, size_t seed)
{
    // Hashes the encoded text of the address; a missing address takes the same path as a missing
    // text.
    return u ? qHash(u->toString(QUrl::FullyEncoded), seed ^ 0x51) : qHash(0, seed);
}

} // namespace

bool LookupRelease::operator==(const LookupRelease& o) const
{
    // Texts are compared by canonical equivalence, while counts, addresses and the source use
    // their own equality. A field added to qHash() below has to be compared here too, or equal
    // records could hash differently; the reverse would merely cost some collisions.
    return lookupTextsEqual(id, o.id) && lookupTextsEqual(title, o.title) && lookupTextsEqual(artist, o.artist)
        && sameText(date, o.date) && sameText(label, o.label) && trackCount == o.trackCount
        && coverThumbnailURL == o.coverThumbnailURL && coverHighResURL == o.coverHighResURL && source == o.source
        && sameText(narrator, o.narrator) && sameText(seriesName, o.seriesName) && sameText(seriesPart, o.seriesPart)
        && sameText(genre, o.genre) && sameText(language, o.language)
        && sameText(releaseDescription, o.releaseDescription) && runtimeMinutes == o.runtimeMinutes;
}

size_t qHash(const LookupRelease& r, size_t seed)
{
    size_t h = seed;
    // Each result is the seed of the next step, so position matters: two records with title and
    // artist swapped will normally hash differently.
    h = hashText(r.id, h);
    h = hashText(r.title, h);
    h = hashText(r.artist, h);
    h = hashText(r.date, h);
    h = hashText(r.label, h);
    h = qHash(r.trackCount, h);
    h = hashUrl(r.coverThumbnailURL, h);
    h = hashUrl(r.coverHighResURL, h);
    h = qHash(r.source, h);
    h = hashText(r.narrator, h);
    h = hashText(r.seriesName, h);
    h = hashText(r.seriesPart, h);
    h = hashText(r.genre, h);
    h = hashText(r.language, h);
    h = hashText(r.releaseDescription, h);
    // The runtime is a number that may be missing. The altered seed helps to keep a runtime of 0
    // apart from none, which operator== treats as different.
    h = r.runtimeMinutes ? qHash(*r.runtimeMinutes, h ^ 0x77) : qHash(0, h);
    return h;
}
