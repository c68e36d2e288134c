/*
 * Turns a search text or a release identifier into a MusicBrainz request and the JSON answer into
 * plain records. A call builds its address, waits at the rate limiter, sends the request, and has
 * the body parsed on a worker thread before the result is handed back. The limiter is a coroutine
 * queue: one caller at a time holds the turn, and each passes it to the next when it leaves. The
 * request coroutines are static and work on copies of the service's members, while the limiter is
 * the state that separate requests share. Failures leave as exceptions: MBError for what the
 * service answered, a cancelled transport error for a wait that was given up.
 */
#include "lookup/MusicBrainzService.h"

#include "lookup/LookupDecoding.h"
#include "lookup/LookupJson.h"
#include "lookup/LookupNetwork.h"
#include "lookup/LookupRequestSafety.h"
#include "model/TextHelpers.h"
#include "platform/DelayClock.h"

#include <QStringList>

#include <ctime>

// ------------------------------------------------------------ errors
QString MBError::description() const
{
    // The number appears only in the text for httpError, e.g. "HTTP error 500"; a rate limit's
    // waiting time is not part of its text. There is no default case, so compilers can warn when a
    // new kind lacks one.
    switch (m_kind) {
    case Kind::httpError: return QStringLiteral("HTTP error %1").arg(m_status);
    case Kind::invalidURL: return QStringLiteral("Invalid URL");
    case Kind::networkError: return QStringLiteral("Network error");
    case Kind::badRequest: return QStringLiteral("Bad request");
    case Kind::rateLimited: return QStringLiteral("Rate limited \u2014 please wait a moment");
    }
    return {};
}

// ------------------------------------------------------------ rate limiter
MBRateLimiter::MBRateLimiter(Clock clock, DelayClock* delays) : m_clock(std::move(clock)), m_delays(delays)
{
    // A clock passed in is only borrowed and has to outlive the limiter; without one the limiter
    // makes and owns its timers.
    if (!m_delays) {
        m_ownDelays = std::make_unique<TimerDelayClock>();
        m_delays = m_ownDelays.get();
    }
}

// Defined here and not in the header, where DelayClock is only declared: destroying m_ownDelays
// needs the complete type.
MBRateLimiter::~MBRateLimiter() = default;

MBRateLimiter& MBRateLimiter::shared()
{
    // Made on first use on the GUI thread and kept for the life of the process.
    static MBRateLimiter* limiter = new MBRateLimiter();
    return *limiter;
}

MBRateLimiter::Clock MBRateLimiter::bootTimeClock()
{
    return [] {
        timespec now {};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        // Only differences between two readings matter to the limiter, so the starting point of
        // this clock is irrelevant.
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
}

void MBRateLimiter::SleepAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    // The delay clock holds the bare handle until the time is up, so the waiting coroutine's frame
    // must still exist then.
    delays->after(duration, [handle] { handle.resume(); });
}

void MBRateLimiter::passTurn()
{
    // With nobody waiting the limiter becomes free. Otherwise m_busy stays true throughout the
    // handover, so that a caller arriving in between joins the queue and cannot overtake.
    if (m_queue.empty()) {
        m_busy = false;
        return;
    }
    // The next caller takes the turn over; the limiter stays busy.
    const std::coroutine_handle<> next = m_queue.front();
    // Removed before it is resumed: the resumed caller may run straight through to its own
    // passTurn(), which would otherwise find and resume the same handle again.
    m_queue.pop_front();
    next.resume();
}

// Lets one caller at a time through the spacing check. A cancelled wait also returns normally,
// without an exception, so the caller has to look at its token again before it sends anything.
AsyncTask<> MBRateLimiter::waitForTurn(std::shared_ptr<const CancellationToken> cancel)
{
    // A queued caller does not set m_busy when it wakes, because passTurn() left it true on its
    // behalf.
    if (m_busy)
        co_await QueueAwaiter {this};
    else
        m_busy = true;

    using namespace std::chrono;
    bool cancelled = false;
    for (;;) {
        // Looked at before the clock, so a caller cancelled while it stood in the queue leaves as
        // soon as its turn comes.
        if (cancel && cancel->isCancelled()) {
            cancelled = true;
            break;
        }
        const nanoseconds now = m_clock();
        // The very first caller finds no earlier instant and passes at once. Example: with the
        // last pass at 5000 ms and the clock at 5250, 750 ms remain and the caller sleeps 100; at
        // 5950 it sleeps the last 50 and passes at 6000.
        if (!m_last || now - *m_last >= spacing)
            break;
        // Short sleeps, each followed by a fresh look at the clock and at
        // the caller's cancellation.
        const milliseconds rest = ceil<milliseconds>(spacing - (now - *m_last));
        // The rest was rounded up to whole milliseconds: 0.4 ms left gives a sleep of 1 ms.
        // Rounded down it would be 0, which SleepAwaiter treats as already over, and the loop
        // would spin without suspending.
        co_await SleepAwaiter {m_delays, std::min(rest, checkInterval)};
    }
    // Has to be set before passTurn(), which resumes the next caller directly; that caller
    // measures its own wait from this instant. A cancelled caller leaves it untouched and so costs
    // the next one no extra second.
    if (!cancelled)
        m_last = m_clock();
    // Runs for a cancelled caller too, or the queue behind it would never move again. The next
    // caller runs inside this call until it suspends or finishes.
    passTurn();
}

