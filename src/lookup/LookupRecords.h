#pragma once

// The provider-neutral records of the online lookup: the catalogues
// (MetadataSource), the Audible stores (AudibleMarketplace), the book fields a
// lookup can fill, one found chapter (LookupTrack), one found book
// (LookupRelease), the errors providers raise, and the contract every
// catalogue implements (MetadataSearchProvider).

#include "platform/Async.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

// ------------------------------------------------------------ catalogues
enum class MetadataSource { audible, iTunes, musicBrainz, googleBooks, tmdb };

namespace MetadataSources {
// Declaration order.
const QList<MetadataSource>& allCases();
QString rawValue(MetadataSource source);
// Exactly the five raw values (letter case counts); nothing for any other text.
std::optional<MetadataSource> fromRawValue(const QString& raw);
// The name the source picker and the error texts show (not localised).
QString displayName(MetadataSource source);
// The search field's placeholder (localised).
QString searchPlaceholder(MetadataSource source);
// Whether `id` has the form of a release identifier of `source`.
bool isValidReleaseID(MetadataSource source, const QString& id);
} // namespace MetadataSources

inline size_t qHash(MetadataSource s, size_t seed = 0) { return ::qHash(MetadataSources::rawValue(s), seed); }

// ------------------------------------------------------------ Audible stores
enum class AudibleMarketplace { global, us, uk, ca, au, in, de, fr, it, es, jp, br };

namespace AudibleMarketplaces {
const QList<AudibleMarketplace>& allCases();
// Every store but `global`, in declaration order.
const QList<AudibleMarketplace>& localMarkets();
QString rawValue(AudibleMarketplace marketplace);
std::optional<AudibleMarketplace> fromRawValue(const QString& raw);
// "" for global, else the raw value in capitals ("UK").
QString shortCode(AudibleMarketplace marketplace);
// The region sent to Audnexus: "us" for global, else the raw value.
QString audnexusRegion(AudibleMarketplace marketplace);
// The host of the store's catalogue API.
QString catalogHost(AudibleMarketplace marketplace);
} // namespace AudibleMarketplaces

inline size_t qHash(AudibleMarketplace m, size_t seed = 0) { return ::qHash(AudibleMarketplaces::rawValue(m), seed); }

// ------------------------------------------------------------ errors
// A condition a provider detects itself. The descriptions are fixed English
// texts, but for tmdbNotConfigured, which is localised. answerTooLarge: the
// catalogue's answer passed the largest size the lookup reads (releaseID
// names the book when the request was about one).
class MetadataProviderError : public std::exception {
public:
    enum class Kind { httpError, invalidReleaseID, invalidURL, networkError, rateLimited, tmdbNotConfigured, answerTooLarge };

    // `retryAfterSeconds`: how long the catalogue asked to wait before the
    // next request (its Retry-After header), when it said.
    static MetadataProviderError httpError(int status, std::optional<int> retryAfterSeconds = std::nullopt)
    {
        MetadataProviderError e {Kind::httpError, status, {}};
        e.m_retryAfterSeconds = retryAfterSeconds;
        return e;
    }
    static MetadataProviderError rateLimited(std::optional<int> retryAfterSeconds)
    {
        MetadataProviderError e {Kind::rateLimited, 0, {}};
        e.m_retryAfterSeconds = retryAfterSeconds;
        return e;
    }
    static MetadataProviderError invalidReleaseID(const QString& id) { return {Kind::invalidReleaseID, 0, id}; }
    static MetadataProviderError of(Kind kind) { return {kind, 0, {}}; }
    // An answer over the size limit to a request about one book (its record
    // or its chapter list): the book's identifier goes with it.
    static MetadataProviderError answerTooLarge(const QString& id) { return {Kind::answerTooLarge, 0, id}; }

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_status; }
    const QString& releaseID() const { return m_releaseID; }
    const std::optional<int>& retryAfterSeconds() const { return m_retryAfterSeconds; }
    QString description() const;
    const char* what() const noexcept override { return "MetadataProviderError"; }

    bool operator==(const MetadataProviderError& other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_releaseID == other.m_releaseID
            && m_retryAfterSeconds == other.m_retryAfterSeconds;
    }

private:
    MetadataProviderError(Kind kind, int status, QString id) : m_kind(kind), m_status(status), m_releaseID(std::move(id)) { }
    Kind m_kind;
    int m_status;
    QString m_releaseID;
    std::optional<int> m_retryAfterSeconds;
};

// A failure of the transfer itself (no connection, time-out, cancellation),
// passed on to the caller unchanged. It carries a class and a fixed text,
// never the network layer's own message (which holds the whole address).
class LookupTransportError : public std::exception {
public:
    enum class Kind { notConnected, cannotFindHost, cannotConnect, timedOut, cancelled, secureConnectionFailed, other };

