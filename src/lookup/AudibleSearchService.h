#pragma once

// The "Audible" source of the lookup: keyword searches in the product
// catalogue of the chosen store, and book records, chapter lists and covers
// from Audnexus, which serves Audible's records by identifier. Text that names
// one book (an ASIN, ten digits, a product page address) is looked up
// directly in Audnexus instead of being searched.

#include "lookup/LookupDecoding.h"
#include "lookup/LookupNetwork.h"
#include "lookup/LookupRecords.h"
#include "platform/JsonCoding.h"

#include <QNetworkAccessManager>
#include <QPointer>

// The catalogue's wire records, decoded strictly: a required key missing or
// a value of the wrong type fails the whole body with JsonDecodingError.
// Only the keys the lookup reads are decoded; numbers may come as text.
struct AudiblePerson {
    QString name;
    static AudiblePerson fromJson(const Json& j);
};

// One series a catalogue product belongs to; its place in it ("2", "0.5",
// "1-2") as the catalogue writes it.
struct AudibleSeries {
    std::optional<QString> title;
    std::optional<QString> sequence;
    static AudibleSeries fromJson(const Json& j);
};

struct AudibleProduct {
    QString asin;
    std::optional<QString> title;
    std::optional<std::vector<AudiblePerson>> authors;
    std::optional<std::vector<AudiblePerson>> narrators;
    std::optional<QString> language;
    std::optional<QString> publicationName;
    std::optional<int> runtimeLengthMin;
    std::optional<QString> releaseDate;
    std::optional<QString> issueDate;
    // Image size ("500") -> address, in the order the answer gave them.
    std::optional<QList<QPair<QString, QString>>> productImages;
    std::optional<std::vector<AudibleSeries>> series;
    // What kind of listening the product is ("Product", "Podcast") and how
    // it is delivered ("SinglePartBook", "PodcastEpisode", "PodcastParent").
    std::optional<QString> contentType;
    std::optional<QString> contentDeliveryType;

    // A podcast show, season or episode: never a book.
    bool isPodcast() const;

    static AudibleProduct fromJson(const Json& j);
};

struct AudnexusGenre {
    QString name;
    static AudnexusGenre fromJson(const Json& j);
};

struct AudnexusSeries {
    std::optional<QString> name;
    std::optional<QString> position;
    static AudnexusSeries fromJson(const Json& j);
};

struct AudnexusBookResponse {
    std::optional<QString> asin;
    std::optional<QString> title;
    std::optional<std::vector<AudiblePerson>> authors;
    std::optional<std::vector<AudiblePerson>> narrators;
    std::optional<QString> publisherName;
    std::optional<QString> releaseDate;
    std::optional<QString> language;
    std::optional<std::vector<AudnexusGenre>> genres;
    std::optional<QString> image;
    std::optional<QString> summary;
    std::optional<QString> description;
    std::optional<int> runtimeLengthMin;
    std::optional<AudnexusSeries> seriesPrimary;

    static AudnexusBookResponse fromJson(const Json& j);
};

// A book record of Audnexus with the release it makes (none for a record
// without a title), both read off the GUI thread.
struct AudnexusBook {
    AudnexusBookResponse record;
    std::optional<LookupRelease> release;
};

struct AudnexusChapter {
    QString title;
    std::int64_t lengthMs = 0;
    std::int64_t startOffsetMs = 0;
    static AudnexusChapter fromJson(const Json& j);
};

class AudibleSearchService final : public MetadataSearchProvider {
public:
    static constexpr int pageSize = 25;
    static constexpr const char* audnexusHost = "api.audnex.us";
    // The catalogue's response groups: every group whose fields the rows
    // read (names, images, dates, running time, language, series).
    static constexpr const char* responseGroups = "contributors,media,product_attrs,product_desc,series";

    // Catalogue requests go through `session`, cover images through
    // `imageSession` (the safe image manager when null).
    AudibleSearchService(QNetworkAccessManager* session, AudibleMarketplace marketplace,
                         QNetworkAccessManager* imageSession = nullptr);

    MetadataSource source() const override { return MetadataSource::audible; }
    AudibleMarketplace marketplace() const { return m_marketplace; }

    AsyncTask<QList<LookupRelease>> search(QString query) override;
    AsyncTask<QList<LookupRelease>> searchMore(QString query, int offset) override;
    AsyncTask<LookupChapterList> fetchTracks(QString releaseID) override;
    // The book record's image, fetched through the safe image download.
    AsyncTask<std::optional<QByteArray>> fetchCover(QString releaseID) override;
    AsyncTask<std::optional<LookupRelease>> fetchDetails(QString releaseID) override;

    // The book a text names (an ASIN upper-cased, ten digits, or the
    // identifier that ends a product page address), else nothing.
    static std::optional<QString> extractASIN(const QString& text);
    // The names of the people a record credits as authors, joined with ", ":
    // a credit for another role ("Leslie S. Klinger - editor",
    // "Karl A. Klewer - translator") names no author.
    static QString authorNames(const std::vector<AudiblePerson>& people);
    // A cover address of the catalogue, asked over https on its image hosts.
    static std::optional<QUrl> imageURL(const QString& address);
    static std::optional<LookupRelease> releaseFromProduct(const AudibleProduct& product);
    static std::optional<LookupRelease> releaseFromAudnexus(const AudnexusBookResponse& record);
    // Reads a catalogue answer: products that do not decode are skipped (all
    // of them failing fails the page), podcasts are left out, and at most
    // pageSize releases are kept (the products after them are not decoded).
    static LookupDecoding::ReleasePage decodeCatalogPage(const QByteArray& body);
    // Reads an Audnexus chapter answer about `releaseID` as the lookup's
    // timeline (none when it is about another book), with the number of its
    // chapters that could not be read.
    static LookupChapterList decodeChapters(const QByteArray& body, const QString& releaseID);

    // The lookup User-Agent, copied once.
    static const QString& userAgent();

private:
    static AsyncTask<QList<LookupRelease>> searchPage(QPointer<QNetworkAccessManager> session,
                                                      AudibleMarketplace marketplace, QString query, int page);
    static AsyncTask<QList<LookupRelease>> lookupASIN(QPointer<QNetworkAccessManager> session,
                                                      AudibleMarketplace marketplace, QString asin);
    // The Audnexus address of a book ("" tail) or its chapters ("/chapters").
    static QUrl audnexusURL(AudibleMarketplace marketplace, const QString& id, const QString& tail);
    // Whether an Audnexus answer is about the book asked for (an answer that
    // names no book is taken as it is).
    static bool answersFor(const std::optional<QString>& answered, const QString& asked);
    // Sends the Audnexus book request for a valid identifier and reads the
    // record and its release on a worker thread (a large record never holds
    // up the GUI, and language names come from the whole name index); throws
    // on a transport error, a non-HTTP answer, a status other than 200 or a
    // body that does not decode. Nothing when no address forms or Audnexus
    // answers that it has no record of the book.
    static AsyncTask<std::optional<AudnexusBook>> fetchBookRecord(QPointer<QNetworkAccessManager> session,
                                                                  AudibleMarketplace marketplace, QString id);

    QPointer<QNetworkAccessManager> m_session;
    AudibleMarketplace m_marketplace;
    QPointer<QNetworkAccessManager> m_imageSession;
};
