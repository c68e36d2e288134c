#pragma once

// The client of the MusicBrainz web service (version 2, JSON): release
// searches by free text and the track list of one release. Every request
// first waits its turn at the process's one rate limiter, so that no two
// MusicBrainz requests of the application start less than a second apart.

#include "lookup/LookupEndpoints.h"
#include "lookup/LookupRecords.h"
#include "platform/Async.h"
#include "platform/CancellationToken.h"
#include "platform/JsonCoding.h"

#include <QNetworkAccessManager>
#include <QPointer>

#include <chrono>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>

class DelayClock;

// A failure of the MusicBrainz client. Its descriptions are fixed English texts.
class MBError : public std::exception {
public:
    enum class Kind { httpError, invalidURL, networkError, badRequest, rateLimited };

    static MBError httpError(int status) { return MBError(Kind::httpError, status); }
    static MBError of(Kind kind) { return MBError(kind, 0); }
    // MusicBrainz answers a caller that asks too often with 503 and says how
    // long to wait in its Retry-After header, when it does.
    static MBError rateLimited(std::optional<int> retryAfterSeconds)
    {
        MBError e(Kind::rateLimited, 0);
        e.m_retryAfterSeconds = retryAfterSeconds;
        return e;
    }

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_status; }
    const std::optional<int>& retryAfterSeconds() const { return m_retryAfterSeconds; }
    QString description() const;
    const char* what() const noexcept override { return "MBError"; }
    bool operator==(const MBError& other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_retryAfterSeconds == other.m_retryAfterSeconds;
    }

private:
    MBError(Kind kind, int status) : m_kind(kind), m_status(status) { }
    Kind m_kind;
    int m_status;
    std::optional<int> m_retryAfterSeconds;
};

// Spaces the requests that pass it at least a second apart, one caller at a
// time in the order they came. Time is read from a clock that keeps counting
// while the computer sleeps, so a wait that spans a suspend is not stretched.
class MBRateLimiter {
public:
    using Clock = std::function<std::chrono::nanoseconds()>;
    static constexpr std::chrono::milliseconds spacing {1000};

    // `clock` gives the current instant; `delays` times the sleeps (real
    // timers when null). A sleep wakes at least every `checkInterval` to look
    // at the clock and the caller's cancellation again.
    explicit MBRateLimiter(Clock clock = bootTimeClock(), DelayClock* delays = nullptr);
    ~MBRateLimiter();
    MBRateLimiter(const MBRateLimiter&) = delete;
    MBRateLimiter& operator=(const MBRateLimiter&) = delete;

    // The one limiter every MusicBrainz client of the process shares.
    static MBRateLimiter& shared();
    // The system's boot-time clock (CLOCK_BOOTTIME).
    static Clock bootTimeClock();

    static constexpr std::chrono::milliseconds checkInterval {100};

    // Returns once the caller may send its request. A caller whose `cancel`
    // turns true stops waiting at once; its turn then counts as unused.
    AsyncTask<> waitForTurn(std::shared_ptr<const CancellationToken> cancel = nullptr);

    // The instant the latest caller was let through, if any.
    std::optional<std::chrono::nanoseconds> lastRequestTime() const { return m_last; }

private:
    struct QueueAwaiter {
        MBRateLimiter* limiter;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { limiter->m_queue.push_back(handle); }
        void await_resume() const noexcept { }
    };
    struct SleepAwaiter {
        DelayClock* delays;
        std::chrono::milliseconds duration;
        bool await_ready() const noexcept { return duration.count() <= 0; }
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept { }
    };
    void passTurn();

    Clock m_clock;
    DelayClock* m_delays;
    std::unique_ptr<DelayClock> m_ownDelays;
    std::optional<std::chrono::nanoseconds> m_last;
    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_queue;
};

// A release found by a search.
struct MBRelease {
    QString id;
    QString title;
    QString artist;
    std::optional<QString> date;
    std::optional<QString> label;
    int trackCount = 0;
    std::optional<QUrl> coverThumbnailURL;
    // The language code of the release's text ("eng"), when the answer gives one.
    std::optional<QString> language;
    bool operator==(const MBRelease&) const = default;
};

size_t qHash(const MBRelease& release, size_t seed = 0);

// One track of a release.
struct MBTrack {
    int position = 0;
    QString title;
    std::optional<std::int64_t> durationMs;
    QString id() const { return QString::number(position); }
    bool operator==(const MBTrack&) const = default;
};

// ------------------------------------------------------------ wire records
// Only the keys the lookup reads are decoded; numbers may come as text.
struct MBArtistCredit {
    QString name;
    static MBArtistCredit fromJson(const Json& j);
};

struct MBLabel {
    QString name;
    static MBLabel fromJson(const Json& j);
};

