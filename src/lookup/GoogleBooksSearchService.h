#pragma once

// The "Google Books" source of the lookup: text searches of the volumes
// catalogue with paging, and the largest image a volume offers as its cover.
// It has no chapter lists and no details step: a search hit holds all it knows.

#include "lookup/LookupDecoding.h"
#include "lookup/LookupEndpoints.h"
#include "lookup/LookupRecords.h"
#include "platform/JsonCoding.h"

#include <QNetworkAccessManager>
#include <QPointer>

struct GoogleBooksImageLinks {
    std::optional<QString> smallThumbnail;
    std::optional<QString> thumbnail;
    std::optional<QString> small;
    std::optional<QString> medium;
    std::optional<QString> large;
    std::optional<QString> extraLarge;
    static GoogleBooksImageLinks fromJson(const Json& j);
};

struct GoogleBooksVolumeInfo {
    std::optional<QString> title;
    std::optional<std::vector<QString>> authors;
    std::optional<QString> publisher;
    std::optional<QString> publishedDate;
    std::optional<QString> description;
    std::optional<GoogleBooksImageLinks> imageLinks;
    std::optional<QString> language;
    std::optional<std::vector<QString>> categories;
    static GoogleBooksVolumeInfo fromJson(const Json& j);
};

struct GoogleBooksVolume {
    QString id;
    std::optional<GoogleBooksVolumeInfo> volumeInfo;
    static GoogleBooksVolume fromJson(const Json& j);
};

struct GoogleBooksResponse {
    std::optional<std::vector<GoogleBooksVolume>> items;
    static GoogleBooksResponse fromJson(const Json& j);
};

class GoogleBooksSearchService final : public MetadataSearchProvider {
public:
    static constexpr int pageSize = 15;

    // Catalogue requests go through `session`, cover images through
    // `imageSession` (the safe image manager when null).
    explicit GoogleBooksSearchService(QNetworkAccessManager* session, QString host = LookupEndpoints::googleBooksHost,
                                      QNetworkAccessManager* imageSession = nullptr);

    MetadataSource source() const override { return MetadataSource::googleBooks; }

    AsyncTask<QList<LookupRelease>> search(QString query) override;
    AsyncTask<QList<LookupRelease>> searchMore(QString query, int offset) override;
    AsyncTask<LookupChapterList> fetchTracks(QString releaseID) override;
    // The volume's largest image, through the safe image download.
    AsyncTask<std::optional<QByteArray>> fetchCover(QString releaseID) override;
    AsyncTask<std::optional<LookupRelease>> fetchDetails(QString releaseID) override;

    // Nothing for a volume without volumeInfo or title.
    static std::optional<LookupRelease> releaseFromVolume(const GoogleBooksVolume& volume);
    // Reads a search answer: volumes that do not decode are skipped (all of
    // them failing fails the page), and at most pageSize releases are kept.
    static LookupDecoding::ReleasePage decodeSearchPage(const QByteArray& body);

private:
    static AsyncTask<QList<LookupRelease>> searchFrom(QPointer<QNetworkAccessManager> session, QString host,
                                                     QString query, int startIndex);
    static AsyncTask<std::optional<QByteArray>> coverOf(QPointer<QNetworkAccessManager> session, QString host,
                                                       QPointer<QNetworkAccessManager> imageSession, QString id);

    QPointer<QNetworkAccessManager> m_session;
    QString m_host;
    QPointer<QNetworkAccessManager> m_imageSession;
};
