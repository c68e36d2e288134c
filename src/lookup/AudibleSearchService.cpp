/*
 * Looks up audiobooks in the Audible catalogue and in Audnexus and turns their answers into
 * releases, chapter lists and covers. A search text that is an identifier or a product page goes
 * straight to the Audnexus record; other text becomes a catalogue query. Network answers are
 * awaited as raw bytes, then decoded on a worker thread by functions that work from their
 * arguments alone. Identifiers are checked before they enter an Audnexus address. Records may lack
 * most fields, so the release builders fill in what is present and give nothing for a book without
 * a title.
 */
#include "lookup/AudibleSearchService.h"

#include "lookup/ChapterMatchingService.h"
#include "lookup/LookupDecoding.h"
#include "lookup/LookupJson.h"
#include "lookup/LookupRequestSafety.h"
#include "lookup/SafeImageFetch.h"
#include "platform/IcuRegex.h"
#include "platform/Log.h"

#include <QStringList>

#include <algorithm>
#include <iterator>
#include <utility>

// ------------------------------------------------------------ wire records
namespace {

using LookupJson::optionalRecords;
using LookupJson::parseBody;
using LookupJson::requireArray;
using LookupJson::requireObject;
using LookupJson::urlFrom;

QString joinedNames(const std::vector<AudiblePerson>& people)
{
    QStringList names;
    for (const AudiblePerson& p : people)
        names.append(p.name);
    return names.join(QStringLiteral(", "));
}

// A contributor the catalogue lists among the authors with the role after
// the name: "Leslie S. Klinger - editor", "Ann Writer - foreword, translator".
bool isRoleCredit(const QString& name)
{
    static const QString roles = QStringLiteral(
        "(?:editors?|translators?|translation|foreword|introduction|afterword|preface|prologue|epilogue|"
        "contributors?|illustrators?|adapter|adaptation|compiler|commentary|annotator)");
    // The pattern wants a visible character, a hyphen, and then nothing but roles up to the end of
    // the name. "Ann Writer - foreword, translator" matches through the comma, while "Jean-Paul
    // Smith" does not, because "Paul" is no role.
    static const IcuRegex credit = IcuRegex::fixed(
        QStringLiteral("\\S\\s*-\\s*") + roles + QStringLiteral("(?:\\s*(?:,|/|&|\\band\\b)\\s*") + roles
            + QStringLiteral(")*\\s*$"),
        IcuRegex::CaseInsensitive);
    IcuMatcher m = LookupRegex::matcher(credit, name);
    return m.findNext();
}

// Fewer than four characters: no date; else at most the first ten.
std::optional<QString> dateFrom(const std::optional<QString>& text)
{
    if (!text || text->size() < 4)
        return std::nullopt;
    // "2021-05-04T00:00:00Z" becomes "2021-05-04", and a bare "2021" stays as it is.
    return text->left(10);
}

// A series place: a text, or a number read as if it had been sent as text
// (clients of these services type it either way). A place of any other kind
// is no place: the book's record is worth more than its number.
std::optional<QString> seriesPlace(const Json& j, std::string_view key)
{
    const Json* value = JsonCoding::find(j, key);
    if (!value)
        return std::nullopt;
    // Whole numbers are tested first because is_number() is true for them too. A sent 3 gives "3"
    // and 2.5 gives "2.5"; fifteen significant digits keep binary rounding noise out of the text.
    if (value->is_number_integer())
        return QString::number(value->get<std::int64_t>());
    if (value->is_number())
        return QString::number(value->get<double>(), 'g', 15);
    if (value->is_string())
        return JsonCoding::decode<QString>(*value);
    return std::nullopt;
}

// Only writes the log line; each caller then returns its own empty result.
void refuseOtherBook(const QString& asked)
{
    Log::warning(QStringLiteral("Lookup"),
                 QStringLiteral("Audnexus answered for another book than %1; the answer is not used").arg(asked));
}

} // namespace

