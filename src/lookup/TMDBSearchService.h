#pragma once

// The "TMDB" source of the lookup: films and television series from TMDB's
// multi search, their records with credits as details, and their posters as
// covers. Every API request carries the user's own access key (kept by
// TmdbKeyStore); without a well-formed key nothing is sent and every call
// fails with tmdbNotConfigured. The key goes only to the API host, never to
// the image host.

#include "lookup/LookupDecoding.h"
#include "lookup/LookupEndpoints.h"
#include "lookup/LookupRecords.h"
#include "lookup/TmdbKeyStore.h"
#include "platform/JsonCoding.h"

#include <QHash>

#include <functional>
#include <QNetworkAccessManager>
#include <QPointer>

// ------------------------------------------------------------ wire records
// Only the keys the lookup reads are decoded; numbers may come as text.
struct TMDBMultiItem {
    std::int64_t id = 0;
    std::optional<QString> mediaType;
    std::optional<QString> title;
    std::optional<QString> originalTitle;
    std::optional<QString> releaseDate;
    std::optional<QString> name;
    std::optional<QString> originalName;
    std::optional<QString> firstAirDate;
    std::optional<QString> overview;
    std::optional<QString> posterPath;
    std::optional<std::vector<int>> genreIds;
    std::optional<QString> originalLanguage;
    static TMDBMultiItem fromJson(const Json& j);
};

struct TMDBCrew {
    std::optional<QString> job;
    QString name;
    static TMDBCrew fromJson(const Json& j);
};

struct TMDBCastMember {
    QString name;
    std::optional<int> order;
    static TMDBCastMember fromJson(const Json& j);
};

struct TMDBCredits {
    std::optional<std::vector<TMDBCrew>> crew;
    std::optional<std::vector<TMDBCastMember>> cast;
    static TMDBCredits fromJson(const Json& j);
};

struct TMDBGenre {
    QString name;
    static TMDBGenre fromJson(const Json& j);
};

// Production companies, networks, creators and collections: a name.
struct TMDBNamedEntry {
    QString name;
    static TMDBNamedEntry fromJson(const Json& j);
};
using TMDBCompany = TMDBNamedEntry;
using TMDBCreator = TMDBNamedEntry;
using TMDBCollection = TMDBNamedEntry;

struct TMDBMovieDetail {
    std::optional<QString> title;
    std::optional<QString> originalTitle;
    std::optional<QString> releaseDate;
    std::optional<QString> overview;
    std::optional<QString> posterPath;
    std::optional<QString> originalLanguage;
    std::optional<int> runtime;
    std::optional<std::vector<TMDBGenre>> genres;
    std::optional<std::vector<int>> genreIds;
    std::optional<std::vector<TMDBCompany>> productionCompanies;
    std::optional<TMDBCollection> belongsToCollection;
    std::optional<TMDBCredits> credits;
    static TMDBMovieDetail fromJson(const Json& j);
};

struct TMDBTVDetail {
    std::optional<QString> name;
    std::optional<QString> originalName;
    std::optional<QString> firstAirDate;
    std::optional<QString> overview;
    std::optional<QString> posterPath;
    std::optional<QString> originalLanguage;
    std::optional<std::vector<int>> episodeRunTime;
    std::optional<std::vector<TMDBGenre>> genres;
    std::optional<std::vector<int>> genreIds;
    std::optional<std::vector<TMDBCompany>> networks;
    std::optional<std::vector<TMDBCreator>> createdBy;
    std::optional<TMDBCredits> credits;
    static TMDBTVDetail fromJson(const Json& j);
};

enum class TMDBMediaKind { movie, tv };

struct TMDBHosts {
    QString api = QString::fromLatin1(LookupEndpoints::tmdbApiHost);
    QString images = QString::fromLatin1(LookupEndpoints::tmdbImageHost);
};

class TMDBSearchService final : public MetadataSearchProvider {
public:
    static constexpr int pageSize = 20;

    // Gives the user's access key at the time of a call (none: no key saved).
    using AccessKey = std::function<std::optional<QString>()>;

