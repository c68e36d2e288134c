#pragma once

// One source audio file of the book: where it lies, how long it plays, its
// tags, the chapter marks inside it, cached format facts and its natural-sort
// key. A track never changes: every change is a new track (a construction or
// one of the copy operations), and every copy keeps the id unless it says
// otherwise. Equal and hashed by id alone.

#include "model/ChapterMarker.h"
#include "model/CodingOptions.h"
#include "model/SortPart.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Every field of a track except its sort key, in declaration order. Build one
// with designated initializers and hand it to Track's constructor.
struct TrackFields {
    QUuid id;
    QUrl url;
    QString title;
    double duration = 0;
    std::optional<std::int64_t> trackNumber;
    std::optional<std::int64_t> discNumber;
    QList<ChapterMarker> chapters;
    std::optional<QString> album;
    std::optional<QString> albumArtist;
    std::optional<QString> artist;
    std::optional<QString> narrator;
    std::optional<QString> year;
    std::optional<QString> genre;
    std::optional<QString> language;
    std::optional<QString> comment;
    std::optional<QString> trackDescription;
    std::optional<QString> longDescription;
    std::optional<QString> publisher;
    std::optional<QString> copyright;
    std::optional<QString> encodedBy;
    std::optional<QString> encodedWith;
    std::optional<QString> seriesName;
    std::optional<std::int64_t> seriesIndex;
    std::optional<QString> sortTitleOverride;
    std::optional<QString> sortAuthorOverride;
    std::optional<QString> sortAlbumOverride;
    std::optional<QString> cachedCodec;
    std::optional<std::int64_t> cachedBitrate;    // bits per second
    std::optional<std::int64_t> cachedSampleRate; // hertz
    std::optional<std::int64_t> cachedChannels;
    std::optional<QDateTime> cachedFileModificationDate;
    std::optional<std::uint64_t> cachedFileSize; // bytes
    bool fromVideo = false;
};

class Track {
public:
    // The note marker the chapter list appends to a comment to record where a
    // chapter built from an embedded chapter mark starts.
    static constexpr const char* chapterMetaMarker = "__CHAPTER_META__:";

    explicit Track(TrackFields fields);
    Track(const Track&) = default;
    Track& operator=(const Track&) = default;

    const TrackFields& fields() const { return d->fields; }
    const TrackSortKey& sortKey() const;

    const QUuid& id() const { return d->fields.id; }
    const QUrl& url() const { return d->fields.url; }
    const QString& title() const { return d->fields.title; }
    double duration() const { return d->fields.duration; }
    const std::optional<std::int64_t>& trackNumber() const { return d->fields.trackNumber; }
    const std::optional<std::int64_t>& discNumber() const { return d->fields.discNumber; }
    const QList<ChapterMarker>& chapters() const { return d->fields.chapters; }
    const std::optional<QString>& album() const { return d->fields.album; }
    const std::optional<QString>& albumArtist() const { return d->fields.albumArtist; }
    const std::optional<QString>& artist() const { return d->fields.artist; }
    const std::optional<QString>& narrator() const { return d->fields.narrator; }
    const std::optional<QString>& year() const { return d->fields.year; }
    const std::optional<QString>& genre() const { return d->fields.genre; }
    const std::optional<QString>& language() const { return d->fields.language; }
    const std::optional<QString>& comment() const { return d->fields.comment; }
    const std::optional<QString>& trackDescription() const { return d->fields.trackDescription; }
    const std::optional<QString>& longDescription() const { return d->fields.longDescription; }
    const std::optional<QString>& publisher() const { return d->fields.publisher; }
    const std::optional<QString>& copyright() const { return d->fields.copyright; }
    const std::optional<QString>& encodedBy() const { return d->fields.encodedBy; }
    const std::optional<QString>& encodedWith() const { return d->fields.encodedWith; }
    const std::optional<QString>& seriesName() const { return d->fields.seriesName; }
    const std::optional<std::int64_t>& seriesIndex() const { return d->fields.seriesIndex; }
    const std::optional<QString>& sortTitleOverride() const { return d->fields.sortTitleOverride; }
    const std::optional<QString>& sortAuthorOverride() const { return d->fields.sortAuthorOverride; }
    const std::optional<QString>& sortAlbumOverride() const { return d->fields.sortAlbumOverride; }
    const std::optional<QString>& cachedCodec() const { return d->fields.cachedCodec; }
    const std::optional<std::int64_t>& cachedBitrate() const { return d->fields.cachedBitrate; }
    const std::optional<std::int64_t>& cachedSampleRate() const { return d->fields.cachedSampleRate; }
    const std::optional<std::int64_t>& cachedChannels() const { return d->fields.cachedChannels; }
    const std::optional<QDateTime>& cachedFileModificationDate() const { return d->fields.cachedFileModificationDate; }
    const std::optional<std::uint64_t>& cachedFileSize() const { return d->fields.cachedFileSize; }
    bool fromVideo() const { return d->fields.fromVideo; }