AudibleSeries AudibleSeries::fromJson(const Json& j)
{
    requireObject(j);
    AudibleSeries s;
    s.title = LookupJson::field<QString>(j, "title");
    // The title may come under either key; "name" is read only when "title" gave nothing.
    if (!s.title)
        s.title = LookupJson::field<QString>(j, "name");
    s.sequence = seriesPlace(j, "sequence");
    return s;
}

AudiblePerson AudiblePerson::fromJson(const Json& j)
{
    requireObject(j);
    return {JsonCoding::required<QString>(j, "name")};
}

bool AudibleProduct::isPodcast() const
{
    // Either field is enough. The content type has to be the whole word, while the delivery type
    // only has to begin with it, which covers the kinds named below.
    if (contentType && contentType->trimmed().compare(u"Podcast", Qt::CaseInsensitive) == 0)
        return true;
    // "PodcastParent" (the show), "PodcastSeason", "PodcastEpisode".
    return contentDeliveryType && contentDeliveryType->trimmed().startsWith(u"Podcast", Qt::CaseInsensitive);
}

AudibleProduct AudibleProduct::fromJson(const Json& j)
{
    requireObject(j);
    AudibleProduct p;
    // The asin is required because it becomes the id of the release; a product without one throws
    // instead of giving a release that could not be looked up again.
    p.asin = JsonCoding::required<QString>(j, "asin");
    p.title = LookupJson::field<QString>(j, "title");
    p.authors = optionalRecords<AudiblePerson>(j, "authors");
    p.narrators = optionalRecords<AudiblePerson>(j, "narrators");
    p.language = LookupJson::field<QString>(j, "language");
    p.publicationName = LookupJson::field<QString>(j, "publication_name");
    p.runtimeLengthMin = LookupJson::optionalNumber<int>(j, "runtime_length_min");
    p.releaseDate = LookupJson::field<QString>(j, "release_date");
    p.issueDate = LookupJson::field<QString>(j, "issue_date");
    // An entry that cannot be decoded throws out of the lambda before the map is returned, so a
    // partly read map never comes out.
    p.productImages = LookupJson::droppingUnreadable("product_images", [&]() -> std::optional<QList<QPair<QString, QString>>> {
        const Json* images = JsonCoding::find(j, "product_images");
        if (!images)
            return std::nullopt;
        requireObject(*images);
        QList<QPair<QString, QString>> map;
        for (auto it = images->begin(); it != images->end(); ++it)
            map.append({JsonCoding::fromStd(it.key()), JsonCoding::decode<QString>(it.value())});
        return map;
    });
    p.series = optionalRecords<AudibleSeries>(j, "series");
    p.contentType = LookupJson::field<QString>(j, "content_type");
    p.contentDeliveryType = LookupJson::field<QString>(j, "content_delivery_type");
    return p;
}

AudnexusGenre AudnexusGenre::fromJson(const Json& j)
{
    requireObject(j);
    return {JsonCoding::required<QString>(j, "name")};
}

AudnexusSeries AudnexusSeries::fromJson(const Json& j)
{
    requireObject(j);
    return {LookupJson::field<QString>(j, "name"), seriesPlace(j, "position")};
}

AudnexusBookResponse AudnexusBookResponse::fromJson(const Json& j)
{
    requireObject(j);
    AudnexusBookResponse r;
    r.asin = LookupJson::field<QString>(j, "asin");
    r.title = LookupJson::field<QString>(j, "title");
    r.authors = optionalRecords<AudiblePerson>(j, "authors");
    r.narrators = optionalRecords<AudiblePerson>(j, "narrators");
    r.publisherName = LookupJson::field<QString>(j, "publisherName");
    r.releaseDate = LookupJson::field<QString>(j, "releaseDate");
    r.language = LookupJson::field<QString>(j, "language");
    r.genres = optionalRecords<AudnexusGenre>(j, "genres");
    r.image = LookupJson::field<QString>(j, "image");
    r.summary = LookupJson::field<QString>(j, "summary");
    r.description = LookupJson::field<QString>(j, "description");
    r.runtimeLengthMin = LookupJson::optionalNumber<int>(j, "runtimeLengthMin");
    r.seriesPrimary = LookupJson::optionalRecord<AudnexusSeries>(j, "seriesPrimary");
    return r;
}

