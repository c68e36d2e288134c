#pragma once

// One chapter of the book: a title over one or more source files. Equal and
// hashed by id alone; edits are noticed by comparing chosen fields.

#include "model/CodingOptions.h"
#include "model/Track.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

struct Bookmark {
    QUuid id = QUuid::createUuid();
    QString title;
    QList<Track> tracks;
    // Start of the chapter as its source gave it (a sidecar chapter stores the listed start).
    double startOffset = 0;
    // The chapter's own length; 0 or less means "as long as its tracks".
    double duration = 0;
    bool isSidecarChapter = false;
    std::optional<QByteArray> artworkData;
    std::optional<QUrl> artworkSourceURL;

    bool operator==(const Bookmark& other) const { return id == other.id; }
    bool operator!=(const Bookmark& other) const { return !(*this == other); }

    // The length of a book given as its chapters: the sum of the chapters' own
    // durations when any of them is positive, otherwise the sum of all tracks.
    static double totalDuration(const QList<Bookmark>& bookmarks);

    Json toJson(const CodingOptions& options = {}) const;
    static Bookmark fromJson(const Json& j, const CodingOptions& options = {});

    // A list of chapters as a JSON array, and back (one bad chapter fails the list).
    static Json listToJson(const QList<Bookmark>& bookmarks, const CodingOptions& options = {});
    static QList<Bookmark> listFromJson(const Json& j, const CodingOptions& options = {});
};

inline size_t qHash(const Bookmark& bookmark, size_t seed = 0) noexcept
{
    return qHash(bookmark.id, seed);
}

template <>
struct std::hash<Bookmark> {
    size_t operator()(const Bookmark& bookmark) const noexcept { return qHash(bookmark.id); }
};
