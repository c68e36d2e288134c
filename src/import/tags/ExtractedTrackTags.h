#pragma once

#include <QString>

#include <optional>

// What one file's tags say, one value per field, as the book metadata
// extractor chooses it among the tag families the file carries.
struct ExtractedTrackTags {
    QString title;  // empty when no tag gave one
    std::optional<QString> album;
    std::optional<QString> albumArtist;
    std::optional<QString> artist;
    std::optional<QString> composer;
    std::optional<QString> year;
    std::optional<QString> genre;
    std::optional<QString> comment;
    std::optional<QString> description;
    std::optional<QString> summary;
    std::optional<QString> publisher;
    std::optional<QString> copyright;
    std::optional<QString> encodedBy;
    std::optional<QString> encodedWith;
    std::optional<QString> language;  // display name
    std::optional<qint64> trackNumber;
    std::optional<qint64> discNumber;
    std::optional<QString> seriesName;
    std::optional<qint64> seriesIndex;
    std::optional<QString> sortTitle;
    std::optional<QString> sortArtist;
    std::optional<QString> sortAlbum;
    std::optional<QString> sortAlbumArtist;
    std::optional<QString> sortTitleOverride;
    std::optional<QString> sortAuthorOverride;
    std::optional<QString> sortAlbumOverride;

    bool operator==(const ExtractedTrackTags&) const = default;
};