AudnexusChapter AudnexusChapter::fromJson(const Json& j)
{
    // All three values are required. A chapter lacking one throws here, and decodeChapters then
    // leaves out that chapter alone.
    requireObject(j);
    return {JsonCoding::required<QString>(j, "title"), LookupJson::requiredNumber<std::int64_t>(j, "lengthMs"),
            LookupJson::requiredNumber<std::int64_t>(j, "startOffsetMs")};
}

// ------------------------------------------------------------ the provider
AudibleSearchService::AudibleSearchService(QNetworkAccessManager* session, AudibleMarketplace marketplace,
                                           QNetworkAccessManager* imageSession)
    : m_session(session)
    , m_marketplace(marketplace)
    , m_imageSession(imageSession)
{
}

const QString& AudibleSearchService::userAgent()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const QString agent = lookupUserAgent();
    return agent;
}

AsyncTask<QList<LookupRelease>> AudibleSearchService::search(QString query)
{
    return searchPage(m_session, m_marketplace, std::move(query), 1);
}

AsyncTask<QList<LookupRelease>> AudibleSearchService::searchMore(QString query, int offset)
{
    // Offsets from 0 to pageSize - 1 ask for page 1, and pageSize itself asks for page 2. An
    // offset inside a page gives that page from its start, so callers should advance by whole
    // pages.
    return searchPage(m_session, m_marketplace, std::move(query), offset / pageSize + 1);
}

std::optional<QString> AudibleSearchService::extractASIN(const QString& input)
{
    // The anchors make this match a bare identifier only: a B and nine letters or digits, in
    // either case. Results are put in upper case below, so one book has one spelling.
    static const IcuRegex asin = IcuRegex::fixed(QStringLiteral("^(B[0-9A-Z]{9})$"), IcuRegex::CaseInsensitive);
    // An ISBN-10: nine digits and a check digit, which may be X (written in either case).
    static const IcuRegex isbn10 = IcuRegex::fixed(QStringLiteral("^(\\d{9}[\\dX])$"), IcuRegex::CaseInsensitive);
    // After "/pd/" or "/dp/" one path segment may come before the identifier, so both
    // "/dp/B012345678" and "/pd/Some-Title/B012345678" give B012345678. The pattern is searched
    // for within the text, so a scheme before the host and a query after the identifier do no
    // harm.
    static const IcuRegex productPage = IcuRegex::fixed(
        QStringLiteral("(?:audible\\.[a-z.]+|amazon\\.[a-z.]+)/(?:pd|dp)/(?:[^/]+/)?(B[0-9A-Z]{9}|\\d{9}[\\dX])"),
        IcuRegex::CaseInsensitive);

    const QString text = trimHorizontalWhitespace(input);
    if (LookupRegex::matchesEntirely(asin, text) || LookupRegex::matchesEntirely(isbn10, text))
        return text.toUpper();
    IcuMatcher m = LookupRegex::matcher(productPage, text);
    if (!m.findNext())
        return std::nullopt;
    // The identifier is the token that ends the match, never one inside the title segment.
    return m.captured(1).toUpper();
}

QString AudibleSearchService::authorNames(const std::vector<AudiblePerson>& people)
{
    // Role credits are dropped before joining. When every listed person is a role credit the
    // result is an empty text.
    std::vector<AudiblePerson> authors;
    std::copy_if(people.begin(), people.end(), std::back_inserter(authors),
                 [](const AudiblePerson& p) { return !isRoleCredit(p.name); });
    return joinedNames(authors);
}

