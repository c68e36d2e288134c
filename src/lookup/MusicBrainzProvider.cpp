/*
 * Adapts the MusicBrainz client and the Cover Art Archive to the lookup's common provider
 * interface. Searches and track lists are forwarded to the client, and two mapping coroutines turn
 * its records into the lookup's own once its task is done. Covers take a separate path: the
 * release identifier goes to the archive over the image manager, without a wait at the client's
 * rate limiter. No error is caught here, so a failed request is not turned into an empty list.
 */
#include "lookup/MusicBrainzProvider.h"

#include "lookup/LookupJson.h"
#include "lookup/LookupNetwork.h"
#include "lookup/SafeImageFetch.h"

CoverArtArchiveService::CoverArtArchiveService(QNetworkAccessManager* imageSession, QString host)
    : m_imageSession(imageSession)
    , m_host(std::move(host))
{
}

AsyncTask<std::optional<QByteArray>> CoverArtArchiveService::fetchFrontCover(QString releaseID)
{
    if (!MetadataSources::isValidReleaseID(MetadataSource::musicBrainz, releaseID))
        co_return std::nullopt;
    const QUrl url = LookupNetwork::httpsURL(m_host, QStringLiteral("/release/") + releaseID + QStringLiteral("/front"));
    if (url.isEmpty())
        co_return std::nullopt;
    // Copied into the coroutine's frame, so nothing after this line reads a member of the service.
    // The pointer is weak and turns null if the manager is deleted meanwhile.
    QPointer<QNetworkAccessManager> imageSession = m_imageSession;
    // The archive asks its callers to say who they are, on every hop.
    // (A named value: temporaries inside a co_await expression are not safe with this compiler.)
    SafeImageFetch::Options options;
    options.userAgent = MusicBrainzService::userAgent().toUtf8();
    const SafeImageFetchResult fetched = co_await SafeImageFetch::fetch(url, imageSession, options);
    // The archive answers 404 for a release it holds no front cover of;
    // another failure names the host that failed.
    if (fetched.isHttp && fetched.status == 404)
        co_return std::nullopt;
    // Taken once it decodes as an image.
    AsyncTask<std::optional<QByteArray>> cover = SafeImageFetch::coverBytes(imageSession, url, fetched);
    co_return co_await cover;
}

MusicBrainzProvider::MusicBrainzProvider(MusicBrainzService musicBrainzService, CoverArtArchiveService coverArtService)
    : m_musicBrainz(std::move(musicBrainzService))
    , m_coverArt(std::move(coverArtService))
{
}

// `hosts` is copied into the client, not moved, because the next initializer still reads its
// archive host.
MusicBrainzProvider::MusicBrainzProvider(QNetworkAccessManager* session, MusicBrainzHosts hosts,
                                         QNetworkAccessManager* imageSession)
    : m_musicBrainz(session, hosts)
    , m_coverArt(imageSession, hosts.coverArtArchive)
{
}

LookupRelease MusicBrainzProvider::releaseFrom(const MBRelease& release)
{
    LookupRelease r;
    r.id = release.id;
    r.title = release.title;
    r.artist = release.artist;
    r.date = release.date;
    r.label = release.label;
    r.trackCount = release.trackCount;
    r.coverThumbnailURL = release.coverThumbnailURL;
    r.source = MetadataSource::musicBrainz;
    if (release.language && !release.language->isEmpty())
        r.language = LookupJson::languageName(*release.language);
    return r;
}

LookupTrack MusicBrainzProvider::trackFrom(const MBTrack& track)
{
    // MBTrack has nothing to fill the last field with, so it stays empty.
    return {track.position, track.title, track.durationMs, std::nullopt};
}

// Takes the task by value so that it lives in this coroutine's frame; search() is no coroutine and
// may return before the answer arrives.
AsyncTask<QList<LookupRelease>> MusicBrainzProvider::mapReleases(AsyncTask<QList<MBRelease>> found)
{
    QList<LookupRelease> releases;
    for (const MBRelease& release : co_await found)
        releases.append(releaseFrom(release));
    co_return releases;
}

AsyncTask<LookupChapterList> MusicBrainzProvider::mapTracks(AsyncTask<QList<MBTrack>> found)
{
    QList<LookupTrack> tracks;
    for (const MBTrack& track : co_await found)
        tracks.append(trackFrom(track));
    co_return tracks;
}

AsyncTask<QList<LookupRelease>> MusicBrainzProvider::search(QString query)
{
    return mapReleases(m_musicBrainz.search(std::move(query), 0));
}

AsyncTask<QList<LookupRelease>> MusicBrainzProvider::searchMore(QString query, int offset)
{
    // `offset` counts releases, not pages: with 15 to a page, the second page starts at 15.
    return mapReleases(m_musicBrainz.search(std::move(query), offset));
}

AsyncTask<LookupChapterList> MusicBrainzProvider::fetchTracks(QString releaseID)
{
    return mapTracks(m_musicBrainz.fetchTracks(std::move(releaseID)));
}

AsyncTask<std::optional<QByteArray>> MusicBrainzProvider::fetchCover(QString releaseID)
{
    return m_coverArt.fetchFrontCover(std::move(releaseID));
}

AsyncTask<std::optional<LookupRelease>> MusicBrainzProvider::fetchDetails(QString)
{
    // No details request exists for this source, so the identifier goes unused.
    co_return std::nullopt;
}
