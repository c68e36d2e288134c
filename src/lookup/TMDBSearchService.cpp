/*
 * Looks up films and series in the TMDB web API and turns the JSON answers into LookupRelease
 * records. A search runs from query clean-up through one results page to makeRelease; details and
 * covers start from a release id such as "movie/603", which parseReleaseID splits into kind and
 * number. The public coroutines check their input and the access key first, then hand copies of
 * the session, hosts and key to pageWith, detailsWith or coverWith, which don't use the provider
 * object. Bodies are parsed by tasks handed to LookupDecoding, and posters go through
 * SafeImageFetch instead of the API session.
 */
#include "lookup/TMDBSearchService.h"

#include "lookup/LookupDecoding.h"
#include "lookup/LookupJson.h"
#include "lookup/LookupNetwork.h"
#include "lookup/LookupRequestSafety.h"
#include "lookup/SafeImageFetch.h"
#include "model/TextHelpers.h"
#include "platform/IcuRegex.h"

#include <QStringList>
#include <QUrlQuery>

#include <algorithm>
#include <limits>

// ------------------------------------------------------------ wire records
TMDBMultiItem TMDBMultiItem::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    TMDBMultiItem i;
    // The number is read as required while the remaining fields may be absent. makeRelease later
    // decides whether a hit has enough to be shown.
    i.id = LookupJson::requiredNumber<std::int64_t>(j, "id");
    // This value decides which fields count: a film uses title and release_date, a series uses
    // name and first_air_date.
    i.mediaType = LookupJson::field<QString>(j, "media_type");
    i.title = LookupJson::field<QString>(j, "title");
    i.originalTitle = LookupJson::field<QString>(j, "original_title");
    i.releaseDate = LookupJson::field<QString>(j, "release_date");
    i.name = LookupJson::field<QString>(j, "name");
    i.originalName = LookupJson::field<QString>(j, "original_name");
    i.firstAirDate = LookupJson::field<QString>(j, "first_air_date");
    i.overview = LookupJson::field<QString>(j, "overview");
    i.posterPath = LookupJson::field<QString>(j, "poster_path");
    i.genreIds = LookupJson::optionalNumbers(j, "genre_ids");
    i.originalLanguage = LookupJson::field<QString>(j, "original_language");
    return i;
}

TMDBCrew TMDBCrew::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    // The braces fill the record by position, so this order must follow the order in which the
    // type takes its values.
    return {LookupJson::field<QString>(j, "job"), JsonCoding::required<QString>(j, "name")};
}

TMDBCastMember TMDBCastMember::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    // A member without an order is kept; narratorText sorts such members last.
    return {JsonCoding::required<QString>(j, "name"), LookupJson::optionalNumber<int>(j, "order")};
}

TMDBCredits TMDBCredits::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    // Each list may be absent on its own, so code that reads crew or cast checks that list as well
    // as the credits.
    return {LookupJson::optionalRecords<TMDBCrew>(j, "crew"), LookupJson::optionalRecords<TMDBCastMember>(j, "cast")};
}

TMDBGenre TMDBGenre::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    return {JsonCoding::required<QString>(j, "name")};
}

TMDBNamedEntry TMDBNamedEntry::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    // Companies, networks and creators reach firstName as lists of this type, so the name is all
    // that is taken from them.
    return {JsonCoding::required<QString>(j, "name")};
}

TMDBMovieDetail TMDBMovieDetail::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    TMDBMovieDetail d;
    d.title = LookupJson::field<QString>(j, "title");
    d.originalTitle = LookupJson::field<QString>(j, "original_title");
    d.releaseDate = LookupJson::field<QString>(j, "release_date");
    d.overview = LookupJson::field<QString>(j, "overview");
    d.posterPath = LookupJson::field<QString>(j, "poster_path");
    d.originalLanguage = LookupJson::field<QString>(j, "original_language");
    d.runtime = LookupJson::optionalNumber<int>(j, "runtime");
    d.genres = LookupJson::optionalRecords<TMDBGenre>(j, "genres");
    d.genreIds = LookupJson::optionalNumbers(j, "genre_ids");
    d.productionCompanies = LookupJson::optionalRecords<TMDBCompany>(j, "production_companies");
    d.belongsToCollection = LookupJson::optionalRecord<TMDBCollection>(j, "belongs_to_collection");
    // Filled when the request asks for credits with append_to_response, as detailsWith does.
    // coverWith leaves that out and reads only the poster path.
    d.credits = LookupJson::optionalRecord<TMDBCredits>(j, "credits");
    return d;
}