// Both release builders and fetchCover use this, so a release's thumbnail and the image downloaded
// for it are derived from an address in the same way.
std::optional<QUrl> AudibleSearchService::imageURL(const QString& address)
{
    static const QStringList imageHosts {QStringLiteral("media-amazon.com"), QStringLiteral("images-amazon.com"),
                                         QStringLiteral("ssl-images-amazon.com")};
    return urlFrom(LookupJson::upgradedToHttps(address, imageHosts));
}

std::optional<LookupRelease> AudibleSearchService::releaseFromProduct(const AudibleProduct& product)
{
    // Podcasts are turned down here, after decoding, so a show or an episode among the products
    // never becomes a release.
    if (!product.title || product.title->isEmpty() || product.isPodcast())
        return std::nullopt;
    LookupRelease r;
    r.id = product.asin;
    r.title = *product.title;
    r.artist = product.authors ? authorNames(*product.authors) : QString();
    if (product.narrators)
        r.narrator = joinedNames(*product.narrators);
    // The image listed under "500" is preferred, else the first one in the map. The chosen address
    // serves as both thumbnail and high-resolution cover.
    if (product.productImages) {
        std::optional<QString> chosen;
        for (const auto& [size, address] : *product.productImages)
            if (size == u"500")
                chosen = address;
        if (!chosen && !product.productImages->isEmpty())
            chosen = product.productImages->first().second;
        if (chosen) {
            r.coverHighResURL = imageURL(*chosen);
            r.coverThumbnailURL = r.coverHighResURL;
        }
    }
    // The issue date stands in only when there is no release date at all. A release date too short
    // to use, such as "n/a", gives no date even if an issue date is present.
    r.date = dateFrom(product.releaseDate ? product.releaseDate : product.issueDate);
    r.trackCount = 0;
    r.source = MetadataSource::audible;
    // The series the catalogue lists first, with the book's place in it; the
    // publication name when no series is named.
    if (product.series)
        for (const AudibleSeries& series : *product.series) {
            // An entry with a blank title is passed over. The first named one ends the loop even
            // when it has no place, so the place never comes from a different series than the
            // name.
            if (!series.title || series.title->trimmed().isEmpty())
                continue;
            r.seriesName = series.title->trimmed();
            if (series.sequence && !series.sequence->trimmed().isEmpty())
                r.seriesPart = series.sequence->trimmed();
            break;
        }
    // A publication name brings no place in the series, so seriesPart stays unset.
    if (!r.seriesName && product.publicationName && !product.publicationName->trimmed().isEmpty())
        r.seriesName = product.publicationName;
    if (product.language)
        r.language = LookupJson::languageName(*product.language);
    r.runtimeMinutes = product.runtimeLengthMin;
    return r;
}

std::optional<LookupRelease> AudibleSearchService::releaseFromAudnexus(const AudnexusBookResponse& record)
{
    // A record without a title gives no release, though fetchBookRecord still returns the record
    // itself.
    if (!record.title || record.title->isEmpty())
        return std::nullopt;
    LookupRelease r;
    r.id = record.asin.value_or(QString());
    r.title = *record.title;
    r.artist = record.authors ? authorNames(*record.authors) : QString();
    if (record.narrators)
        r.narrator = joinedNames(*record.narrators);
    if (record.genres) {
        QStringList names;
        for (const AudnexusGenre& g : *record.genres)
            names.append(g.name);
        r.genre = names.join(QStringLiteral(", "));
    }
    r.date = dateFrom(record.releaseDate);
    // Only the thumbnail is set from this record, unlike for a catalogue product, where both cover
    // addresses are filled.
    if (record.image)
        r.coverThumbnailURL = imageURL(*record.image);
    // The description is used only when the record has no summary.
    r.releaseDescription = record.summary ? record.summary : record.description;
    r.label = record.publisherName;
    r.trackCount = 0;
    r.source = MetadataSource::audible;
    if (record.seriesPrimary) {
        r.seriesName = record.seriesPrimary->name;
        r.seriesPart = record.seriesPrimary->position;
    }
    if (record.language)
        r.language = LookupJson::languageName(*record.language);
    r.runtimeMinutes = record.runtimeLengthMin;
    return r;
}

