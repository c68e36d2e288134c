#pragma once

// The book-level tags an export writes (BookMetadata), and the same fields as
// an offer from a source of tags, every one optional (BookMetadataPatch). How
// a patch is laid over the book belongs to the code that applies it.

#include "model/CodingOptions.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

struct BookMetadata {
    QString title;
    std::optional<QString> seriesName;
    std::optional<std::int64_t> seriesIndex;
    std::optional<QString> author;
    std::optional<QString> narrator;
    std::optional<QString> language;
    std::optional<QString> year;
    std::optional<QString> genre;
    std::optional<QString> summary;
    std::optional<QString> description;
    std::optional<QString> comment;
    std::optional<QString> copyright;
    std::optional<QString> publisher;
    std::optional<QString> encodedBy;
    std::optional<QString> encodedWith;
    std::optional<QByteArray> coverImageData;
    std::optional<QUrl> coverSourceURL;
    std::optional<QString> sortTitle;
    std::optional<QString> sortAuthor;
    std::optional<QString> sortAlbum;
    std::optional<QString> sortAlbumArtist;

    // "title" always, the other keys only when they have a value.
    Json toJson(const CodingOptions& options = {}) const;
    static BookMetadata fromJson(const Json& j, const CodingOptions& options = {});
};

struct BookMetadataPatch {
    std::optional<QString> title;
    std::optional<QString> seriesName;
    std::optional<std::int64_t> seriesIndex;
    std::optional<QString> author;
    std::optional<QString> narrator;
    std::optional<QString> language;
    std::optional<QString> year;
    std::optional<QString> genre;
    std::optional<QString> summary;
    std::optional<QString> description;
    std::optional<QString> comment;
    std::optional<QString> copyright;
    std::optional<QString> publisher;
    std::optional<QString> encodedBy;
    std::optional<QString> encodedWith;
    std::optional<QByteArray> coverImageData;
    std::optional<QUrl> coverSourceURL;
    std::optional<QString> sortTitle;
    std::optional<QString> sortAuthor;
    std::optional<QString> sortAlbum;
    std::optional<QString> sortAlbumArtist;

    // Only the keys that have a value; a patch with none is an empty object.
    Json toJson(const CodingOptions& options = {}) const;
    static BookMetadataPatch fromJson(const Json& j, const CodingOptions& options = {});
};