    // The present values of the fifteen text fields, in this order: title
    // (always), album, albumArtist, artist, narrator, genre, comment,
    // trackDescription, longDescription, publisher, copyright, seriesName,
    // sortTitleOverride, sortAuthorOverride, sortAlbumOverride.
    QStringList textFieldValues() const;
    // A copy whose fifteen text fields went through `transform`: the title
    // always, the others only when present, called in the order title, album,
    // albumArtist, artist, narrator, genre, comment, trackDescription,
    // longDescription, seriesName, the three sort overrides, publisher, copyright.
    Track mapTextFields(const std::function<QString(const QString&)>& transform) const;
    // The same with a replacement table: a text the table holds as a key is
    // replaced by its entry, any other text kept.
    Track mapTextFields(const QHash<QString, QString>& replacements) const;

    Track withDuration(double seconds) const;
    // A copy with a fresh random id, the given title and duration.
    Track duplicated(const QString& title, double seconds) const;
    Track withComment(const std::optional<QString>& comment) const;
    Track withURL(const QUrl& url) const;
    Track withFromVideo(bool fromVideo) const;
    // A copy holding `other`'s format facts (codec, bitrate, sample rate,
    // channels, file date and size); everything else stays.
    Track withCachedFactsOf(const Track& other) const;
    // True when this track holds exactly `other`'s format facts already.
    bool hasCachedFactsOf(const Track& other) const;

    // The chapter start recorded by a "__CHAPTER_META__:" note in the comment.
    std::optional<double> chapterMetaStart() const;

    // True for two copies of one track (nothing of either changed since).
    bool sharesFieldsWith(const Track& other) const { return d == other.d; }

    bool operator==(const Track& other) const { return d->fields.id == other.d->fields.id; }
    bool operator!=(const Track& other) const { return !(*this == other); }

    // The stored form (the sort key is never stored; it is computed again on reading).
    Json toJson(const CodingOptions& options = {}) const;
    static Track fromJson(const Json& j, const CodingOptions& options = {});

private:
    // What a track holds, shared by all its copies: the lists of a book of
    // thousands of chapters (the book, its undo steps, the chapter list's
    // orders) copy one pointer per track.
    struct Data {
        explicit Data(TrackFields f) : fields(std::move(f)) { }
        // A copy is made to change some fields: its key is worked out anew.
        Data(const Data& other) : fields(other.fields) { }
        TrackFields fields;
        // Worked out when first asked for: the tracks of an import, of a
        // stored book read back or of a format pass mostly never are.
        mutable std::once_flag sortKeyMade;
        mutable TrackSortKey sortKey;
    };
    explicit Track(std::shared_ptr<const Data> data) : d(std::move(data)) { }

    // Never null: a track is only copied, not moved from.
    std::shared_ptr<const Data> d;
};

// QUrl's own comparison goes over every part of both, also for two copies of
// one URL; copies share their data, and are known equal at once. The lists of
// a book of thousands of files are compared often, nearly always with the
// same URLs in them.
inline bool sameUrl(const QUrl& a, const QUrl& b)
{
    // data_ptr only hands out the pointer: nothing is written or detached.
    return const_cast<QUrl&>(a).data_ptr() == const_cast<QUrl&>(b).data_ptr() || a == b;
}

inline size_t qHash(const Track& track, size_t seed = 0) noexcept
{
    return qHash(track.id(), seed);
}

template <>
struct std::hash<Track> {
    size_t operator()(const Track& track) const noexcept { return qHash(track.id()); }
};