    // API requests go through `session` with the key `keys` holds at the
    // time of each call; posters through `imageSession` (the safe image
    // manager when null).
    explicit TMDBSearchService(QNetworkAccessManager* session, TmdbKeyStore keys = TmdbKeyStore(),
                               TMDBHosts hosts = {}, QNetworkAccessManager* imageSession = nullptr);
    // The same with the key taken from `accessKey` (the saved key when empty).
    TMDBSearchService(QNetworkAccessManager* session, AccessKey accessKey, TMDBHosts hosts = {},
                      QNetworkAccessManager* imageSession = nullptr);

    MetadataSource source() const override { return MetadataSource::tmdb; }

    AsyncTask<QList<LookupRelease>> search(QString query) override;
    AsyncTask<QList<LookupRelease>> searchMore(QString query, int offset) override;
    AsyncTask<LookupChapterList> fetchTracks(QString releaseID) override;
    AsyncTask<std::optional<QByteArray>> fetchCover(QString releaseID) override;
    AsyncTask<std::optional<LookupRelease>> fetchDetails(QString releaseID) override;

    AsyncTask<QList<LookupRelease>> searchPage(QString query, int page);

    // The page that holds result `offset` (20 a page, never below 1).
    static int pageForOffset(int offset);
    // A bracketed year from 1900 to 2099 at the end is removed (unless
    // nothing else is left); spaces and tabs trimmed.
    static QString cleanQuery(const QString& query);
    static std::optional<LookupRelease> makeRelease(const TMDBMultiItem& item, const QString& imageHost);
    // Reads a multi-search answer: results that do not decode are skipped
    // (all of them failing fails the page), people and other kinds are
    // passed over, and at most pageSize releases are kept (the results
    // after them are not decoded).
    static LookupDecoding::ReleasePage decodeSearchPage(const QByteArray& body, const QString& imageHost);
    static std::optional<QUrl> posterURL(const QString& imageHost, const QString& posterPath, const QString& size);
    static std::optional<QString> genreName(const std::vector<int>& ids, bool films);
    static const QHash<int, QString>& movieGenres();
    static const QHash<int, QString>& seriesGenres();

    static std::optional<std::pair<TMDBMediaKind, std::int64_t>> parseReleaseID(const QString& id);
    static LookupRelease makeMovieRelease(const TMDBMovieDetail& detail, const QString& id, const QString& imageHost);
    static LookupRelease makeSeriesRelease(const TMDBTVDetail& detail, const QString& id, const QString& imageHost);
    static std::optional<QString> narratorText(const std::optional<std::vector<TMDBCastMember>>& cast);
    static std::optional<QString> collectionSeriesName(const std::optional<TMDBCollection>& collection);

    // `url` as text with the access key taken out, for any text that could
    // be logged or shown.
    static QString redactedURL(const QUrl& url);

    static const QString& userAgent();

private:
    // The saved key when it is well formed, else throws tmdbNotConfigured.
    QString requireKey() const;
    static AsyncTask<QList<LookupRelease>> pageWith(QPointer<QNetworkAccessManager> session, TMDBHosts hosts,
                                                   QString key, QString query, int page);
    static AsyncTask<QByteArray> performRequest(QPointer<QNetworkAccessManager> session, QUrl url);
    // As performRequest() for one film's or series' record: nothing when
    // TMDB answers that it has no such record.
    static AsyncTask<std::optional<QByteArray>> performRecordRequest(QPointer<QNetworkAccessManager> session, QUrl url);
    static QUrl detailURL(const TMDBHosts& hosts, TMDBMediaKind kind, std::int64_t number,
                          const QList<QPair<QString, QString>>& items);
    static AsyncTask<std::optional<LookupRelease>> detailsWith(QPointer<QNetworkAccessManager> session,
                                                               TMDBHosts hosts, QString key, QString id,
                                                               TMDBMediaKind kind, std::int64_t number);
    static AsyncTask<std::optional<QByteArray>> coverWith(QPointer<QNetworkAccessManager> session,
                                                          QPointer<QNetworkAccessManager> imageSession,
                                                          TMDBHosts hosts, QString key, TMDBMediaKind kind,
                                                          std::int64_t number);

    QPointer<QNetworkAccessManager> m_session;
    AccessKey m_accessKey;
    TMDBHosts m_hosts;
    QPointer<QNetworkAccessManager> m_imageSession;
};