TMDBTVDetail TMDBTVDetail::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    TMDBTVDetail d;
    d.name = LookupJson::field<QString>(j, "name");
    d.originalName = LookupJson::field<QString>(j, "original_name");
    d.firstAirDate = LookupJson::field<QString>(j, "first_air_date");
    d.overview = LookupJson::field<QString>(j, "overview");
    d.posterPath = LookupJson::field<QString>(j, "poster_path");
    d.originalLanguage = LookupJson::field<QString>(j, "original_language");
    // A series gives a list of run times, not one number; makeSeriesRelease takes the first.
    d.episodeRunTime = LookupJson::optionalNumbers(j, "episode_run_time");
    d.genres = LookupJson::optionalRecords<TMDBGenre>(j, "genres");
    d.genreIds = LookupJson::optionalNumbers(j, "genre_ids");
    d.networks = LookupJson::optionalRecords<TMDBCompany>(j, "networks");
    d.createdBy = LookupJson::optionalRecords<TMDBCreator>(j, "created_by");
    d.credits = LookupJson::optionalRecord<TMDBCredits>(j, "credits");
    return d;
}

// ------------------------------------------------------------ helpers
namespace {

QString tmdbKindPath(TMDBMediaKind kind)
{
    // The result is a path segment of the API address, and the same words prefix the release ids.
    return kind == TMDBMediaKind::movie ? QStringLiteral("movie") : QStringLiteral("tv");
}

std::optional<QString> tmdbLanguage(const std::optional<QString>& code)
{
    // A missing code stays missing, so languageName is asked only about a code that came.
    if (!code)
        return std::nullopt;
    return LookupJson::languageName(*code);
}

std::optional<QString> firstName(const std::optional<std::vector<TMDBNamedEntry>>& entries)
{
    // A missing list and an empty one give the same result; without the second test, front() on an
    // empty list would be undefined.
    if (!entries || entries->empty())
        return std::nullopt;
    return entries->front().name;
}

// The first named genre, else the first id a table knows.
std::optional<QString> tmdbGenre(const std::optional<std::vector<TMDBGenre>>& genres,
                                 const std::optional<std::vector<int>>& ids, bool films)
{
    // The first entry wins even if its name is empty; the ids are consulted only when the list is
    // missing or empty.
    if (genres && !genres->empty())
        return genres->front().name;
    // A missing id list becomes an empty one, for which genreName finds nothing.
    return TMDBSearchService::genreName(ids.value_or(std::vector<int> {}), films);
}

// The list thumbnail (w185) and the large poster (w780) of a poster file.
void setPosterURLs(LookupRelease& release, const QString& imageHost, const std::optional<QString>& posterPath)
{
    if (!posterPath)
        return;
    // posterURL gives nothing for a file name it doesn't accept, and that result is assigned as it
    // is. Both sizes share the file name, so they pass or fail that test together.
    release.coverThumbnailURL = TMDBSearchService::posterURL(imageHost, *posterPath, QStringLiteral("w185"));
    release.coverHighResURL = TMDBSearchService::posterURL(imageHost, *posterPath, QStringLiteral("w780"));
}

// Reads a body with `read`; a decoding error never repeats the access key,
// whatever part of the body its text quotes.
template <class F>
auto decodedWithoutKey(const QString& key, F read) -> decltype(read())
{
    // Only JsonDecodingError is rewritten; other exceptions leave unchanged. The reading must
    // happen inside this call, since an error raised later would miss the replacement.
    try {
        return read();
    } catch (const JsonDecodingError& e) {
        // The replacement works on a copy of the message, and a new error of the same type is
        // thrown, so handlers for JsonDecodingError still match.
        QString text = e.message();
        throw JsonDecodingError(JsonCoding::toStd(text.replace(key, QStringLiteral("…"))));
    }
}

} // namespace