QUrl AudibleSearchService::audnexusURL(AudibleMarketplace marketplace, const QString& id, const QString& tail)
{
    // The id goes into the path as it stands, so it must already be checked: callers pass the
    // result of extractASIN or an id that passed isValidReleaseID. With the tail "/chapters",
    // B012345678 gives the path "/books/B012345678/chapters".
    const QString text = QStringLiteral("https://") + QLatin1String(audnexusHost) + QStringLiteral("/books/") + id
        + tail + QStringLiteral("?region=") + AudibleMarketplaces::audnexusRegion(marketplace);
    // Strict parsing rejects a malformed address instead of repairing it. Callers test the result
    // with isEmpty() and send no request.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() ? url : QUrl();
}

AsyncTask<QList<LookupRelease>> AudibleSearchService::searchPage(QPointer<QNetworkAccessManager> session,
                                                                 AudibleMarketplace marketplace, QString query, int page)
{
    // The parameters are taken by value, so they live in the coroutine across its suspensions,
    // whatever happens to the caller's copies.
    const QString trimmed = trimHorizontalWhitespace(query);
    if (trimmed.isEmpty())
        co_return QList<LookupRelease> {};
    // An identifier skips the catalogue, whatever page was asked for, and gives at most one
    // release.
    if (const auto asin = extractASIN(trimmed))
        co_return co_await lookupASIN(session, marketplace, *asin);

    const QString keywords = normalizeSearchQuery(trimmed);
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(AudibleMarketplaces::catalogHost(marketplace));
    url.setPath(QStringLiteral("/1.0/catalog/products"));
    // A host that makes no valid address is an error the caller sees, while a query that cannot be
    // set, tested below, only gives an empty list.
    if (!url.isValid())
        throw MetadataProviderError::of(MetadataProviderError::Kind::invalidURL);
    QList<QPair<QString, QString>> items {
        {QStringLiteral("num_results"), QString::number(pageSize)},
        {QStringLiteral("products_sort_by"), QStringLiteral("Relevance")},
        {QStringLiteral("response_groups"), QLatin1String(responseGroups)},
        {QStringLiteral("keywords"), keywords},
    };
    // The first page is requested without a page number.
    if (page >= 2)
        items.append({QStringLiteral("page"), QString::number(page)});
    // Strict mode takes the query as already encoded, so encodedQuery has to escape characters
    // such as "&" in the keywords.
    url.setQuery(LookupNetwork::encodedQuery(items), QUrl::StrictMode);
    if (!url.isValid())
        co_return QList<LookupRelease> {};

    const QByteArray body = co_await LookupNetwork::getSuccessBody(session, url, userAgent());
    // A large page takes a while to read: it is read on a worker thread.
    AsyncTask<QList<LookupRelease>> reading = LookupDecoding::readPage(
        session, QStringLiteral("Audible catalogue"), [body] { return decodeCatalogPage(body); });
    co_return co_await reading;
}

LookupDecoding::ReleasePage AudibleSearchService::decodeCatalogPage(const QByteArray& body)
{
    const Json json = parseBody(body);
    // Each product is decoded by its own call, and one that releaseFromProduct turns down yields
    // no release.
    return LookupDecoding::releasePage(requireArray(json, "products"), pageSize,
                                       [](const Json& j) { return releaseFromProduct(AudibleProduct::fromJson(j)); });
}

bool AudibleSearchService::answersFor(const std::optional<QString>& answered, const QString& asked)
{
    // An answer that names no asin is accepted, since it contradicts nothing. Letter case is
    // ignored, so "b012345678" answers for "B012345678".
    return !answered || answered->compare(asked, Qt::CaseInsensitive) == 0;
}

