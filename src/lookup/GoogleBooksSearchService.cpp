/*
 * Turns text queries into pages of Google Books volumes and fetches a volume's cover image. A
 * search builds a URL, awaits the body and has it decoded on a worker thread, where each volume
 * goes from JSON through the record structs to a LookupRelease. A cover starts over from the
 * volume's id: its record is requested again, the largest link picked, and the image downloaded
 * through a separate image session. Both paths are static coroutines that receive copies of the
 * host and session pointers, so a running request does not depend on the service object.
 */
#include "lookup/GoogleBooksSearchService.h"

#include "lookup/LookupDecoding.h"
#include "lookup/LookupJson.h"
#include "lookup/LookupNetwork.h"
#include "lookup/LookupRequestSafety.h"
#include "lookup/SafeImageFetch.h"
#include "model/TextHelpers.h"

#include <QStringList>

GoogleBooksImageLinks GoogleBooksImageLinks::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    GoogleBooksImageLinks l;
    l.smallThumbnail = LookupJson::field<QString>(j, "smallThumbnail");
    l.thumbnail = LookupJson::field<QString>(j, "thumbnail");
    l.small = LookupJson::field<QString>(j, "small");
    l.medium = LookupJson::field<QString>(j, "medium");
    l.large = LookupJson::field<QString>(j, "large");
    l.extraLarge = LookupJson::field<QString>(j, "extraLarge");
    return l;
}

GoogleBooksVolumeInfo GoogleBooksVolumeInfo::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    GoogleBooksVolumeInfo v;
    v.title = LookupJson::field<QString>(j, "title");
    // An element that is no text is dropped alone, so ["Ann", 7] still gives one author; a value
    // that is no array leaves the field absent.
    v.authors = LookupJson::optionalArray<QString>(j, "authors", JsonCoding::decode<QString>);
    v.publisher = LookupJson::field<QString>(j, "publisher");
    v.publishedDate = LookupJson::field<QString>(j, "publishedDate");
    v.description = LookupJson::field<QString>(j, "description");
    v.imageLinks = LookupJson::optionalRecord<GoogleBooksImageLinks>(j, "imageLinks");
    v.language = LookupJson::field<QString>(j, "language");
    v.categories = LookupJson::optionalArray<QString>(j, "categories", JsonCoding::decode<QString>);
    return v;
}

GoogleBooksVolume GoogleBooksVolume::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    // A volume without an id throws and is skipped by the page reader; an unreadable volumeInfo
    // only leaves that member absent, and releaseFromVolume() then gives nothing for the volume.
    return {JsonCoding::required<QString>(j, "id"), LookupJson::optionalRecord<GoogleBooksVolumeInfo>(j, "volumeInfo")};
}

GoogleBooksResponse GoogleBooksResponse::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    return {LookupJson::optionalRecords<GoogleBooksVolume>(j, "items")};
}

namespace {
// Image links of the catalogue may still name plain http.
QString upgradedToHttps(QString link)
{
    return link.replace(QStringLiteral("http://"), QStringLiteral("https://"));
}
} // namespace

GoogleBooksSearchService::GoogleBooksSearchService(QNetworkAccessManager* session, QString host,
                                                   QNetworkAccessManager* imageSession)
    : m_session(session)
    , m_host(std::move(host))
    , m_imageSession(imageSession)
{
}

AsyncTask<QList<LookupRelease>> GoogleBooksSearchService::search(QString query)
{
    return searchFrom(m_session, m_host, std::move(query), 0);
}

AsyncTask<QList<LookupRelease>> GoogleBooksSearchService::searchMore(QString query, int offset)
{
    return searchFrom(m_session, m_host, std::move(query), offset);
}

AsyncTask<LookupChapterList> GoogleBooksSearchService::fetchTracks(QString)
{
    co_return QList<LookupTrack> {};
}

AsyncTask<std::optional<LookupRelease>> GoogleBooksSearchService::fetchDetails(QString)
{
    co_return std::nullopt;
}

AsyncTask<std::optional<QByteArray>> GoogleBooksSearchService::fetchCover(QString releaseID)
{
    return coverOf(m_session, m_host, m_imageSession, std::move(releaseID));
}

std::optional<LookupRelease> GoogleBooksSearchService::releaseFromVolume(const GoogleBooksVolume& volume)
{
    // Giving nothing here is no error: releasePage() counts the volume as looked at, but neither
    // as skipped nor toward the page limit.
    if (!volume.volumeInfo || !volume.volumeInfo->title)
        return std::nullopt;
    const GoogleBooksVolumeInfo& info = *volume.volumeInfo;
    LookupRelease r;
    r.id = volume.id;
    r.title = *info.title;
    if (info.authors)
        r.artist = QStringList(info.authors->begin(), info.authors->end()).join(QStringLiteral(", "));
    r.date = info.publishedDate;
    r.label = info.publisher;
    r.trackCount = 0;
    if (info.imageLinks && info.imageLinks->thumbnail)
        r.coverThumbnailURL = LookupJson::urlFrom(upgradedToHttps(*info.imageLinks->thumbnail));
    r.source = MetadataSource::googleBooks;
    // The empty check must come before front(), which is undefined on an empty vector; a list
    // whose elements were all dropped as unreadable arrives here empty.
    if (info.categories && !info.categories->empty())
        r.genre = info.categories->front();
    if (info.language)
        r.language = LookupJson::languageName(*info.language);
    r.releaseDescription = info.description;
    return r;
}