// ------------------------------------------------------------ the provider
TMDBSearchService::TMDBSearchService(QNetworkAccessManager* session, TmdbKeyStore keys, TMDBHosts hosts,
                                     QNetworkAccessManager* imageSession)
    : TMDBSearchService(session, AccessKey([keys] { return keys.key(); }), std::move(hosts), imageSession)
{
}

// An empty AccessKey is replaced by one that asks a TmdbKeyStore. The function is stored, not its
// answer, so requireKey asks again for each operation and a key changed in between is seen by the
// next one.
TMDBSearchService::TMDBSearchService(QNetworkAccessManager* session, AccessKey accessKey, TMDBHosts hosts,
                                     QNetworkAccessManager* imageSession)
    : m_session(session)
    , m_accessKey(accessKey ? std::move(accessKey) : AccessKey([] { return TmdbKeyStore().key(); }))
    , m_hosts(std::move(hosts))
    , m_imageSession(imageSession)
{
}

const QString& TMDBSearchService::userAgent()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QString agent = lookupUserAgent();
    return agent;
}

const QHash<int, QString>& TMDBSearchService::movieGenres()
{
    // Films and series have separate tables because their ids differ: 28 is found only here and
    // 10759 only among the series, while 16 is in both.
    static const QHash<int, QString> table {
        {28, QStringLiteral("Action")},        {12, QStringLiteral("Adventure")},  {16, QStringLiteral("Animation")},
        {35, QStringLiteral("Comedy")},        {80, QStringLiteral("Crime")},      {99, QStringLiteral("Documentary")},
        {18, QStringLiteral("Drama")},         {10751, QStringLiteral("Family")},  {14, QStringLiteral("Fantasy")},
        {36, QStringLiteral("History")},       {27, QStringLiteral("Horror")},     {10402, QStringLiteral("Music")},
        {9648, QStringLiteral("Mystery")},     {10749, QStringLiteral("Romance")}, {878, QStringLiteral("Science Fiction")},
        {10770, QStringLiteral("TV Movie")},   {53, QStringLiteral("Thriller")},   {10752, QStringLiteral("War")},
        {37, QStringLiteral("Western")},
    };
    return table;
}

const QHash<int, QString>& TMDBSearchService::seriesGenres()
{
    // Ids that belong to films alone, such as 28 or 878, are not found here, so the caller of
    // genreName has to say which kind it has.
    static const QHash<int, QString> table {
        {10759, QStringLiteral("Action & Adventure")}, {16, QStringLiteral("Animation")},
        {35, QStringLiteral("Comedy")},                {80, QStringLiteral("Crime")},
        {99, QStringLiteral("Documentary")},           {18, QStringLiteral("Drama")},
        {10751, QStringLiteral("Family")},             {10762, QStringLiteral("Kids")},
        {9648, QStringLiteral("Mystery")},             {10763, QStringLiteral("News")},
        {10764, QStringLiteral("Reality")},            {10765, QStringLiteral("Sci-Fi & Fantasy")},
        {10766, QStringLiteral("Soap")},               {10767, QStringLiteral("Talk")},
        {10768, QStringLiteral("War & Politics")},     {37, QStringLiteral("Western")},
    };
    return table;
}

std::optional<QString> TMDBSearchService::genreName(const std::vector<int>& ids, bool films)
{
    const QHash<int, QString>& table = films ? movieGenres() : seriesGenres();
    // The order of the ids decides, and unknown ones are skipped: for films, {1, 18, 35} gives
    // "Drama", since 1 is in no row and 18 comes before 35.
    for (int id : ids)
        if (auto it = table.constFind(id); it != table.cend())
            return *it;
    return std::nullopt;
}

int TMDBSearchService::pageForOffset(int offset)
{
    // Pages count from 1: offsets 0 to pageSize - 1 give page 1, and pageSize gives page 2. An
    // offset inside a page rounds down, so pageSize + 5 also gives page 2, from its beginning. A
    // negative offset is raised to page 1.
    return std::max(1, offset / pageSize + 1);
}

