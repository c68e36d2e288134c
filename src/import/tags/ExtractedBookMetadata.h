#pragma once

#include "model/Track.h"
#include "platform/JsonCoding.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Book-level facts read from a file's tags. Plain value; its stored form
// keeps every field but the pictures.
struct ExtractedBookMetadata {
    std::optional<QString> title;
    std::optional<QString> series;
    std::optional<qint64> indexInSeries;
    QStringList authors;
    QStringList narrators;
    std::optional<QString> year;
    std::optional<QString> summary;
    std::optional<QString> comments;
    std::optional<QString> copyright;
    std::optional<QString> publisher;
    std::optional<QString> encodedBy;
    std::optional<QString> encodedWith;
    QList<QImage> artworks;  // never stored

    // A record with at most a title, made from the track list when the tags say nothing.
    static ExtractedBookMetadata fromTrackList(const QList<Track>& tracks);
    // The name of the folder that holds every track, or nothing.
    static std::optional<QString> commonFolderName(const QList<Track>& tracks);
    // The file's base name without a leading track number ("01 - Intro" -> "Intro").
    static QString titleFromFileName(const Track& track);

    // "authors" and "narrators" always; other keys only when present.
    Json toJson() const;
    // Throws JsonDecodingError when "authors" or "narrators" is missing or any value has the wrong type.
    static ExtractedBookMetadata fromJson(const Json& j);
};