// ------------------------------------------------------------ records
size_t qHash(const MBRelease& r, size_t seed)
{
    // Covers the same fields as operator==. An absent text and an empty one hash alike although
    // they compare unequal, which costs at most a collision.
    return qHashMulti(seed, r.id, r.title, r.artist, r.date.value_or(QString()), r.label.value_or(QString()),
                      r.trackCount, r.coverThumbnailURL.value_or(QUrl()), r.language.value_or(QString()));
}

MBArtistCredit MBArtistCredit::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    return {JsonCoding::required<QString>(j, "name")};
}

MBLabel MBLabel::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    return {JsonCoding::required<QString>(j, "name")};
}

MBLabelInfo MBLabelInfo::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    return {LookupJson::optionalRecord<MBLabel>(j, "label")};
}

MBRecording MBRecording::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    return {LookupJson::optionalNumber<std::int64_t>(j, "length")};
}

MBTrackInfo MBTrackInfo::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    MBTrackInfo t;
    t.title = JsonCoding::required<QString>(j, "title");
    t.length = LookupJson::optionalNumber<std::int64_t>(j, "length");
    t.recording = LookupJson::optionalRecord<MBRecording>(j, "recording");
    return t;
}

// One record serves both kinds of answer: a search result uses the track count, a release's detail
// uses the tracks themselves.
MBMedium MBMedium::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    return {LookupJson::optionalNumber<int>(j, "track-count"), LookupJson::optionalRecords<MBTrackInfo>(j, "tracks")};
}

MBCoverArtArchive MBCoverArtArchive::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    return {LookupJson::field<bool>(j, "front")};
}

MBReleaseResult MBReleaseResult::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    MBReleaseResult r;
    r.id = JsonCoding::required<QString>(j, "id");
    r.title = LookupJson::requiredField<QString>(j, "title");
    r.date = LookupJson::field<QString>(j, "date");
    r.artistCredit = LookupJson::optionalRecords<MBArtistCredit>(j, "artist-credit");
    r.labelInfo = LookupJson::optionalRecords<MBLabelInfo>(j, "label-info");
    r.media = LookupJson::optionalRecords<MBMedium>(j, "media");
    r.coverArtArchive = LookupJson::optionalRecord<MBCoverArtArchive>(j, "cover-art-archive");
    // Checked by hand because the language sits one level down: a missing or null
    // "text-representation" leaves it absent and does not fail the release.
    if (const Json* text = JsonCoding::find(j, "text-representation"); text && text->is_object())
        r.language = LookupJson::field<QString>(*text, "language");
    return r;
}

MBSearchResponse MBSearchResponse::fromJson(const Json& j, std::size_t limit)
{
    auto records = LookupDecoding::tolerantRecords<MBReleaseResult>(
        LookupJson::requireArray(j, "releases"), limit,
        [](const Json& release) -> std::optional<MBReleaseResult> {
            // A release without a title (or with one of another type) is
            // passed over, as every catalogue passes over such a record.
            MBReleaseResult result = MBReleaseResult::fromJson(release);
            if (result.title.isEmpty())
                return std::nullopt;
            return result;
        });
    MBSearchResponse r;
    r.releases = std::move(records.items);
    r.skipped = records.skipped;
    r.examined = records.examined;
    return r;
}

MBReleaseDetail MBReleaseDetail::fromJson(const Json& j)
{
    LookupJson::requireObject(j);
    return {LookupJson::optionalRecords<MBMedium>(j, "media")};
}

// ------------------------------------------------------------ the client
MusicBrainzService::MusicBrainzService(QNetworkAccessManager* session, MusicBrainzHosts hosts, MBRateLimiter* limiter,
                                       std::shared_ptr<const CancellationToken> cancellation)
    : m_session(session)
    , m_hosts(std::move(hosts))
    , m_limiter(limiter ? limiter : &MBRateLimiter::shared())
    , m_cancellation(std::move(cancellation))
{
}

const QString& MusicBrainzService::userAgent()
{
    static const QString agent = lookupUserAgent();
    return agent;
}