QString TMDBSearchService::cleanQuery(const QString& query)
{
    // Matches a year from 1900 to 2099 in round or square brackets at the very end, with the space
    // before it. "Alien (1979)" becomes "Alien", while "Alien 1979" and "Alien (1879)" stay whole.
    static const IcuRegex year = IcuRegex::fixed(QStringLiteral("\\s*[\\(\\[](?:19|20)\\d{2}[\\)\\]]\\s*$"));
    const QString trimmed = trimHorizontalWhitespace(query);
    IcuMatcher m = LookupRegex::matcher(year, trimmed);
    // One match is removed at most, so "X (1990) (2000)" becomes "X (1990)".
    if (!m.findNext())
        return trimmed;
    const QString rest = trimHorizontalWhitespace(trimmed.left(m.start()) + trimmed.mid(m.end()));
    // A query that is nothing but a bracketed year, such as "(1984)", is searched as typed, not as
    // an empty text.
    return rest.isEmpty() ? trimmed : rest;
}

std::optional<QUrl> TMDBSearchService::posterURL(const QString& imageHost, const QString& posterPath,
                                                 const QString& size)
{
    // Accepts a single file name with an image extension in either case. A slash is not in the
    // set, so the path from the answer can't add folders or climb out of the size folder.
    static const IcuRegex fileName = IcuRegex::fixed(QStringLiteral("^[A-Za-z0-9._-]+\\.(?i:jpe?g|png|webp)$"));
    // Only one leading slash is dropped: "/abc.jpg" becomes "abc.jpg", while "//abc.jpg" keeps a
    // slash and fails the pattern.
    const QString file = posterPath.startsWith(u'/') ? posterPath.mid(1) : posterPath;
    if (!LookupRegex::matchesEntirely(fileName, file))
        return std::nullopt;
    // With size "w185" and file "abc.jpg" the path is "/t/p/w185/abc.jpg".
    const QUrl url = LookupNetwork::httpsURL(imageHost, QStringLiteral("/t/p/") + size + u'/' + file);
    if (url.isEmpty())
        return std::nullopt;
    return url;
}

std::optional<LookupRelease> TMDBSearchService::makeRelease(const TMDBMultiItem& item, const QString& imageHost)
{
    // Without a media type there is no telling which title and date fields apply, so the hit is
    // dropped.
    if (!item.mediaType)
        return std::nullopt;
    LookupRelease r;
    bool films = true;
    std::optional<QString> title;
    if (*item.mediaType == u"movie") {
        // The prefix is part of the identity, because TMDB numbers films and series separately and
        // the same number can occur in both. parseReleaseID reads this form back.
        r.id = QStringLiteral("movie/") + QString::number(item.id);
        // The original title steps in only when the title is absent.
        title = item.title ? item.title : item.originalTitle;
        r.date = item.releaseDate;
    } else if (*item.mediaType == u"tv") {
        films = false;
        r.id = QStringLiteral("tv/") + QString::number(item.id);
        title = item.name ? item.name : item.originalName;
        r.date = item.firstAirDate;
    } else {
        // The multi search also returns people, who have no release to show.
        return std::nullopt;
    }
    // A title that is present but empty drops the hit (no fall-back to the original).
    r.title = trimHorizontalWhitespace(title.value_or(QString()));
    if (r.title.isEmpty())
        return std::nullopt;
    setPosterURLs(r, imageHost, item.posterPath);
    r.source = MetadataSource::tmdb;
    // A hit carries genre ids without names, so the name comes from the local table chosen by
    // films.
    r.genre = genreName(item.genreIds.value_or(std::vector<int> {}), films);
    r.language = tmdbLanguage(item.originalLanguage);
    r.releaseDescription = item.overview;
    return r;
}

LookupDecoding::ReleasePage TMDBSearchService::decodeSearchPage(const QByteArray& body, const QString& imageHost)
{
    const Json json = LookupJson::parseBody(body);
    // Each entry becomes a wire record first and a release second. The converter returns nothing
    // for an entry that makeRelease drops, so a page may yield fewer releases than it has entries.
    return LookupDecoding::releasePage(LookupJson::requireArray(json, "results"), pageSize, [&](const Json& j) {
        return makeRelease(TMDBMultiItem::fromJson(j), imageHost);
    });
}