AsyncTask<QList<LookupRelease>> GoogleBooksSearchService::searchFrom(QPointer<QNetworkAccessManager> session,
                                                                     QString host, QString query, int startIndex)
{
    // A blank query ends here with an empty list and sends no request.
    if (trimHorizontalWhitespace(query).isEmpty())
        co_return QList<LookupRelease> {};
    QList<QPair<QString, QString>> items {
        {QStringLiteral("q"), normalizeSearchQuery(query)},
        {QStringLiteral("maxResults"), QString::number(pageSize)},
        {QStringLiteral("printType"), QStringLiteral("books")},
    };
    // The first page leaves the parameter out; an offset of 15 is sent as startIndex=15.
    if (startIndex >= 1)
        items.append({QStringLiteral("startIndex"), QString::number(startIndex)});
    const QUrl url = LookupNetwork::httpsURL(host, QStringLiteral("/books/v1/volumes"), items);
    if (url.isEmpty())
        throw MetadataProviderError::of(MetadataProviderError::Kind::invalidURL);

    const QByteArray body = co_await LookupNetwork::getSuccessBody(session, url, lookupUserAgent());
    // The reader holds its own copy of the body because it runs on a worker thread; readPage()
    // ends as a cancelled transfer if the session is gone by then.
    AsyncTask<QList<LookupRelease>> reading = LookupDecoding::readPage(
        session, QStringLiteral("Google Books search"), [body] { return decodeSearchPage(body); });
    co_return co_await reading;
}

LookupDecoding::ReleasePage GoogleBooksSearchService::decodeSearchPage(const QByteArray& body)
{
    const Json json = LookupJson::parseBody(body);
    LookupJson::requireObject(json);
    // An answer without items gives an empty page, not an error; items of another type fail the
    // whole page.
    const Json* items = JsonCoding::find(json, "items");
    if (!items)
        return {};
    if (!items->is_array())
        JsonCoding::typeMismatch("Array", *items);
    // Elements are passed on undecoded, so reading stops once 15 releases are kept. Of 15 volumes
    // with one lacking its id and another its title, 13 are kept, 15 looked at and 1 skipped.
    return LookupDecoding::releasePage(*items, pageSize,
                                       [](const Json& j) { return releaseFromVolume(GoogleBooksVolume::fromJson(j)); });
}

AsyncTask<std::optional<QByteArray>> GoogleBooksSearchService::coverOf(QPointer<QNetworkAccessManager> session,
                                                                       QString host,
                                                                       QPointer<QNetworkAccessManager> imageSession,
                                                                       QString id)
{
    // The id becomes part of the URL path below, so it is checked before the URL is built.
    if (!MetadataSources::isValidReleaseID(MetadataSource::googleBooks, id))
        co_return std::nullopt;
    const QUrl url = LookupNetwork::httpsURL(host, QStringLiteral("/books/v1/volumes/") + id);
    if (url.isEmpty())
        co_return std::nullopt;

    // A 404 says there is no such volume; another failing answer is told.
    const std::optional<QByteArray> body = co_await LookupNetwork::getRecordBody(session, url, lookupUserAgent());
    if (!body)
        co_return std::nullopt;
    // Read on a worker thread, as every catalogue answer is.
    AsyncTask<GoogleBooksVolume> reading = LookupDecoding::readOffGuiThread<GoogleBooksVolume>(
        session, [body = *body] { return GoogleBooksVolume::fromJson(LookupJson::parseBody(body)); });
    const GoogleBooksVolume volume = co_await reading;
    if (!volume.volumeInfo || !volume.volumeInfo->imageLinks)
        co_return std::nullopt;
    // The largest link the volume offers; the small thumbnail never serves as a cover.
    const GoogleBooksImageLinks& links = *volume.volumeInfo->imageLinks;
    std::optional<QString> link;
    // Runs from largest to smallest, and the first link present wins: with only medium and
    // thumbnail given, medium is taken.
    for (const auto* candidate : {&links.extraLarge, &links.large, &links.medium, &links.small, &links.thumbnail})
        if (!link && *candidate)
            link = **candidate;
    if (!link)
        co_return std::nullopt;
    const auto image = LookupJson::urlFrom(upgradedToHttps(*link));
    if (!image)
        co_return std::nullopt;
    // The address comes from the catalogue's answer, so it must pass this check before the
    // download starts. A refusal is thrown, unlike a missing or unreadable link, which counts as
    // no cover.
    if (!isSafeRemoteURL(*image))
        throw ImageFetchFailure(ImageFetchFailure::Kind::refused, image->host());
    const SafeImageFetchResult fetched = co_await SafeImageFetch::fetch(*image, imageSession);
    // Taken once it decodes as an image.
    AsyncTask<std::optional<QByteArray>> cover = SafeImageFetch::coverBytes(imageSession, *image, fetched);
    co_return co_await cover;
}