std::optional<QUrl> MusicBrainzService::thumbnailURL(const QString& coverArtHost, const QString& releaseID)
{
    // Only a MusicBrainz identifier goes into the path.
    if (!MetadataSources::isValidReleaseID(MetadataSource::musicBrainz, releaseID))
        return std::nullopt;
    // Only the address is built here, for the small picture; the full cover is fetched elsewhere
    // from "/front".
    const QUrl url = LookupNetwork::httpsURL(coverArtHost, QStringLiteral("/release/") + releaseID + QStringLiteral("/front-250"));
    if (url.isEmpty())
        return std::nullopt;
    return url;
}

MBRelease MusicBrainzService::releaseFromResult(const MBReleaseResult& result, const QString& coverArtHost)
{
    MBRelease r;
    r.id = result.id;
    r.title = result.title;
    r.date = result.date;
    if (result.artistCredit) {
        QStringList names;
        for (const MBArtistCredit& credit : *result.artistCredit)
            names.append(credit.name);
        // Two credits "A" and "B" become "A, B"; a release without credits keeps an empty artist.
        r.artist = names.join(QStringLiteral(", "));
    }
    // Only the first label entry counts, also when it names no label.
    if (result.labelInfo && !result.labelInfo->empty() && result.labelInfo->front().label)
        r.label = result.labelInfo->front().label->name;
    // Sums all media, a missing count adding nothing: 12, none and 10 give 22.
    if (result.media)
        for (const MBMedium& medium : *result.media)
            r.trackCount += medium.trackCount.value_or(0);
    // The archive says it has no front cover: no address that would only fail.
    const bool noFront = result.coverArtArchive && result.coverArtArchive->front == false;
    // Only an explicit false suppresses the address. When the answer does not mention the archive,
    // or gives no value for the front cover, the address is still offered.
    if (!noFront)
        r.coverThumbnailURL = thumbnailURL(coverArtHost, result.id);
    r.language = result.language;
    return r;
}

// Flattens the media into one list, in the order of the answer; media without tracks add nothing
// and leave no gap in the numbering.
QList<MBTrack> MusicBrainzService::tracksOf(const MBReleaseDetail& detail)
{
    QList<MBTrack> tracks;
    if (!detail.media)
        return tracks;
    for (const MBMedium& medium : *detail.media) {
        if (!medium.tracks)
            continue;
        for (const MBTrackInfo& track : *medium.tracks) {
            // The track's own length wins and the recording's is the fallback. The test is for
            // presence, not value, so a length of 0 is kept; with neither given the duration stays
            // absent.
            std::optional<std::int64_t> duration = track.length;
            if (!duration && track.recording)
                duration = track.recording->length;
            // The position comes from the list built so far: after a first medium of 3 tracks, the
            // second medium's first track is number 4.
            tracks.append({int(tracks.size() + 1),
                           LookupJson::textHead(track.title, MetadataSanitizer::FieldKind::chapterTitle), duration});
        }
    }
    return tracks;
}

// Passes copies of the members to a static coroutine, so a running search does not depend on this
// service object staying alive. The limiter goes as a plain pointer and must outlive the request.
AsyncTask<QList<MBRelease>> MusicBrainzService::search(QString query, int offset)
{
    return searchWith(m_session, m_limiter, m_cancellation, m_hosts, std::move(query), offset);
}

AsyncTask<QList<MBTrack>> MusicBrainzService::fetchTracks(QString releaseID)
{
    return tracksWith(m_session, m_limiter, m_cancellation, m_hosts, std::move(releaseID));
}

// The coroutine frames hold this, so it is not local to this file.
namespace MusicBrainzDetail {
// A wait for the limiter ends once the caller cancels or the operation's
// network manager is gone (its requests were stopped).
class MBWaitCancellation final : public CancellationToken {
public:
    MBWaitCancellation(QPointer<QNetworkAccessManager> session, std::shared_ptr<const CancellationToken> caller)
        : m_session(std::move(session)), m_caller(std::move(caller))
    {
    }
    // A manager that was null from the start counts as cancelled as well, so a service made
    // without one never gets as far as sending.
    bool isCancelled() const override { return !m_session || (m_caller && m_caller->isCancelled()); }

private:
    QPointer<QNetworkAccessManager> m_session;
    std::shared_ptr<const CancellationToken> m_caller;
};
} // namespace MusicBrainzDetail