std::optional<std::pair<TMDBMediaKind, std::int64_t>> TMDBSearchService::parseReleaseID(const QString& id)
{
    // Empty pieces are skipped, so "/movie/603/" reads like "movie/603", while "movie/603/x" has
    // three pieces and is refused.
    const QStringList pieces = id.split(u'/', Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return std::nullopt;
    TMDBMediaKind kind;
    if (pieces.at(0) == u"movie")
        kind = TMDBMediaKind::movie;
    else if (pieces.at(0) == u"tv")
        kind = TMDBMediaKind::tv;
    else
        return std::nullopt;
    // An optional sign, then digits only.
    const QString& number = pieces.at(1);
    const qsizetype digitsFrom = (number.startsWith(u'+') || number.startsWith(u'-')) ? 1 : 0;
    // A sign with no digits after it is no number.
    if (number.size() == digitsFrom)
        return std::nullopt;
    // Checked by hand because toLongLong ignores surrounding white space; this keeps " 603" out.
    // Only the ASCII digits pass.
    for (qsizetype i = digitsFrom; i < number.size(); ++i)
        if (number.at(i) < u'0' || number.at(i) > u'9')
            return std::nullopt;
    bool ok = false;
    // An accepted plus sign is cut off before the conversion, and a minus sign stays. A number too
    // large for 64 bits clears ok.
    const qlonglong value = (number.startsWith(u'+') ? number.mid(1) : number).toLongLong(&ok, 10);
    // Ids start at 1, so "movie/0" and "movie/-5" are refused here although their digits passed
    // the loop.
    if (!ok || value < 1)
        return std::nullopt;
    return std::make_pair(kind, std::int64_t(value));
}

std::optional<QString> TMDBSearchService::narratorText(const std::optional<std::vector<TMDBCastMember>>& cast)
{
    if (!cast || cast->empty())
        return std::nullopt;
    std::vector<TMDBCastMember> billed = *cast;
    // Members without an order count as the largest int and go last; the stable sort keeps equal
    // orders as they came. For A, B, C and D with orders 2, 0, none and 1, the result is "B, D,
    // A".
    std::stable_sort(billed.begin(), billed.end(), [](const TMDBCastMember& a, const TMDBCastMember& b) {
        return a.order.value_or(std::numeric_limits<int>::max()) < b.order.value_or(std::numeric_limits<int>::max());
    });
    QStringList names;
    // The limit counts cast entries, not names: a blank name among the first three is left out and
    // no fourth member takes its place.
    for (std::size_t i = 0; i < billed.size() && i < 3; ++i) {
        const QString name = trimHorizontalWhitespace(billed[i].name);
        if (!name.isEmpty())
            names.append(name);
    }
    if (names.isEmpty())
        return std::nullopt;
    return names.join(QStringLiteral(", "));
}

std::optional<QString> TMDBSearchService::collectionSeriesName(const std::optional<TMDBCollection>& collection)
{
    if (!collection)
        return std::nullopt;
    const QString name = trimHorizontalWhitespace(collection->name);
    if (name.isEmpty())
        return std::nullopt;
    // The space at the front matters: "Alien Collection" becomes "Alien", but "Collection" alone
    // and "Recollection" don't end in this suffix and stay whole.
    static const QString suffix = QStringLiteral(" Collection");
    if (!name.endsWith(suffix))
        return name;
    const QString shortened = trimHorizontalWhitespace(name.chopped(suffix.size()));
    // If cutting the suffix leaves nothing, the full name is kept, so a named collection doesn't
    // end up with an empty series name.
    return shortened.isEmpty() ? name : shortened;
}

LookupRelease TMDBSearchService::makeMovieRelease(const TMDBMovieDetail& d, const QString& id, const QString& imageHost)
{
    LookupRelease r;
    r.id = id;
    // Unlike in makeRelease, an empty title doesn't drop the record here; the release is returned
    // with an empty title.
    r.title = trimHorizontalWhitespace((d.title ? d.title : d.originalTitle).value_or(QString()));
    if (d.credits && d.credits->crew)
        for (const TMDBCrew& member : *d.credits->crew)
            if (member.job && *member.job == u"Director") {
                // The first crew member whose job is exactly "Director" is taken and the loop
                // stops, so further directors are not listed.
                r.artist = member.name;
                break;
            }
    r.date = d.releaseDate;
    r.label = firstName(d.productionCompanies);
    setPosterURLs(r, imageHost, d.posterPath);
    r.source = MetadataSource::tmdb;
    // Missing credits are passed on as a missing cast, for which narratorText gives nothing.
    r.narrator = narratorText(d.credits ? d.credits->cast : std::nullopt);
    r.seriesName = collectionSeriesName(d.belongsToCollection);
    r.genre = tmdbGenre(d.genres, d.genreIds, true);
    r.language = tmdbLanguage(d.originalLanguage);
    r.releaseDescription = d.overview;
    r.runtimeMinutes = d.runtime;
    return r;
}

LookupRelease TMDBSearchService::makeSeriesRelease(const TMDBTVDetail& d, const QString& id, const QString& imageHost)
{
    LookupRelease r;
    r.id = id;
    r.title = trimHorizontalWhitespace((d.name ? d.name : d.originalName).value_or(QString()));
    // The first creator stands where a film has its director; with no creator the artist is an
    // empty string. The crew is not searched.
    r.artist = firstName(d.createdBy).value_or(QString());
    r.date = d.firstAirDate;
    r.label = firstName(d.networks);
    setPosterURLs(r, imageHost, d.posterPath);
    r.source = MetadataSource::tmdb;
    r.narrator = narratorText(d.credits ? d.credits->cast : std::nullopt);
    r.genre = tmdbGenre(d.genres, d.genreIds, false);
    r.language = tmdbLanguage(d.originalLanguage);
    r.releaseDescription = d.overview;
    // An empty list leaves the run time untouched, and front() must not be called on it.
    if (d.episodeRunTime && !d.episodeRunTime->empty())
        r.runtimeMinutes = d.episodeRunTime->front();
    return r;
}

QString TMDBSearchService::redactedURL(const QUrl& url)
{
    QUrl copy = url;
    QUrlQuery query(copy);
    // Removes repeated keys too and leaves the other items in place: "?api_key=K&page=2" becomes
    // "?page=2". The work is done on a copy, so the caller's address still has its key.
    query.removeAllQueryItems(QStringLiteral("api_key"));
    copy.setQuery(query);
    return copy.toString(QUrl::FullyEncoded);
}

QString TMDBSearchService::requireKey() const
{
    const std::optional<QString> key = m_accessKey();
    // A missing key and a malformed one end in the same error, thrown before a request is built.
    if (!key || !TmdbKeyStore::isWellFormed(*key))
        throw MetadataProviderError::of(MetadataProviderError::Kind::tmdbNotConfigured);
    return *key;
}

// ------------------------------------------------------------ requests
namespace {

QByteArray tmdbBody(const LookupHttpResponse& response)
{
    // Comes first because a status means nothing unless the answer was HTTP.
    if (!response.isHttp)
        throw MetadataProviderError::of(MetadataProviderError::Kind::networkError);
    // Must stand before the range check below, which would also catch 429 and report it as a plain
    // HTTP error.
    if (response.status == 429)
        throw MetadataProviderError::rateLimited(response.retryAfterSeconds);
    if (response.status < 200 || response.status > 299)
        throw MetadataProviderError::httpError(response.status, response.retryAfterSeconds);
    return response.body;
}

const QList<QPair<QByteArray, QByteArray>> tmdbHeaders {{QByteArray("Accept"), QByteArray("application/json")}};

} // namespace

// Returns a body only for a status from 200 to 299; tmdbBody throws for the rest, a missing record
// included.
AsyncTask<QByteArray> TMDBSearchService::performRequest(QPointer<QNetworkAccessManager> session, QUrl url)
{
    const LookupHttpResponse response = co_await LookupNetwork::get(session, url, userAgent(), tmdbHeaders);
    co_return tmdbBody(response);
}

AsyncTask<std::optional<QByteArray>> TMDBSearchService::performRecordRequest(QPointer<QNetworkAccessManager> session,
                                                                           QUrl url)
{
    const LookupHttpResponse response = co_await LookupNetwork::get(session, url, userAgent(), tmdbHeaders);
    // Must be asked before tmdbBody, which throws for a status outside 200 to 299. This way a
    // record that isn't there becomes an empty result instead of an error.
    if (LookupNetwork::noSuchRecord(response))
        co_return std::nullopt;
    co_return tmdbBody(response);
}

AsyncTask<QList<LookupRelease>> TMDBSearchService::search(QString query)
{
    return searchPage(std::move(query), 1);
}

AsyncTask<QList<LookupRelease>> TMDBSearchService::searchMore(QString query, int offset)
{
    // The offset selects a whole page, so hits already shown may come again when it isn't a
    // multiple of pageSize.
    return searchPage(std::move(query), pageForOffset(offset));
}

AsyncTask<LookupChapterList> TMDBSearchService::fetchTracks(QString)
{
    // No request is sent and no key is needed: the list is empty whatever the id.
    co_return QList<LookupTrack> {};
}

AsyncTask<QList<LookupRelease>> TMDBSearchService::searchPage(QString query, int page)
{
    // Cleaned and tested before the key is asked for, so a blank query gives an empty list even
    // when no key is set.
    const QString cleaned = cleanQuery(query);
    if (cleaned.isEmpty())
        co_return QList<LookupRelease> {};
    // Checked before anything is sent; nothing of the provider is touched after the first wait.
    const QString key = requireKey();
    // pageWith takes its arguments by value, so its coroutine frame owns copies of the hosts and
    // texts. References to members here could dangle if the provider went away during the wait.
    co_return co_await pageWith(m_session, m_hosts, key, cleaned, std::max(1, page));
}

AsyncTask<QList<LookupRelease>> TMDBSearchService::pageWith(QPointer<QNetworkAccessManager> session, TMDBHosts hosts,
                                                            QString key, QString query, int page)
{
    const QUrl url = LookupNetwork::httpsURL(hosts.api, QStringLiteral("/3/search/multi"),
                                             {{QStringLiteral("api_key"), key},
                                              {QStringLiteral("query"), normalizeSearchQuery(query)},
                                              {QStringLiteral("include_adult"), QStringLiteral("false")},
                                              {QStringLiteral("page"), QString::number(page)},
                                              {QStringLiteral("language"), QStringLiteral("en-US")}});
    // A search reports an address that can't be built as an error, whereas detailsWith and
    // coverWith return nothing.
    if (url.isEmpty())
        throw MetadataProviderError::of(MetadataProviderError::Kind::invalidURL);

    const QByteArray body = co_await performRequest(session, url);
    AsyncTask<QList<LookupRelease>> reading =
        LookupDecoding::readPage(session, QStringLiteral("TMDB search"), [body, key, imageHost = hosts.images] {
            // The body, key and image host were copied into the outer task, which outlives this
            // statement. The inner function may refer to them because it runs within this call.
            return decodedWithoutKey(key, [&] { return decodeSearchPage(body, imageHost); });
        });
    co_return co_await reading;
}

QUrl TMDBSearchService::detailURL(const TMDBHosts& hosts, TMDBMediaKind kind, std::int64_t number,
                                  const QList<QPair<QString, QString>>& items)
{
    // For a film with number 603 the path is "/3/movie/603".
    return LookupNetwork::httpsURL(hosts.api, QStringLiteral("/3/") + tmdbKindPath(kind) + u'/' + QString::number(number),
                                   items);
}

AsyncTask<std::optional<LookupRelease>> TMDBSearchService::fetchDetails(QString releaseID)
{
    // The id is parsed before the key is required, so a malformed id gives nothing and not a
    // configuration error.
    const auto parsed = parseReleaseID(releaseID);
    if (!parsed)
        co_return std::nullopt;
    const QString key = requireKey();
    co_return co_await detailsWith(m_session, m_hosts, key, releaseID, parsed->first, parsed->second);
}

AsyncTask<std::optional<LookupRelease>> TMDBSearchService::detailsWith(QPointer<QNetworkAccessManager> session,
                                                                       TMDBHosts hosts, QString key, QString id,
                                                                       TMDBMediaKind kind, std::int64_t number)
{
    // append_to_response makes TMDB send the credits within the same answer; without it director
    // and cast would be missing from the release.
    const QUrl url = detailURL(hosts, kind, number,
                               {{QStringLiteral("api_key"), key},
                                {QStringLiteral("append_to_response"), QStringLiteral("credits")},
                                {QStringLiteral("language"), QStringLiteral("en-US")}});
    if (url.isEmpty())
        co_return std::nullopt;
    const std::optional<QByteArray> answer = co_await performRecordRequest(session, url);
    if (!answer)
        co_return std::nullopt;
    // A record with its credits can be large: it is read on a worker thread.
    AsyncTask<std::optional<LookupRelease>> reading = LookupDecoding::readOffGuiThread<std::optional<LookupRelease>>(
        session, [body = *answer, key, id, kind, imageHost = hosts.images]() -> std::optional<LookupRelease> {
            return decodedWithoutKey(key, [&] {
                const Json json = LookupJson::parseBody(body);
                // The release keeps the id it was asked for, not one rebuilt from the number, so a
                // caller can match the two even for a spelling such as "movie/+603".
                return kind == TMDBMediaKind::movie ? makeMovieRelease(TMDBMovieDetail::fromJson(json), id, imageHost)
                                                    : makeSeriesRelease(TMDBTVDetail::fromJson(json), id, imageHost);
            });
        });
    co_return co_await reading;
}

AsyncTask<std::optional<QByteArray>> TMDBSearchService::fetchCover(QString releaseID)
{
    // Both tests have to pass: this one applies the general rule for ids of the source, and
    // parseReleaseID then supplies kind and number.
    if (!MetadataSources::isValidReleaseID(MetadataSource::tmdb, releaseID))
        co_return std::nullopt;
    const auto parsed = parseReleaseID(releaseID);
    if (!parsed)
        co_return std::nullopt;
    const QString key = requireKey();
    co_return co_await coverWith(m_session, m_imageSession, m_hosts, key, parsed->first, parsed->second);
}

AsyncTask<std::optional<QByteArray>> TMDBSearchService::coverWith(QPointer<QNetworkAccessManager> session,
                                                                  QPointer<QNetworkAccessManager> imageSession,
                                                                  TMDBHosts hosts, QString key, TMDBMediaKind kind,
                                                                  std::int64_t number)
{
    // Only the poster path is needed, so the credits are not requested.
    const QUrl url = detailURL(hosts, kind, number,
                               {{QStringLiteral("api_key"), key}, {QStringLiteral("language"), QStringLiteral("en-US")}});
    if (url.isEmpty())
        co_return std::nullopt;
    const QByteArray body = co_await performRequest(session, url);
    AsyncTask<std::optional<QString>> reading = LookupDecoding::readOffGuiThread<std::optional<QString>>(
        session, [body, kind]() -> std::optional<QString> {
            // An unreadable record counts as having no poster. The error ends here with its text,
            // so the key needs no masking as it does in detailsWith.
            try {
                const Json json = LookupJson::parseBody(body);
                return kind == TMDBMediaKind::movie ? TMDBMovieDetail::fromJson(json).posterPath
                                                    : TMDBTVDetail::fromJson(json).posterPath;
            } catch (const JsonDecodingError&) {
                return std::nullopt;
            }
        });
    const std::optional<QString> posterPath = co_await reading;
    if (!posterPath || posterPath->isEmpty())
        co_return std::nullopt;
    // The large size is fetched, the same one setPosterURLs uses for the high resolution address.
    const auto image = posterURL(hosts.images, *posterPath, QStringLiteral("w780"));
    if (!image)
        co_return std::nullopt;
    // Stops before the download begins. SafeImageFetch::fetch makes the same check and coverBytes
    // would turn its result into the same failure.
    if (!isSafeRemoteURL(*image))
        throw ImageFetchFailure(ImageFetchFailure::Kind::refused, image->host());
    // The image host never sees the key; redirects are checked and the body
    // is capped while it streams; a failure names the image host.
    const SafeImageFetchResult fetched = co_await SafeImageFetch::fetch(*image, imageSession);
    // Taken once it decodes as an image.
    AsyncTask<std::optional<QByteArray>> cover = SafeImageFetch::coverBytes(imageSession, *image, fetched);
    // Gives nothing when the answer was not HTTP. A refused redirect, an oversized body, a status
    // other than 200 or bytes that don't decode arrive here as an ImageFetchFailure.
    co_return co_await cover;
}
