#pragma once

// The "MusicBrainz" source of the lookup: releases and track lists from the
// MusicBrainz client, front covers from the Cover Art Archive.

#include "lookup/MusicBrainzService.h"

// Front covers of MusicBrainz releases. The archive answers with redirects
// to its storage hosts; each hop is checked like any catalogue image.
class CoverArtArchiveService {
public:
    // Images go through `imageSession` (the safe image manager when null).
    explicit CoverArtArchiveService(QNetworkAccessManager* imageSession = nullptr,
                                    QString host = LookupEndpoints::coverArtArchiveHost);

    // The front cover's bytes (a complete 200 answer), else nothing; nothing
    // is sent for an identifier that is not a MusicBrainz identifier.
    AsyncTask<std::optional<QByteArray>> fetchFrontCover(QString releaseID);

private:
    QPointer<QNetworkAccessManager> m_imageSession;
    QString m_host;
};

class MusicBrainzProvider final : public MetadataSearchProvider {
public:
    MusicBrainzProvider(MusicBrainzService musicBrainzService, CoverArtArchiveService coverArtService);
    // The whole group over `session` (catalogue) and `imageSession` (the
    // safe image manager when null), with the process's shared limiter.
    explicit MusicBrainzProvider(QNetworkAccessManager* session, MusicBrainzHosts hosts = {},
                                 QNetworkAccessManager* imageSession = nullptr);

    MetadataSource source() const override { return MetadataSource::musicBrainz; }
    const MusicBrainzService& musicBrainzService() const { return m_musicBrainz; }

    AsyncTask<QList<LookupRelease>> search(QString query) override;
    AsyncTask<QList<LookupRelease>> searchMore(QString query, int offset) override;
    AsyncTask<LookupChapterList> fetchTracks(QString releaseID) override;
    AsyncTask<std::optional<QByteArray>> fetchCover(QString releaseID) override;
    AsyncTask<std::optional<LookupRelease>> fetchDetails(QString releaseID) override;

    static LookupRelease releaseFrom(const MBRelease& release);
    static LookupTrack trackFrom(const MBTrack& track);

private:
    static AsyncTask<QList<LookupRelease>> mapReleases(AsyncTask<QList<MBRelease>> found);
    static AsyncTask<LookupChapterList> mapTracks(AsyncTask<QList<MBTrack>> found);

    MusicBrainzService m_musicBrainz;
    CoverArtArchiveService m_coverArt;
};
