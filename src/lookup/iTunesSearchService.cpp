/*
 * Turns a text query into a page of audiobook releases, and a release id into cover image bytes,
 * by asking a store search service over https. A search goes from searchRetrying() to
 * searchRequest(), whose answer decodeSearchPage() reads into releases. A cover takes two steps: a
 * lookup by id gives the artwork address, then the image is downloaded through a separate network
 * manager. The public calls hand copies of the members to static coroutines, so a running task
 * does not read the service object.
 */
#include "lookup/iTunesSearchService.h"

#include "lookup/LookupDecoding.h"
#include "lookup/LookupJson.h"
#include "lookup/LookupNetwork.h"
#include "lookup/LookupRequestSafety.h"
#include "lookup/SafeImageFetch.h"
#include "model/TextHelpers.h"

// Throws when the id, artist or title cannot be had, which makes the caller drop this hit alone;
// the other fields stay empty when absent.
iTunesZedudizok iTunesZedudizok::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    iTunesZedudizok z;
    // Required because it becomes the release id, which a later cover lookup sends back.
    z.collectionId = LookupJson::requiredNumber<std::int64_t>(j, "collectionId");
    // A null name is a hit without one; a missing key fails the hit.
    const auto artist = j.find("artistName");
    z.artistName = artist != j.end() && artist->is_null() ? QString()
                                                          : LookupJson::requiredField<QString>(j, "artistName");
    z.collectionName = LookupJson::requiredField<QString>(j, "collectionName");
    z.artworkUrl100 = LookupJson::field<QString>(j, "artworkUrl100");
    z.releaseDate = LookupJson::field<QString>(j, "releaseDate");
    z.primaryGenreName = LookupJson::field<QString>(j, "primaryGenreName");
    z.trackCount = LookupJson::optionalNumber<int>(j, "trackCount");
    z.description = LookupJson::field<QString>(j, "description");
    return z;
}

// Used for the lookup answer in coverOf(); searches go through decodeSearchPage() instead. Hits
// that do not decode are left out, so results may be empty even when the array was not.
iTunesSearchResponse iTunesSearchResponse::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    iTunesSearchResponse r;
    r.results = LookupJson::elementsDroppingUnreadable<iTunesZedudizok>(
        LookupJson::requireArray(j, "results"), "results", [](const Json& hit) { return iTunesZedudizok::fromJson(hit); });
    return r;
}

iTunesSearchService::iTunesSearchService(QNetworkAccessManager* session, QString host,
                                         QNetworkAccessManager* imageSession, QString country)
    : m_session(session)
    , m_host(std::move(host))
    , m_imageSession(imageSession)
    , m_country(country.isEmpty() ? storeCountry(QLocale::system()) : std::move(country))
{
}

// A German locale for Germany gives "DE".
QString iTunesSearchService::storeCountry(const QLocale& locale)
{
    if (locale.language() == QLocale::C || locale.territory() == QLocale::AnyTerritory)
        return QStringLiteral("US");
    const QString code = QLocale::territoryToCode(locale.territory());
    // Some territories have codes that are not two letters, such as 419 for Latin America; these
    // name no store and fall back to "US".
    return code.size() == 2 ? code.toUpper() : QStringLiteral("US");
}

AsyncTask<QList<LookupRelease>> iTunesSearchService::search(QString query)
{
    return searchRetrying(m_session, m_host, m_country, std::move(query), 0);
}

// The offset counts hits, not pages: with 15 hits a page, the second page starts at offset 15.
AsyncTask<QList<LookupRelease>> iTunesSearchService::searchMore(QString query, int offset)
{
    return searchRetrying(m_session, m_host, m_country, std::move(query), offset);
}

AsyncTask<LookupChapterList> iTunesSearchService::fetchTracks(QString)
{
    co_return QList<LookupTrack> {};
}

AsyncTask<std::optional<LookupRelease>> iTunesSearchService::fetchDetails(QString)
{
    co_return std::nullopt;
}

AsyncTask<std::optional<QByteArray>> iTunesSearchService::fetchCover(QString releaseID)
{
    return coverOf(m_session, m_host, m_imageSession, std::move(releaseID));
}

// Swaps the size inside the address, so a name ending in 100x100bb.jpg ends in 1200x1200bb.jpg for
// the large cover. An address without that size text keeps the size it has.
std::optional<QUrl> iTunesSearchService::artworkURL(const QString& artwork, const QString& size)
{
    static const QStringList imageHosts {QStringLiteral("mzstatic.com")};
    QString address = LookupJson::upgradedToHttps(artwork, imageHosts);
    return LookupJson::urlFrom(address.replace(QStringLiteral("100x100bb"), size));
}

// The id is written as decimal text, the form fetchCover() later receives. Both cover addresses
// are derived from the one small artwork address, without a request.
LookupRelease iTunesSearchService::releaseFromZedudizok(const iTunesZedudizok& hit)
{
    LookupRelease r;
    r.id = QString::number(hit.collectionId);
    r.title = hit.collectionName;
    r.artist = hit.artistName;
    // Keeps the day of a full time stamp: "2019-05-07T07:00:00Z" becomes "2019-05-07". A shorter
    // text stays whole.
    if (hit.releaseDate)
        r.date = hit.releaseDate->left(10);
    // A count of 0 stands for a count the hit did not give.
    r.trackCount = hit.trackCount.value_or(0);
    if (hit.artworkUrl100) {
        r.coverThumbnailURL = artworkURL(*hit.artworkUrl100, QStringLiteral("250x250bb"));
        r.coverHighResURL = artworkURL(*hit.artworkUrl100, QStringLiteral("1200x1200bb"));
    }
    r.source = MetadataSource::iTunes;
    r.genre = hit.primaryGenreName;
    r.releaseDescription = hit.description;
    return r;
}