AsyncTask<std::optional<QByteArray>> MusicBrainzService::performRequest(
    QPointer<QNetworkAccessManager> session, MBRateLimiter* limiter,
    std::shared_ptr<const CancellationToken> cancellation, QUrl url, bool aboutOneRecord)
{
    // The same token serves the wait and the check after it, so both agree on what counts as
    // cancelled.
    const auto waitCancellation = std::make_shared<MusicBrainzDetail::MBWaitCancellation>(session, cancellation);
    co_await limiter->waitForTurn(waitCancellation);
    // Needed because waitForTurn() does not tell a granted turn from an abandoned one.
    if (waitCancellation->isCancelled())
        throw LookupTransportError(LookupTransportError::Kind::cancelled);
    QList<QPair<QByteArray, QByteArray>> headers;
    headers.append({QByteArray("Accept"), QByteArray("application/json")});
    const LookupHttpResponse response = co_await LookupNetwork::get(session, url, userAgent(), headers);
    if (!response.isHttp)
        throw MBError::of(MBError::Kind::networkError);
    // Comes before the switch, which goes by the status alone and would report any answer other
    // than 200 as an error.
    if (aboutOneRecord && LookupNetwork::noSuchRecord(response))
        co_return std::nullopt;
    // Only 200 counts as success: even another 2xx status, such as 204, ends as httpError with its
    // number. A 503 carries along the waiting time, if one was given.
    switch (response.status) {
    case 200: co_return response.body;
    case 503: throw MBError::rateLimited(response.retryAfterSeconds);
    case 400: throw MBError::of(MBError::Kind::badRequest);
    default: throw MBError::httpError(response.status);
    }
}

AsyncTask<QList<MBRelease>> MusicBrainzService::searchWith(QPointer<QNetworkAccessManager> session,
                                                           MBRateLimiter* limiter,
                                                           std::shared_ptr<const CancellationToken> cancellation,
                                                           MusicBrainzHosts hosts, QString query, int offset)
{
    // Returns before the limiter is asked, so a blank query uses up no turn.
    if (trimHorizontalWhitespace(query).isEmpty())
        co_return QList<MBRelease> {};
    // The text is one query value, every reserved character encoded, so it
    // can neither end the value nor add parameters.
    const QUrl url = LookupNetwork::httpsURL(hosts.musicBrainz, QStringLiteral("/ws/2/release"),
                                             {{QStringLiteral("query"), normalizeSearchQuery(query)},
                                              {QStringLiteral("fmt"), QStringLiteral("json")},
                                              {QStringLiteral("limit"), QString::number(pageSize)},
                                              {QStringLiteral("offset"), QString::number(offset)}});
    if (url.isEmpty())
        throw MBError::of(MBError::Kind::invalidURL);

    const std::optional<QByteArray> answer = co_await performRequest(session, limiter, cancellation, url);
    // Without aboutOneRecord, performRequest() either gives a body or throws, so the empty
    // fallback only unwraps the optional. The worker's function captures its own copy of the body.
    const QByteArray body = answer.value_or(QByteArray());
    // Read on a worker thread: a large answer never holds up the GUI.
    AsyncTask<MBSearchResponse> reading = LookupDecoding::readOffGuiThread<MBSearchResponse>(
        session, [body] { return MBSearchResponse::fromJson(LookupJson::parseBody(body), pageSize); });
    const MBSearchResponse decoded = co_await reading;
    LookupDecoding::logSkipped(QStringLiteral("MusicBrainz search"), decoded.skipped, decoded.examined);
    // Built after the await from at most pageSize decoded releases, keeping their order.
    QList<MBRelease> releases;
    for (const MBReleaseResult& result : decoded.releases)
        releases.append(releaseFromResult(result, hosts.coverArtArchive));
    co_return releases;
}

AsyncTask<QList<MBTrack>> MusicBrainzService::tracksWith(QPointer<QNetworkAccessManager> session,
                                                         MBRateLimiter* limiter,
                                                         std::shared_ptr<const CancellationToken> cancellation,
                                                         MusicBrainzHosts hosts, QString releaseID)
{
    // An identifier that is not a MusicBrainz identifier never reaches the path.
    if (!MetadataSources::isValidReleaseID(MetadataSource::musicBrainz, releaseID))
        co_return QList<MBTrack> {};
    const QUrl url = LookupNetwork::httpsURL(hosts.musicBrainz, QStringLiteral("/ws/2/release/") + releaseID,
                                             {{QStringLiteral("inc"), QStringLiteral("recordings")},
                                              {QStringLiteral("fmt"), QStringLiteral("json")}});
    if (url.isEmpty())
        throw MBError::of(MBError::Kind::invalidURL);

    // The final argument makes an unknown release an ordinary outcome: it ends below as an empty
    // track list, not as an exception.
    const std::optional<QByteArray> answer = co_await performRequest(session, limiter, cancellation, url, true);
    if (!answer)
        co_return QList<MBTrack> {};
    const QByteArray body = *answer;
    // The worker also flattens the media. That works because tracksOf() is static and reads
    // nothing but its argument; it must stay free of shared state.
    AsyncTask<QList<MBTrack>> reading = LookupDecoding::readOffGuiThread<QList<MBTrack>>(
        session, [body] { return tracksOf(MBReleaseDetail::fromJson(LookupJson::parseBody(body))); });
    co_return co_await reading;
}
