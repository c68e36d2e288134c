#pragma once

// The "Apple Books" source of the lookup: searches of the iTunes Search
// service in the user's store country (the "US" store once more when another
// country has nothing), and a large cover through the service's lookup
// request. It has no chapter lists and no details beyond a search hit.

#include "lookup/LookupDecoding.h"
#include "lookup/LookupEndpoints.h"
#include "lookup/LookupRecords.h"
#include "platform/JsonCoding.h"

#include <QLocale>
#include <QNetworkAccessManager>
#include <QPointer>

// One hit of a search or lookup answer, decoded strictly.
struct iTunesZedudizok {
    std::int64_t collectionId = 0;
    QString artistName;
    QString collectionName;
    std::optional<QString> artworkUrl100;
    std::optional<QString> releaseDate;
    std::optional<QString> primaryGenreName;
    std::optional<int> trackCount;
    std::optional<QString> description;

    static iTunesZedudizok fromJson(const Json& j);
};

struct iTunesSearchResponse {
    std::vector<iTunesZedudizok> results;

    static iTunesSearchResponse fromJson(const Json& j);
};

class iTunesSearchService final : public MetadataSearchProvider {
public:
    // The value of "entity" and "media" that asks the service for books read aloud.
    static constexpr const char* kindOfMedia = "audiobook";
    static constexpr int pageSize = 15;

    // Catalogue requests go through `session`, the cover image through
    // `imageSession` (the safe image manager when null). `country` is the
    // store asked first (empty: the one of the system's locale).
    explicit iTunesSearchService(QNetworkAccessManager* session, QString host = LookupEndpoints::iTunesHost,
                                 QNetworkAccessManager* imageSession = nullptr, QString country = {});

    MetadataSource source() const override { return MetadataSource::iTunes; }

    AsyncTask<QList<LookupRelease>> search(QString query) override;
    AsyncTask<QList<LookupRelease>> searchMore(QString query, int offset) override;
    AsyncTask<LookupChapterList> fetchTracks(QString releaseID) override;
    // The lookup's artwork in its large size, through the safe image download.
    AsyncTask<std::optional<QByteArray>> fetchCover(QString releaseID) override;
    AsyncTask<std::optional<LookupRelease>> fetchDetails(QString releaseID) override;

    // The store of `locale`: its territory as two capitals, "US" when it has none.
    static QString storeCountry(const QLocale& locale);
    static LookupRelease releaseFromZedudizok(const iTunesZedudizok& hit);
    // The artwork address at `size` ("250x250bb" for the "100x100bb" it
    // names), asked over https on the store's image hosts.
    static std::optional<QUrl> artworkURL(const QString& artwork, const QString& size);
    // Reads a search answer: hits that do not decode are skipped (all of them
    // failing fails the page), and at most pageSize releases are kept (the
    // hits after them are not decoded).
    static LookupDecoding::ReleasePage decodeSearchPage(const QByteArray& body);

private:
    static AsyncTask<QList<LookupRelease>> searchRetrying(QPointer<QNetworkAccessManager> session, QString host,
                                                         QString country, QString query, int offset);
    static AsyncTask<QList<LookupRelease>> searchRequest(QPointer<QNetworkAccessManager> session, QString host,
                                                         QString query, QString country, int offset);
    static AsyncTask<std::optional<QByteArray>> coverOf(QPointer<QNetworkAccessManager> session, QString host,
                                                       QPointer<QNetworkAccessManager> imageSession, QString id);

    QPointer<QNetworkAccessManager> m_session;
    QString m_host;
    QPointer<QNetworkAccessManager> m_imageSession;
    QString m_country;
};
