#pragma once

// Which video each soundtrack track came from, for as long as the process
// runs: the video's bookmark, its audio streams, the stream the track carries
// now and the streams already extracted to files. Nothing is written to disk,
// so after a restart no track is video-derived.

#include "media/video/VideoAudioStream.h"
#include "platform/FileContentIdentity.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <mutex>
#include <optional>

struct VideoSourceInfo {
    QUuid id;
    QByteArray bookmark; // path plus identity of the original video
    QString displayName;
    QList<VideoAudioStream> streams;
    int selectedAudioIndex = 0;
    QMap<int, QUrl> variants; // audioIndex -> extracted file (standardised)
    // The video as it was when its soundtrack was taken: its standardised
    // path and the file's identity (device, inode, size, modification time).
    QString videoPath;
    std::optional<FileContentIdentity> videoIdentity;
};

class VideoSourceStore {
public:
    static VideoSourceStore& shared();

    // Path of a URL with "." and ".." removed; links are not resolved.
    static QString standardizedPath(const QUrl& url);

    void registerSource(const VideoSourceInfo& info, const QUrl& trackURL);
    std::optional<VideoSourceInfo> info(const QUrl& trackURL) const;
    std::optional<VideoSourceInfo> infoByID(const QUuid& id) const;
    // Stores a changed source back (only when it is registered).
    void update(const VideoSourceInfo& info);
    // Moves the source's track from one file to another.
    void moveTrackPath(const QUrl& from, const QUrl& to, const QUuid& id);
    // Where a track's file went through the moves since (the URL itself when it never moved).
    QUrl currentTrackURL(const QUrl& trackURL) const;
    void setVariant(const QUrl& file, int audioIndex, const QUuid& id);
    QSet<QUrl> allVariantURLs() const;
    // The variants of every source one of whose variants `inUse` names (by
    // standardised path): the files a switch of stream may come back to.
    QSet<QUrl> variantsOfSourcesInUse(const QSet<QString>& inUse) const;
    // The soundtrack already taken from this very video (the same path and
    // the same file identity) for the stream `audioIndex`, while its file is
    // there; none otherwise.
    std::optional<QUrl> extractedSoundtrack(const QUrl& video, int audioIndex) const;

    struct Original {
        QUrl url;
        std::function<void()> release; // ends the access (nothing to end on this system)
    };
    // The original video, when its bookmark still finds a file.
    std::optional<Original> resolveOriginal(const QUuid& id) const;

    // Tags present in every list (streams without a tag add nothing).
    static QSet<QString> commonLanguages(const QList<QList<VideoAudioStream>>& streamLists);

    // Forgets everything (a new process starts empty; tests use it).
    void clear();

private:
    mutable std::mutex m_lock;
    QHash<QUuid, VideoSourceInfo> m_infoByID;
    QHash<QString, QUuid> m_idByTrackPath;
    QHash<QString, QString> m_movedTo; // old track path -> the path it moved to
};