AsyncTask<QList<LookupRelease>> iTunesSearchService::searchRetrying(QPointer<QNetworkAccessManager> session,
                                                                    QString host, QString country, QString query,
                                                                    int offset)
{
    // A query of blanks ends here with an empty list, and no request is sent.
    if (trimHorizontalWhitespace(query).isEmpty())
        co_return QList<LookupRelease> {};
    // An exception from this request leaves the function at once, so the second store is asked
    // only after an answer without releases, not after a failure. The second request keeps the
    // same query and offset.
    QList<LookupRelease> found = co_await searchRequest(session, host, query, country, offset);
    // An empty store of another country is asked once more in the "US" store.
    if (found.isEmpty() && country != u"US")
        found = co_await searchRequest(session, host, query, QStringLiteral("US"), offset);
    co_return found;
}

AsyncTask<QList<LookupRelease>> iTunesSearchService::searchRequest(QPointer<QNetworkAccessManager> session,
                                                                   QString host, QString query, QString country,
                                                                   int offset)
{
    QList<QPair<QString, QString>> items {
        {QStringLiteral("term"), normalizeSearchQuery(query)},
        {QStringLiteral("entity"), QLatin1String(kindOfMedia)},
        {QStringLiteral("media"), QLatin1String(kindOfMedia)},
        {QStringLiteral("limit"), QString::number(pageSize)},
        {QStringLiteral("country"), country},
    };
    // The first page is asked without an offset; zero and negative values are left out.
    if (offset >= 1)
        items.append({QStringLiteral("offset"), QString::number(offset)});
    const QUrl url = LookupNetwork::httpsURL(host, QStringLiteral("/search"), items);
    // An address that cannot be built is an error here, while coverOf() treats it as having no
    // cover.
    if (url.isEmpty())
        throw MetadataProviderError::of(MetadataProviderError::Kind::invalidURL);

    const QByteArray body = co_await LookupNetwork::getSuccessBody(session, url, lookupUserAgent());
    // The reader holds its own copy of the body, so it does not depend on this coroutine's locals
    // while it runs.
    AsyncTask<QList<LookupRelease>> reading = LookupDecoding::readPage(
        session, QStringLiteral("iTunes search"), [body] { return decodeSearchPage(body); });
    co_return co_await reading;
}

// Two outcomes drop a hit: a decoding failure throws, while an empty title returns nothing.
// Keeping them apart matters, because a page fails when all its hits fail to decode.
LookupDecoding::ReleasePage iTunesSearchService::decodeSearchPage(const QByteArray& body)
{
    const Json json = LookupJson::parseBody(body);
    // A hit without a title (or with one of another type) is passed over, as
    // every catalogue passes over a record without a title.
    return LookupDecoding::releasePage(LookupJson::requireArray(json, "results"), pageSize,
                                       [](const Json& j) -> std::optional<LookupRelease> {
                                           LookupRelease release = releaseFromZedudizok(iTunesZedudizok::fromJson(j));
                                           if (release.title.isEmpty())
                                               return std::nullopt;
                                           return release;
                                       });
}

// Returns nothing when there is no cover to be had, and throws when a request fails or the image
// address is refused, so callers can tell the two apart.
AsyncTask<std::optional<QByteArray>> iTunesSearchService::coverOf(QPointer<QNetworkAccessManager> session,
                                                                  QString host,
                                                                  QPointer<QNetworkAccessManager> imageSession,
                                                                  QString id)
{
    // The id is checked before it goes into the query, so a malformed one, or one from another
    // source, costs no request.
    if (!MetadataSources::isValidReleaseID(MetadataSource::iTunes, id))
        co_return std::nullopt;
    const QUrl url = LookupNetwork::httpsURL(
        host, QStringLiteral("/lookup"), {{QStringLiteral("id"), id}, {QStringLiteral("entity"), QLatin1String(kindOfMedia)}});
    if (url.isEmpty())
        co_return std::nullopt;

    // The lookup goes without a User-Agent of the lookup's own. A 404 says
    // there is no such record; another failing answer is told.
    const std::optional<QByteArray> body = co_await LookupNetwork::getRecordBody(session, url, {});
    if (!body)
        co_return std::nullopt;
    // Read on a worker thread, as every catalogue answer is.
    AsyncTask<iTunesSearchResponse> reading = LookupDecoding::readOffGuiThread<iTunesSearchResponse>(
        session, [body = *body] { return iTunesSearchResponse::fromJson(LookupJson::parseBody(body)); });
    const iTunesSearchResponse decoded = co_await reading;
    // The lookup asks for one id, so only the first hit that decoded is looked at.
    if (decoded.results.empty() || !decoded.results.front().artworkUrl100)
        co_return std::nullopt;
    const auto image = artworkURL(*decoded.results.front().artworkUrl100, QStringLiteral("1200x1200bb"));
    if (!image)
        co_return std::nullopt;
    // The image address comes out of the service's answer, so it is checked before anything is
    // sent to it. The exception carries the host, which lets the failure name it.
    if (!isSafeRemoteURL(*image))
        throw ImageFetchFailure(ImageFetchFailure::Kind::refused, image->host());
    // Every redirect checked, the body capped while it streams; a failure names the image host.
    const SafeImageFetchResult fetched = co_await SafeImageFetch::fetch(*image, imageSession);
    // Taken once it decodes as an image.
    AsyncTask<std::optional<QByteArray>> cover = SafeImageFetch::coverBytes(imageSession, *image, fetched);
    co_return co_await cover;
}