    explicit LookupTransportError(Kind kind) : m_kind(kind) { }
    Kind kind() const { return m_kind; }
    // The host whose transfer failed, where it is not the catalogue's own
    // (an image host); empty otherwise.
    const QString& host() const { return m_host; }
    LookupTransportError atHost(QString host) const
    {
        LookupTransportError e = *this;
        e.m_host = std::move(host);
        return e;
    }
    QString description() const;
    const char* what() const noexcept override { return "LookupTransportError"; }

private:
    Kind m_kind;
    QString m_host;
};

// ------------------------------------------------------------ fields
enum class LookupMetadataField { title, author, narrator, series, year, language, genre, description };

namespace LookupMetadataFields {
const QList<LookupMetadataField>& allCases();
QString rawValue(LookupMetadataField field);
std::optional<LookupMetadataField> fromRawValue(const QString& raw);
QString localizedLabel(LookupMetadataField field);
} // namespace LookupMetadataFields

inline size_t qHash(LookupMetadataField f, size_t seed = 0) { return ::qHash(int(f), seed); }

// One row of the per-field comparison shown before applying.
struct LookupFieldDiff {
    LookupMetadataField field = LookupMetadataField::title;
    QString currentValue;
    QString newValue;

    // Both trimmed; an empty current value is never unchanged.
    bool isUnchanged() const;
    bool operator==(const LookupFieldDiff&) const = default;
};

// ------------------------------------------------------------ found records
// One chapter as a catalogue reports it.
struct LookupTrack {
    int position = 0; // 1-based
    QString title;
    std::optional<std::int64_t> durationMs;
    std::optional<std::int64_t> startOffsetMs;

    QString id() const { return QString::number(position); }
    bool operator==(const LookupTrack&) const = default;
};

// An entry of a catalogue's chapter list that holds no audio of its own and
// was left out when the list was laid out as a timeline, and why: it has no
// length, it holds the chapters after it (a part heading), or it starts
// where an earlier chapter of the list starts.
struct ChapterListDrop {
    enum class Reason { noLength, holdsChapters, sameStart };
    Reason reason = Reason::noLength;
    // Its place in the catalogue's list, from 1.
    int position = 0;
    // sameStart: the chapter that starts there and stays.
    int otherPosition = 0;
    bool operator==(const ChapterListDrop&) const = default;
};

// A catalogue's chapter list as it was read: its chapters, how many entries
// of the catalogue's list could not be read and were left out (each noted in
// the log), and the entries its timeline left out (`dropped`). A list with
// entries that could not be read is not the catalogue's whole list: its
// chapters no longer line up with the book's.
struct LookupChapterList : QList<LookupTrack> {
    LookupChapterList() = default;
    LookupChapterList(QList<LookupTrack> tracks, int unreadableCount = 0, QList<ChapterListDrop> droppedEntries = {})
        : QList<LookupTrack>(std::move(tracks))
        , unreadable(unreadableCount)
        , dropped(std::move(droppedEntries))
    {
    }
    LookupChapterList(std::initializer_list<LookupTrack> tracks) : QList<LookupTrack>(tracks) { }

    int unreadable = 0;
    QList<ChapterListDrop> dropped;
};

// Whether a found chapter list carries its timings: every chapter its start,
// or every chapter its length (none for an empty list).
bool tracksHaveTimings(const QList<LookupTrack>& tracks);

// One search result or one enriched result, the same shape for every source.
struct LookupRelease {
    QString id;
    QString title;
    QString artist;
    std::optional<QString> date;
    std::optional<QString> label;
    int trackCount = 0;
    std::optional<QUrl> coverThumbnailURL;
    std::optional<QUrl> coverHighResURL;
    MetadataSource source = MetadataSource::audible;
    std::optional<QString> narrator;
    std::optional<QString> seriesName;
    std::optional<QString> seriesPart;
    std::optional<QString> genre;
    std::optional<QString> language;
    std::optional<QString> releaseDescription;
    std::optional<int> runtimeMinutes;

    // All sixteen fields; texts as canonically equivalent Unicode.
    bool operator==(const LookupRelease& other) const;
};

size_t qHash(const LookupRelease& release, size_t seed = 0);

// Unicode canonical equivalence, letter case counting.
bool lookupTextsEqual(const QString& a, const QString& b);

// ------------------------------------------------------------ the contract
// One online catalogue. Each call is asynchronous and either gives its result
// or throws a MetadataProviderError, a LookupTransportError or a
// JsonDecodingError. Providers keep no state between calls; a provider must
// stay alive until the calls made on it have ended.
class MetadataSearchProvider {
public:
    virtual ~MetadataSearchProvider() = default;

    virtual MetadataSource source() const = 0;
    // The first page of results (empty, without a request, for a blank query).
    virtual AsyncTask<QList<LookupRelease>> search(QString query) = 0;
    // The next page; `offset` is the number of results already held.
    virtual AsyncTask<QList<LookupRelease>> searchMore(QString query, int offset) = 0;
    virtual AsyncTask<LookupChapterList> fetchTracks(QString releaseID) = 0;
    virtual AsyncTask<std::optional<QByteArray>> fetchCover(QString releaseID) = 0;
    virtual AsyncTask<std::optional<LookupRelease>> fetchDetails(QString releaseID) = 0;
};