// Gives nothing when no address can be built or there is no record; network and decoding failures
// are thrown. lookupASIN turns most of those into an empty list, while fetchDetails and fetchCover
// let them through.
AsyncTask<std::optional<AudnexusBook>> AudibleSearchService::fetchBookRecord(QPointer<QNetworkAccessManager> session,
                                                                             AudibleMarketplace marketplace, QString id)
{
    const QUrl url = audnexusURL(marketplace, id, {});
    if (url.isEmpty())
        co_return std::nullopt;
    // A book Audnexus does not know is no failure: it has no record of it.
    const std::optional<QByteArray> answer = co_await LookupNetwork::getRecordBody(session, url, userAgent());
    if (!answer)
        co_return std::nullopt;
    // The body is copied into the lambda because it is read on another thread. Record and release
    // are both kept: callers compare the record's asin and take its image, which the release does
    // not carry in the same form.
    AsyncTask<AudnexusBook> reading = LookupDecoding::readOffGuiThread<AudnexusBook>(session, [body = *answer] {
        AudnexusBook book;
        book.record = AudnexusBookResponse::fromJson(parseBody(body));
        book.release = releaseFromAudnexus(book.record);
        return book;
    });
    co_return co_await reading;
}

AsyncTask<QList<LookupRelease>> AudibleSearchService::lookupASIN(QPointer<QNetworkAccessManager> session,
                                                                 AudibleMarketplace marketplace, QString asin)
{
    // A direct lookup fails only for an answer too large to read, which the
    // user is told about; every other failure is an empty list.
    std::optional<AudnexusBook> book;
    bool tooLarge = false;
    try {
        book = co_await fetchBookRecord(session, marketplace, asin);
    } catch (const MetadataProviderError& e) {
        // Only the kind of the failure leaves the handler; the error thrown below is a new one
        // that names the asin.
        tooLarge = e.kind() == MetadataProviderError::Kind::answerTooLarge;
    } catch (const std::exception&) {
    }
    if (tooLarge)
        throw MetadataProviderError::answerTooLarge(asin);
    if (!book)
        co_return QList<LookupRelease> {};
    // Compared before the release is used, so a record for another book is never offered as a
    // match.
    if (!answersFor(book->record.asin, asin)) {
        refuseOtherBook(asin);
        co_return QList<LookupRelease> {};
    }
    // A record without a title has no release and ends as an empty list.
    if (book->release)
        co_return QList<LookupRelease> {*book->release};
    co_return QList<LookupRelease> {};
}

AsyncTask<std::optional<LookupRelease>> AudibleSearchService::fetchDetails(QString releaseID)
{
    // Checked before the id becomes part of an address; an id of another form sends no request.
    if (!MetadataSources::isValidReleaseID(MetadataSource::audible, releaseID))
        co_return std::nullopt;
    const auto book = co_await fetchBookRecord(m_session, m_marketplace, releaseID);
    if (!book)
        co_return std::nullopt;
    if (!answersFor(book->record.asin, releaseID)) {
        refuseOtherBook(releaseID);
        co_return std::nullopt;
    }
    // Still empty when the record was found but has no title.
    co_return book->release;
}