struct MBLabelInfo {
    std::optional<MBLabel> label;
    static MBLabelInfo fromJson(const Json& j);
};

struct MBRecording {
    std::optional<std::int64_t> length;
    static MBRecording fromJson(const Json& j);
};

struct MBTrackInfo {
    QString title;
    std::optional<std::int64_t> length;
    std::optional<MBRecording> recording;
    static MBTrackInfo fromJson(const Json& j);
};

struct MBMedium {
    std::optional<int> trackCount;
    std::optional<std::vector<MBTrackInfo>> tracks;
    static MBMedium fromJson(const Json& j);
};

struct MBCoverArtArchive {
    // Whether the archive holds a front cover of the release.
    std::optional<bool> front;
    static MBCoverArtArchive fromJson(const Json& j);
};

struct MBReleaseResult {
    QString id;
    QString title;
    std::optional<QString> date;
    std::optional<std::vector<MBArtistCredit>> artistCredit;
    std::optional<std::vector<MBLabelInfo>> labelInfo;
    std::optional<std::vector<MBMedium>> media;
    std::optional<MBCoverArtArchive> coverArtArchive;
    // "text-representation" → "language".
    std::optional<QString> language;
    static MBReleaseResult fromJson(const Json& j);
};

struct MBSearchResponse {
    // At most the first `limit` releases that could be read; the rest of the
    // answer is not decoded.
    std::vector<MBReleaseResult> releases;
    // Releases looked at that could not be read and were left out (all of
    // them failing fails the answer), and how many were looked at.
    int skipped = 0;
    int examined = 0;
    static MBSearchResponse fromJson(const Json& j, std::size_t limit);
};

struct MBReleaseDetail {
    std::optional<std::vector<MBMedium>> media;
    static MBReleaseDetail fromJson(const Json& j);
};

// The hosts of the MusicBrainz source.
struct MusicBrainzHosts {
    QString musicBrainz = QString::fromLatin1(LookupEndpoints::musicBrainzHost);
    QString coverArtArchive = QString::fromLatin1(LookupEndpoints::coverArtArchiveHost);
};

class MusicBrainzService {
public:
    static constexpr int pageSize = 15;

    // Requests go through `session` and wait at `limiter` (the process's
    // shared one when null). A wait for the limiter ends, as a cancelled
    // transfer, once `cancellation` is set or `session` is gone.
    explicit MusicBrainzService(QNetworkAccessManager* session, MusicBrainzHosts hosts = {},
                                MBRateLimiter* limiter = nullptr,
                                std::shared_ptr<const CancellationToken> cancellation = nullptr);

    MBRateLimiter& rateLimiter() const { return *m_limiter; }
    const MusicBrainzHosts& hosts() const { return m_hosts; }

    // Releases in the service's order (nothing sent for a blank query).
    AsyncTask<QList<MBRelease>> search(QString query, int offset);
    // The tracks of a release, numbered across its media (nothing sent, and
    // none given, for an identifier that is not a MusicBrainz identifier).
    AsyncTask<QList<MBTrack>> fetchTracks(QString releaseID);

    // The front-cover thumbnail of a release at the archive, for a
    // MusicBrainz identifier only (a release found in a search gets none
    // when the answer says the archive has no front cover of it).
    static std::optional<QUrl> thumbnailURL(const QString& coverArtHost, const QString& releaseID);
    static QList<MBTrack> tracksOf(const MBReleaseDetail& detail);
    static MBRelease releaseFromResult(const MBReleaseResult& result, const QString& coverArtHost);

    // The lookup User-Agent, copied once (the archive's requests use it too).
    static const QString& userAgent();

private:
    // The body of a 200 answer; with `aboutOneRecord`, nothing when
    // MusicBrainz answers that it has no such record.
    static AsyncTask<std::optional<QByteArray>> performRequest(QPointer<QNetworkAccessManager> session,
                                                               MBRateLimiter* limiter,
                                                               std::shared_ptr<const CancellationToken> cancellation,
                                                               QUrl url, bool aboutOneRecord = false);
    static AsyncTask<QList<MBRelease>> searchWith(QPointer<QNetworkAccessManager> session, MBRateLimiter* limiter,
                                                  std::shared_ptr<const CancellationToken> cancellation,
                                                  MusicBrainzHosts hosts, QString query, int offset);
    static AsyncTask<QList<MBTrack>> tracksWith(QPointer<QNetworkAccessManager> session, MBRateLimiter* limiter,
                                                std::shared_ptr<const CancellationToken> cancellation,
                                                MusicBrainzHosts hosts, QString releaseID);

    QPointer<QNetworkAccessManager> m_session;
    MusicBrainzHosts m_hosts;
    MBRateLimiter* m_limiter;
    std::shared_ptr<const CancellationToken> m_cancellation;
};