LookupChapterList AudibleSearchService::decodeChapters(const QByteArray& body, const QString& releaseID)
{
    // The steps run in order: read the chapters, make sure they belong to the asked book, number
    // them, then build the timeline if their times agree. A body that is not JSON, or has no
    // chapter array, throws.
    const Json json = parseBody(body);
    QList<AudnexusChapter> decoded;
    // A chapter that cannot be read is left out alone (noted in the log); a
    // list none of whose chapters can be read cannot be read itself.
    const Json& chapters = requireArray(json, "chapters");
    for (AudnexusChapter& c : LookupJson::elementsDroppingUnreadable<AudnexusChapter>(
             chapters, "chapters", [](const Json& c) { return AudnexusChapter::fromJson(c); }))
        decoded.append(std::move(c));
    // A list sent empty is a valid answer and passes; only a list that had entries and lost them
    // all is an error.
    if (decoded.isEmpty() && !chapters.empty())
        throw JsonDecodingError("No chapter of the list could be read.");
    if (!answersFor(LookupJson::field<QString>(json, "asin"), releaseID)) {
        refuseOtherBook(releaseID);
        return {};
    }
    // If 12 chapters were listed and 11 could be read, this is 1. It goes along with the result on
    // both ways out below.
    const int unreadable = int(chapters.size()) - int(decoded.size());
    QList<LookupTrack> tracks;
    tracks.reserve(decoded.size());
    // Numbers count the chapters that were read, from 1. With the second of three unreadable, the
    // third gets number 2.
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        const AudnexusChapter& c = decoded.at(i);
        // A title is kept only as far as a chapter title can use it.
        tracks.append({int(i + 1), LookupJson::textHead(c.title, MetadataSanitizer::FieldKind::chapterTitle),
                       c.lengthMs, c.startOffsetMs});
    }
    // The list as a timeline: in order of start, part headings and empty
    // entries folded away, each chapter ending where the next begins and the
    // last at the book's stated length. A list whose times contradict each
    // other stays as it is listed, every chapter of it kept (the match says why).
    if (ChapterMatchingService::timesFault(tracks))
        return LookupChapterList(tracks, unreadable);
    QList<ChapterListDrop> dropped;
    // A statement of its own because it fills the list of dropped entries, which the return below
    // then moves into the result.
    QList<LookupTrack> timeline = ChapterMatchingService::timeline(
        tracks, LookupJson::optionalNumber<std::int64_t>(json, "runtimeLengthMs"), &dropped);
    return LookupChapterList(std::move(timeline), unreadable, std::move(dropped));
}

AsyncTask<LookupChapterList> AudibleSearchService::fetchTracks(QString releaseID)
{
    // A refused id gives an empty chapter list, as do an address that cannot be built and a book
    // without a record.
    if (!MetadataSources::isValidReleaseID(MetadataSource::audible, releaseID))
        co_return QList<LookupTrack> {};
    const QUrl url = audnexusURL(m_marketplace, releaseID, QStringLiteral("/chapters"));
    if (url.isEmpty())
        co_return QList<LookupTrack> {};
    // Unlike in lookupASIN, a failed request or an unreadable list is thrown to the caller, so it
    // can be told apart from a book that has no chapters.
    const std::optional<QByteArray> answer = co_await LookupNetwork::getRecordBody(m_session, url, userAgent());
    if (!answer)
        co_return QList<LookupTrack> {};
    // A long chapter list takes a while to read: it is read on a worker thread.
    AsyncTask<LookupChapterList> reading = LookupDecoding::readOffGuiThread<LookupChapterList>(
        m_session, [body = *answer, releaseID] { return decodeChapters(body, releaseID); });
    co_return co_await reading;
}

AsyncTask<std::optional<QByteArray>> AudibleSearchService::fetchCover(QString releaseID)
{
    if (!MetadataSources::isValidReleaseID(MetadataSource::audible, releaseID))
        co_return std::nullopt;
    // Copied before the first co_await; nothing after that point reads a member of the service.
    QPointer<QNetworkAccessManager> imageSession = m_imageSession;
    const auto book = co_await fetchBookRecord(m_session, m_marketplace, releaseID);
    // A missing record and a record without an image both mean that there is no cover, which is
    // not a failure.
    if (!book || !book->record.image)
        co_return std::nullopt;
    const auto url = imageURL(*book->record.image);
    if (!url)
        co_return std::nullopt;
    // A refused address throws and names its host, so the caller can tell it from a book that has
    // no cover.
    if (!isSafeRemoteURL(*url))
        throw ImageFetchFailure(ImageFetchFailure::Kind::refused, url->host());
    // The image goes through the safe download: every redirect checked, the
    // body capped, no cookies, no cache, no User-Agent of the lookup; a
    // failure names the image host.
    const SafeImageFetchResult image = co_await SafeImageFetch::fetch(*url, imageSession);
    // Taken once it decodes as an image.
    AsyncTask<std::optional<QByteArray>> cover = SafeImageFetch::coverBytes(imageSession, *url, image);
    co_return co_await cover;
}
